#!/usr/bin/env bash
# Runs every test: installs what is missing, builds natively and for 32-bit
# Windows, and runs the suites natively and under Wine (the Windows ones also
# on an emulated CPU without SSE2 where this machine allows it), then the
# hardening runs: sanitizers, threads, and each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

./scripts/install-deps.sh

# Each step's heading says how long the one before it took, so that a slow
# machine shows where its time goes.
step() {
    [ -z "${step_started:-}" ] || printf '(%d s)\n' $((SECONDS - step_started))
    step_started=$SECONDS
    printf '\n=== %s\n' "$*"
}

# Configures, builds and tests one preset of CMakePresets.json.
preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
    ctest --preset "$1" -j "$jobs"
}

step "native build and tests"
preset native

# Its tests compare with the native build's qg3, so it comes after it.
step "browser package and page: WebAssembly, in Node and headless Chromium"
preset web

# glycin's loader against the real glycin, which only Debian 13 and later
# have: in a Debian 13 root kept outside the clone, made once (some minutes
# of downloading) and reused after. It takes the hostile table and the MIME
# type's package from the native build.
step "glycin's loader, in a Debian 13 root"
status=0
./scripts/glycin.sh test || status=$?
case $status in
0) ;;
77) echo "SKIPPED: glycin's loader was not tested against glycin (see above)" ;;
*) exit "$status" ;;
esac

step "32-bit Windows module, tests under Wine"
preset win32

# The WIC decoder's 64-bit DLL and its tests; the 64-bit Wine loader runs
# natively even where 32-bit programs go through qemu.
step "64-bit WIC decoder, tests under 64-bit Wine"
preset win64

# Both packages, from the two builds above, each installed, upgraded,
# repaired and removed in a Wine prefix of its own.
step "Windows Installer packages, under 64-bit and 32-bit Wine"
python3 tests/installer/installer_test.py build/win32 build/win64 build/installer

# Built from the release presets, as Windows users get it; then every
# artefact, native, Windows and Python, is held to the one version.
step "release archive, and one version in every artefact"
./scripts/release.sh
python3 tests/check_versions.py

step "32-bit Windows tests again, on an emulated CPU without SSE2"
# The module file's own checks run no Windows program; the rest run again.
status=0
./scripts/lib/without-sse2.sh ctest --preset win32 -j "$jobs" -E '^module_file$' || status=$?
case $status in
0) ;;
77) echo "SKIPPED: the Windows tests did not run on a CPU without SSE2 (see above)" ;;
*) exit "$status" ;;
esac

# Hostile sizes make the stand-in ask for blocks of up to 4 GiB, which the
# preset lets ASan refuse instead of aborting.
step "native suite under ASan + UBSan"
preset asan

step "thread tests under ThreadSanitizer"
preset tsan

step "fuzz targets, briefly"
./scripts/fuzz.sh 20

step "all tests passed, in $((SECONDS / 60)) min $((SECONDS % 60)) s"
