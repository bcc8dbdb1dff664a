#!/usr/bin/env bash
# bash_complete.sh LOAD LINE...
#
# What bash-completion offers after each LINE: bash-completion is loaded,
# then qg3's completion, either from a file (LOAD is its path) or as
# bash-completion finds it by itself (LOAD is "installed"), and its function
# is called as bash calls it on Tab. Prints ">> LINE" and then the matches,
# one a line, sorted.
set -u
load=$1
shift
. /usr/share/bash-completion/bash_completion
if [ "$load" = installed ]; then
    _completion_loader qg3
else
    . "$load"
fi
# compopt works only while bash itself completes, which it does not here.
compopt() { :; }
function=$(complete -p qg3 | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "no completion for qg3" >&2; exit 1; }

for line; do
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" qg3 "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo ">> $line"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort -u
done
