#!/usr/bin/env bash
# Runs every test: installs what is missing, builds natively and for 32-bit
# Windows, and runs the suites natively and under Wine, then the hardening
# runs: sanitizers, threads, and each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

./scripts/install-deps.sh

step() { printf '\n=== %s\n' "$*"; }

# Configures, builds and tests one preset of CMakePresets.json.
preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
    ctest --preset "$1" -j "$jobs"
}

step "native build and tests"
preset native

step "32-bit Windows module, tests under Wine"
preset win32

# Hostile sizes make the stand-in ask for blocks of up to 4 GiB, which the
# preset lets ASan refuse instead of aborting.
step "native suite under ASan + UBSan"
preset asan

step "thread tests under ThreadSanitizer"
preset tsan

step "fuzz targets, briefly"
./scripts/fuzz.sh 20

step "all tests passed"
