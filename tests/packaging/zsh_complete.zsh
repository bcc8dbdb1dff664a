#!/usr/bin/zsh -f
# zsh_complete.zsh FOLDER LINE...
#
# What zsh's own completion offers after each LINE, with the completion
# functions in FOLDER found first (none when FOLDER is -: zsh's own function
# path alone, as a user's zsh has it): an interactive zsh runs on a
# pseudo-terminal, each LINE is typed into it followed by Tab, and every
# match that completion adds is written down as it is added. Prints ">> LINE"
# and then the matches, one a line, sorted.
zmodload zsh/zpty || exit 1
folder=$1
shift
log=$(mktemp)
trap 'rm -f $log' EXIT

zpty z zsh -f -i
[[ $folder == - ]] || zpty -w z "fpath=(${(q)folder} \$fpath)"
zpty -w z "autoload -Uz compinit; compinit -u -D"
zpty -w z "zstyle ':completion:*' list-prompt ''; LISTMAX=100000"
# compadd, as completion functions call it, writes down what it adds; after
# each completion a line of its own says it is over (completion empties
# comppostfuncs once it has called them, so the function puts itself back).
zpty -w z "log=${(q)log}"
zpty -w z 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a added; builtin compadd -A added "$@"; local ret=$?
  (( $#added )) && print -rl -- $added >>$log
  builtin compadd "$@"; return ret
}'
zpty -w z '__over() { print -r -- "<<over>>" >>$log; compstate[insert]=""; compstate[list]=""; comppostfuncs=(__over) }; comppostfuncs=(__over)'

drain() { local junk; while zpty -r -t z junk 2>/dev/null; do :; done }
for line; do
    : >$log
    drain
    zpty -w -n z "$line"$'\t'
    for i in {1..200}; do
        grep -qx '<<over>>' $log && break
        drain
        sleep 0.05
    done
    print -r -- ">> $line"
    grep -vx '<<over>>' $log | sort -u
    zpty -w -n z $'\C-u'
done
zpty -d z
