# Sourced by the scripts that install Debian packages: every apt-get call of
# ours goes through apt_step.
#
# Other programs may be running apt at the same time, so each call waits up
# to ten minutes for the package system's lock instead of failing at once.
# apt's own output goes to one log under build/; a step prints one line, and
# the log's tail only when it fails.

apt_log="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/apt.log"

# apt_step TEXT ARG...: says TEXT, then runs `apt-get ARG...` (the caller is root)
# non-interactively, into the log. Returns apt-get's status.
apt_step() {
    local what=$1 status=0
    shift
    mkdir -p "${apt_log%/*}"
    printf '%s\n' "$what"
    printf '\n=== %s: apt-get %s\n' "$(date '+%F %T')" "$*" >>"$apt_log"
    DEBIAN_FRONTEND=noninteractive ${apt_in[@]+"${apt_in[@]}"} apt-get -y -o DPkg::Lock::Timeout=600 "$@" \
        </dev/null >>"$apt_log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        printf 'error: apt-get %s failed (status %d); the end of %s:\n' "$1" "$status" "$apt_log" >&2
        tail -n 30 "$apt_log" | sed 's/^/    /' >&2
    fi
    return "$status"
}

# apt_step_in ROOT TEXT ARG...: apt_step for the Debian system installed at
# ROOT (a debootstrap root of ours), run there with its own /proc in a mount
# and PID namespace of its own, so that nothing stays mounted afterwards.
apt_step_in() {
    local root=$1
    shift
    local apt_in=(unshare --mount --pid --fork --mount-proc="$root/proc" chroot "$root")
    apt_step "$@"
}

# apt_missing PACKAGE...: those of the packages that are not installed, one a
# line, in the order given. A name without an architecture means the
# machine's own (or one package for all). One dpkg-query for the lot.
apt_missing() {
    local native p
    local -A installed=()
    native=$(dpkg --print-architecture)
    while read -r status name arch; do
        [ "$status" = ii ] || continue
        installed["$name:$arch"]=1
        if [ "$arch" = "$native" ] || [ "$arch" = all ]; then
            installed["$name"]=1
        fi
    done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Architecture}\n' "${@%%:*}" 2>/dev/null)
    for p; do
        [ -n "${installed[$p]:-}" ] || printf '%s\n' "$p"
    done
}

# apt_need_root WHAT: stops the script, saying what is missing, unless it
# runs as root and may install it. Nothing is ever installed behind the
# caller's back with sudo.
apt_need_root() {
    [ "$(id -u)" = 0 ] && return 0
    printf 'error: %s; installing it needs root: run ./scripts/install-deps.sh as root\n' "$*" >&2
    exit 1
}
