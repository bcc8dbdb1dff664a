#!/usr/bin/env bash
# Runs every test: installs what is missing, builds natively and for 32-bit
# Windows, and runs the suites natively and under Wine, the Windows ones
# also on an emulated CPU without SSE2 where this machine allows it
# (scripts/without-sse2.sh).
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

step "32-bit Windows tests again, on an emulated CPU without SSE2"
# The module file's own checks run no Windows program; the rest run again.
status=0
./scripts/without-sse2.sh ctest --test-dir build/win32 --output-on-failure -j "$jobs" \
    -E '^module_file$' || status=$?
case $status in
0) ;;
77) echo "SKIPPED: the Windows tests did not run on a CPU without SSE2 (see above)" ;;
*) exit "$status" ;;
esac

# Hardening: the native suite under sanitizers, the thread tests under
# ThreadSanitizer, and each fuzz target for a short while.
clang_build=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

step "native suite under ASan + UBSan"
# Hostile sizes make the stand-in ask for blocks of up to 4 GiB.
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1 \
configure_and_test asan "${clang_build[@]}" \
    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"

step "thread tests under ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja --no-warn-unused-cli "${clang_build[@]}" \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build/tsan -j "$jobs"
(cd build/tsan/tests && TSAN_OPTIONS=halt_on_error=1 ./behaviour_direct --gtest_filter='Threads.*')

step "fuzz targets, briefly"
./scripts/fuzz.sh 20

step "all tests passed"
