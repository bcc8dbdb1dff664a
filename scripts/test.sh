#!/usr/bin/env bash
# Runs every test: installs what is missing, builds natively and for 32-bit
# Windows, and runs the suites natively and under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

./scripts/install-deps.sh

step() { printf '\n=== %s\n' "$*"; }

configure_and_test() {
    local dir=$1
    shift
    cmake -S . -B "build/$dir" -G Ninja --no-warn-unused-cli "$@" >/dev/null
    cmake --build "build/$dir" -j "$jobs"
    ctest --test-dir "build/$dir" --output-on-failure -j "$jobs"
}

step "native build and tests"
configure_and_test native -DCMAKE_BUILD_TYPE=RelWithDebInfo

step "32-bit Windows module, tests under Wine"
configure_and_test win32 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh"

step "all tests passed"
