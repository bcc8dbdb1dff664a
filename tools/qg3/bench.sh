#!/usr/bin/env bash
# What running a batch on all cores buys: the same qg3 decode of 16
# pictures with one job, with one job per core, and (the most a machine
# shared with others can give) as one single-job qg3 process per core on
# its share of the files. Alternated round by round so that all three meet
# the same machine; the ratios are printed side by side.
# Usage: tools/qg3/bench.sh [BUILD-DIR]   (default build/native, built first)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/native}
qg3=$build/tools/qg3/qg3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cores=$(nproc)
for i in $(seq 1 16); do
    "$build/tools/make_qg3" "$work/p$i.qg3" 1024 768
done

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Milliseconds one qg3 decode of the whole batch takes.
one_process() {
    local start
    start=$(now_ms)
    "$qg3" decode --quiet "$@" -o "$work/out" "$work"/p*.qg3
    echo $(($(now_ms) - start))
}

# Milliseconds the batch takes split over one single-job process per core.
processes() {
    local start c
    start=$(now_ms)
    for c in $(seq 0 $((cores - 1))); do
        local part=()
        for i in $(seq $((c + 1)) "$cores" 16); do part+=("$work/p$i.qg3"); done
        "$qg3" decode --quiet "$@" --jobs 1 -o "$work/out" "${part[@]}" &
    done
    wait
    echo $(($(now_ms) - start))
}

ratio() { awk "BEGIN { printf \"%.2fx\", $1 / ($2 > 0 ? $2 : 1) }"; }

printf '%-6s %-5s %9s %9s %9s %10s %10s\n' format round "1 job" "$cores jobs" "$cores procs" \
    "jobs/1" "procs/1"
for format in png bmp; do
    for round in 1 2 3; do
        one=$(one_process --format "$format" --jobs 1)
        all=$(one_process --format "$format")
        split=$(processes --format "$format")
        printf '%-6s %-5s %7dms %7dms %7dms %10s %10s\n' "$format" "$round" "$one" "$all" \
            "$split" "$(ratio "$one" "$all")" "$(ratio "$one" "$split")"
    done
done
