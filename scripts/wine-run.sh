#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of its own in the build
# folder, never prompting and never printing Wine's own diagnostics.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/i386.sh"
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=win32
# Under qemu some faults reach the program with another exception code; the
# tests that look at one learn from this that they run emulated.
if i386_emulated; then
    export NELVO_I386_EMULATED=1
elif ! said=$(i386_probe); then
    i386_fail "Wine cannot start here: $i386_loader: $said"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
fi
exec wine "$@"
