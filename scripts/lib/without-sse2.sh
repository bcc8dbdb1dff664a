#!/usr/bin/env bash
# Runs a command with every 32-bit x86 program it starts, Wine's included, on
# qemu's Pentium II: a CPU without SSE or SSE2. NELVO.SPI must run there, its
# pixel conversion asking the CPU before it uses SSE2; NELVO_CPU_LACKS_SSE2=1
# tells the tests that this is such a run.
#
# i386 programs reach qemu through a binfmt_misc entry (lib/i386.sh).
# Where the scripts have registered one for the whole machine (a kernel that
# runs no 32-bit programs), that one serves. Otherwise the entry goes into a
# binfmt_misc instance of the command's own, in a new user and mount
# namespace (Linux 6.7 or later): nothing else on the machine is emulated,
# and nothing is left registered afterwards.
#
# usage: without-sse2.sh COMMAND [ARG...]
# Exits with the command's status, or with 77 after a line saying why the
# command cannot be run that way here (no qemu and no root to install it, no
# user namespaces, a kernel too old, ...).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/lib/i386.sh"

skip() {
    printf 'cannot emulate a CPU without SSE2 here: %s\n' "$*" >&2
    exit 77
}
# A failure here skips this one run; the advice for kernels that cannot
# start 32-bit programs at all is beside the point.
i386_help() { :; }

export QEMU_CPU=pentium2 NELVO_CPU_LACKS_SSE2=1
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}

# A Wine server outlives its last program by a few seconds. Waiting for it
# before the command keeps one started on the real CPU from serving the
# emulated programs, and after it leaves no emulated one for the next program.
run() {
    local status=0
    wineserver -w
    "$@" || status=$?
    wineserver -w
    exit "$status"
}

# Inside the namespace: a binfmt_misc instance of its own, with qemu-i386.
if [ "${1:-}" = --in-namespace ]; then
    shift
    said=$(mount -t binfmt_misc binfmt_misc "$binfmt" 2>&1) ||
        skip "binfmt_misc cannot be mounted in a user namespace (Linux 6.7 or later can): $said"
    i386_entry_line "$(i386_interpreter)" >"$binfmt/register" ||
        skip "qemu-i386 cannot be registered in the namespace's binfmt_misc"
    said=$(i386_probe) || skip "Wine's 32-bit loader does not start under qemu: $said"
    run "$@"
fi

[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

if i386_emulated; then
    echo "32-bit programs: through the machine's qemu entry in binfmt_misc, CPU $QEMU_CPU"
    run "$@"
fi

if ! i386_qemu_ready; then
    [ "$(id -u)" = 0 ] || skip "qemu-user-static 9.0 or later is not installed, and installing it needs root"
    (i386_install_qemu) || skip "qemu-user-static 9.0 or later could not be installed"
fi
command -v unshare >/dev/null || skip "no unshare command (util-linux)"
said=$(unshare --user --map-root-user --mount true 2>&1) ||
    skip "no user namespace can be made: $said"
echo "32-bit programs: through qemu in a namespace of their own, CPU $QEMU_CPU"
exec unshare --user --map-root-user --mount "$0" --in-namespace "$@"
