#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine, as root, and
# makes sure 32-bit programs run (natively, or through qemu: scripts/i386.sh).
# Idempotent and non-interactive: what is already in place is skipped. Prints
# one line a step; apt's own output goes to build/apt.log (scripts/apt.sh).
set -euo pipefail
. "$(dirname "$0")/apt.sh"
. "$(dirname "$0")/i386.sh"

# One package a line, in groups by purpose: add a package to the group it
# serves, or a new group under a comment of its own.
packages=(
    # Building: CMake and Ninja, GCC, and clang for the sanitizer and fuzz builds
    cmake
    ninja-build
    g++
    clang
    libclang-rt-14-dev
    llvm
    pkg-config
    # The tests and the benchmark
    libgtest-dev
    libbenchmark-dev
    python3
    # qg3's picture libraries, and stb for the host program and the tests
    libpng-dev
    libjpeg62-turbo-dev
    libdeflate-dev
    zlib1g-dev
    libstb-dev
    # The 32-bit Windows module, its tests and the host program, under Wine
    g++-mingw-w64-i686
    binutils-mingw-w64-i686
    wine
    wine32:i386
    # The WIC decoder's 64-bit build and its tests: the x86-64 cross compiler
    # (posix threads, as for 32-bit) and 64-bit Wine, whose prefix is the
    # build folder's own (scripts/wine64-run.sh)
    g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64
    wine64
    # The benchmark's plot
    gnuplot-nox
)

# The 32-bit Windows build runs under 32-bit Wine.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    added_arch=1
fi

need=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done

if [ ${#need[@]} -gt 0 ] || [ -n "${added_arch:-}" ]; then
    apt_step "updating apt's package lists (apt's output: $apt_log)..." update
fi
if [ ${#need[@]} -gt 0 ]; then
    apt_step "installing ${#need[@]} packages..." install --no-install-recommends "${need[@]}"
fi

i386_ensure
