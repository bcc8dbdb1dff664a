#!/usr/bin/env bash
# wine-run.sh win32|win64 PROGRAM [ARG...] — runs a Windows program under
# Wine of that width, with a prefix of its own in the build folder
# (build/wineprefix or build/wineprefix64; WINEPREFIX overrides it), never
# prompting and never printing Wine's own diagnostics. CMake's presets name
# it with the width as the emulator of each Windows build.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
arch=${1:-}
shift || true
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=$arch

case $arch in
win32)
    # Wine's 32-bit loader is an i386 program, which some kernels only run
    # through qemu (lib/i386.sh). Under qemu some faults reach the program
    # with another exception code; the tests that look at one learn from
    # this variable that they run emulated.
    . "$here/scripts/lib/i386.sh"
    if i386_emulated; then
        export NELVO_I386_EMULATED=1
    elif ! said=$(i386_probe); then
        i386_fail "Wine cannot start here: $i386_loader: $said"
    fi
    export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
    wine=(wine)
    ;;
win64)
    # The 64-bit loader is an x86-64 program: it runs natively even where
    # 32-bit programs go through qemu.
    loader=/usr/lib/wine/wine64
    if [ ! -x "$loader" ]; then
        echo "error: $loader is missing: 64-bit Wine comes with Debian's wine64 (./scripts/install-deps.sh)" >&2
        exit 1
    fi
    export WINELOADER=$loader
    export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix64}
    wine=("$loader")
    ;;
*)
    echo "usage: $0 win32|win64 PROGRAM [ARG...]" >&2
    exit 2
    ;;
esac

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "${wine[@]}" wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
fi
exec "${wine[@]}" "$@"
