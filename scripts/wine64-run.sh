#!/usr/bin/env bash
# Runs a 64-bit Windows program under 64-bit Wine, with a 64-bit prefix of
# its own in the build folder, never prompting and never printing Wine's own
# diagnostics. The 64-bit loader is an x86-64 program, so this runs natively
# even where 32-bit programs go through qemu.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix64}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=win64
loader=/usr/lib/wine/wine64
if [ ! -x "$loader" ]; then
    echo "error: $loader is missing: 64-bit Wine comes with Debian's wine64 (./scripts/install-deps.sh)" >&2
    exit 1
fi
export WINELOADER=$loader
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$loader" wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
fi
exec "$loader" "$@"
