#!/usr/bin/env bash
# fuzz-coverage.sh — how much of the module the fuzz corpus reaches. Builds
# the fuzz targets with clang's source coverage in build/fuzz-coverage,
# replays the seeds and what scripts/fuzz.sh kept in build/fuzz/corpus/
# through them, and prints llvm-cov's report for plugin/, format/,
# platform/ (the stand-in included) and wic/ (the WIC decoder's reader).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=build/fuzz-coverage

./scripts/install-deps.sh
cmake --preset fuzz-coverage >/dev/null
cmake --build --preset fuzz-coverage -j "$(nproc)"
mapfile -t targets <"$out/fuzz-targets.txt"

rm -rf "$out/profiles" "$out/scratch" "$out/seeds"
mkdir -p "$out/profiles" "$out/scratch" "$out/seeds"
LLVM_PROFILE_FILE=/dev/null "$out/fuzz/make_seeds" "$out/seeds"
objects=()
for target in "${targets[@]}"; do
    corpus=("$root/$out/seeds")
    [ -d "build/fuzz/corpus/$target" ] && corpus+=("$root/build/fuzz/corpus/$target")
    (cd "$out/scratch" && LLVM_PROFILE_FILE="$root/$out/profiles/$target.profraw" \
        "$root/$out/fuzz/fuzz_$target" -runs=0 "${corpus[@]}" >/dev/null 2>&1)
    objects+=(-object "$out/fuzz/fuzz_$target")
done
llvm-profdata merge -o "$out/all.profdata" "$out"/profiles/*.profraw
llvm-cov report "${objects[@]:1}" -instr-profile="$out/all.profdata" \
    plugin/ format/ platform/ wic/
rm -rf "$out/scratch"
