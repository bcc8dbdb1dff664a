#!/usr/bin/env bash
# Measures the decode against the reads it must make (docs/performance.md):
# installs what is missing, builds both benchmark programs, makes the test
# pictures (build/bench-pictures, about 200 MiB, never committed), runs the
# native benchmark and then the real NELVO.SPI under Wine, prints both ratio
# tables and draws the plot. Everything it writes goes to build/bench/.
# The two programs take about two minutes together. Compared cases take
# turns, so a busy machine blurs the ratios little, but a quiet one is best.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
out=build/bench
pictures=build/bench-pictures

./scripts/install-deps.sh
. scripts/lib/i386.sh
emulated_note=
if i386_emulated; then
    emulated_note="NOTE: 32-bit programs run through qemu's i386 emulator on this machine, so the
Wine figures time the emulator, not the module; only the native ones say anything."
fi

step() { printf '\n=== %s\n' "$*"; }

step "building the benchmark, native and 32-bit Windows"
for build in bench-native bench-win32; do
    cmake --preset "$build" >/dev/null
    cmake --build --preset "$build" -j "$jobs" --target nelvo_bench
done

mkdir -p "$out" "$pictures"

# The native program makes any picture that is missing, with the project's
# gradient maker (tests/kit/picture_maker); the Windows one then finds them.
step "native benchmark (Google Benchmark)"
build/bench-native/nelvo_bench --dir="$pictures" --plot-table="$out/native.tsv" \
    | tee "$out/native.txt"

step "Windows benchmark: NELVO.SPI under Wine (QueryPerformanceCounter)"
[ -z "$emulated_note" ] || echo "$emulated_note"
"$root/scripts/lib/wine-run.sh" win32 build/bench-win32/nelvo_bench.exe --dir="$pictures" \
    --plot-table="$out/wine.tsv" | tr -d '\r' | tee "$out/wine.txt"

# The gdk-pixbuf loader beside gdk-pixbuf's own PNG and BMP loaders, on the
# same pictures (bench/pixbuf_bench.cpp).
step "opening QG3 through gdk-pixbuf, beside PNG and BMP"
cmake --build --preset bench-native -j "$jobs" --target pixbuf_bench
build/bench-native/pixbuf_bench --dir="$pictures" | tee "$out/pixbuf.txt"

# The Qt plug-in through QImageReader beside Qt's own PNG and BMP readers,
# under Qt 6 and Qt 5 (bench/qt_bench.cpp).
step "opening QG3 through QImageReader, beside PNG and BMP"
cmake --build --preset bench-native -j "$jobs" --target qt6_bench qt5_bench
for major in 6 5; do
    build/bench-native/qt${major}_bench --dir="$pictures" | tee "$out/qt$major.txt"
done

step "plot"
gnuplot -e "native='$out/native.tsv'; wine='$out/wine.tsv'; output='$out/performance.png'" \
    bench/plot.gp
echo "$out/performance.png"

step "ratio tables"
for build in native wine pixbuf qt6 qt5; do
    sed -n '/^## /,$p' "$out/$build.txt"
done
[ -z "$emulated_note" ] || printf '\n%s\n' "$emulated_note"
