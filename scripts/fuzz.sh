#!/usr/bin/env bash
# fuzz.sh [SECONDS] — builds the fuzz targets (clang, libFuzzer, ASan + UBSan)
# in build/fuzz and runs each for SECONDS (default 60), one after another,
# from the seed corpus and from what earlier runs kept in build/fuzz/corpus/.
# Prints each target's figures. Fails when a target breaks a rule; the input
# is then in build/fuzz/crashes/, to be shrunk with -minimize_crash=1 and
# added to tests/crashers/, where the native suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build/fuzz

./scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

rm -rf "$out/seeds" "$out/scratch"
mkdir -p "$out/seeds" "$out/scratch" "$out/crashes" "$out/logs"
"$out/fuzz/make_seeds" "$out/seeds"
# qg3's readers also start from PNG and BMP files: the seeds decoded.
"$out/tools/qg3/qg3" decode -q -o "$out/seeds" "$out"/seeds/*.qg3 2>/dev/null || true
"$out/tools/qg3/qg3" decode -q -f bmp -o "$out/seeds" "$out"/seeds/*.qg3 2>/dev/null || true
root=$PWD

failed=0
printf '\n%-15s %8s %12s %8s %6s %6s %7s %s\n' target seconds executions exec/s cov ft corpus result
for target in $(cat "$out/fuzz-targets.txt"); do
    mkdir -p "$out/corpus/$target"
    log=$root/$out/logs/$target.log
    # The file targets write their temporary files in the current folder.
    status=0
    (cd "$out/scratch" &&
        "$root/$out/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$root/$out/crashes/$target-" \
            "$root/$out/corpus/$target" "$root/$out/seeds") >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
    result=ok
    if [ "$status" -ne 0 ]; then
        result="FAILED (see $out/logs/$target.log)"
        failed=1
    fi
    printf '%-15s %8s %12s %8s %6s %6s %7s %s\n' "$target" "$seconds" "${runs:-?}" "${speed:-?}" \
        "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
done
rm -rf "$out/scratch"
exit "$failed"
