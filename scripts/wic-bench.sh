#!/usr/bin/env bash
# Times the WIC decoder through the system's imaging factory under Wine,
# 32-bit and 64-bit (docs/wic.md): a large QG3 decoded whole against reading
# the same file, and against the factory's BMP decoder on the same picture's
# 16-bit BMP. Installs what is missing, builds wic_bench in build/bench-win32
# and build/win64, makes the pictures in build/bench-pictures and prints one
# ratio table for each build. Each run registers the decoder in its own
# prefix and takes it out again. Extra arguments go to both programs, e.g.
# --sizes=4096x4096 --repetitions=9.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
pictures=build/bench-pictures

./scripts/install-deps.sh
. scripts/lib/i386.sh

for build in bench-win32 win64; do
    cmake --preset "$build" >/dev/null
    cmake --build --preset "$build" -j "$jobs" --target wic_bench
done
mkdir -p "$pictures"

printf '\n=== 32-bit\n'
if i386_emulated; then
    echo "NOTE: 32-bit programs run through qemu's i386 emulator here; these times are the emulator's."
fi
(cd build/bench-win32 && ../../scripts/lib/wine-run.sh win32 wic_bench.exe nelvo-wic.dll --dir=../bench-pictures "$@") |
    tr -d '\r'
printf '\n=== 64-bit\n'
(cd build/win64 && ../../scripts/lib/wine-run.sh win64 wic_bench.exe nelvo-wic.dll --dir=../bench-pictures "$@") |
    tr -d '\r'
