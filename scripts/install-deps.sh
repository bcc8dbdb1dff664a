#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine and makes sure
# 32-bit programs run (natively, or through qemu: lib/i386.sh). Every entry
# script calls it first. It installs only what is missing, so on a machine
# that has everything it changes nothing and needs no root; otherwise it
# needs root, and says what is missing when it has none. Non-interactive;
# prints one line a step, and apt's own output goes to build/apt.log
# (lib/apt.sh).
#
# With --packages-only, just what the Debian packages are built from
# (docs/desktop.md): no Wine, no test libraries.
set -euo pipefail
. "$(dirname "$0")/lib/apt.sh"
. "$(dirname "$0")/lib/i386.sh"
. "$(dirname "$0")/lib/debian-root.sh"

# One package a line, in groups by purpose: add a package to the group it
# serves, or a new group under a comment of its own.

# The Debian packages' build dependencies, and nothing else.
package_build=(
    # CMake and Ninja, GCC
    cmake
    ninja-build
    g++
    pkg-config
    # qg3's picture libraries
    libpng-dev
    libjpeg62-turbo-dev
    libdeflate-dev
    zlib1g-dev
    # The gdk-pixbuf loader
    libgdk-pixbuf-2.0-dev
    # The Qt image-format plug-in (qt/), built for Qt 6 and for Qt 5
    qt6-base-dev
    qtbase5-dev
    # The packages: dpkg-shlibdeps (dpkg-dev, with file) works out their
    # dependencies; help2man makes qg3's manual page from its --help
    dpkg-dev
    file
    help2man
)

packages=(
    "${package_build[@]}"
    # clang for the sanitizer and fuzz builds
    clang
    libclang-rt-14-dev
    llvm
    # The tests and the benchmark
    libgtest-dev
    libbenchmark-dev
    python3
    # stb for the host program and the tests
    libstb-dev
    # The 32-bit Windows module, its tests and the host program, under Wine
    g++-mingw-w64-i686
    binutils-mingw-w64-i686
    wine
    wine32:i386
    # The WIC decoder's 64-bit build and its tests: the x86-64 cross compiler
    # (posix threads, as for 32-bit) and 64-bit Wine, whose prefix is the
    # build folder's own (scripts/lib/wine-run.sh)
    g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64
    wine64
    # The Windows build's picture libraries (scripts/lib/windows-libraries.sh):
    # the same versions of zlib, libdeflate, libpng and libjpeg-turbo as the
    # Linux build's. zlib comes built for mingw-w64; the other three are
    # compiled from Debian's source packages, which apt-get source fetches
    # through deb-src entries beside the machine's own Debian suites (below).
    # nasm assembles libjpeg-turbo's SIMD code; dpkg-source (dpkg-dev,
    # above) unpacks and patches the sources.
    libz-mingw-w64-dev
    nasm
    # QG3 on Linux desktops (desktop/, python/): gdk-pixbuf's thumbnailer
    # and loader-cache tool, the MIME database and gio to query it, Debian's
    # Pillow, pip and venv for the Python plugin, and hatchling, its build
    # backend, so that pip builds it with no download
    libgdk-pixbuf2.0-bin
    shared-mime-info
    libglib2.0-bin
    python3-pil
    python3-pip
    python3-venv
    python3-hatchling
    # The Debian packages' tests: lintian judges them; man-db, bash-completion
    # and zsh show qg3's manual page and completion as a user gets them; eog
    # is the viewer a double-click opens, and desktop-file-utils lists
    # desktop entries by type for GIO (every file manager's package brings
    # it); debootstrap makes the minimal Debian 12 they are installed into
    # (scripts/lib/debian-root.sh), and the Debian 13 that glycin's loader
    # is tested in (scripts/glycin.sh)
    lintian
    man-db
    bash-completion
    zsh
    eog
    desktop-file-utils
    debootstrap
    # The benchmark's plot
    gnuplot-nox
    # The browser package and page (web/): clang's wasm32 target (clang,
    # above) with lld's wasm-ld and the WASI C and C++ headers; Chromium,
    # which the page's tests and the browser benchmark drive headless
    lld
    libc++-14-dev-wasm32
    wasi-libc
    chromium
    # The Windows Installer packages: msitools' wixl builds them from the WiX
    # source, msibuild and msiinfo add to and read their tables, and
    # faketime holds the clock that wixl writes into them still
    wixl
    msitools
    faketime
)

# Node and npm build and test the package; a machine that has them from
# elsewhere (another Node.js package with npm inside) keeps its own.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

if [ "${1:-}" = --packages-only ]; then
    mapfile -t need < <(apt_missing "${package_build[@]}")
    if [ ${#need[@]} -gt 0 ]; then
        apt_need_root "missing: packages ${need[*]}"
        apt_step "updating apt's package lists (apt's output: $apt_log)..." update
        apt_step "installing ${#need[@]} packages..." install --no-install-recommends "${need[@]}"
    fi
    exit 0
fi

debian_sources=/etc/apt/sources.list.d/nelvo-debian-sources.sources

# The deb-src entries for the machine's Debian suites, from the same mirrors
# as its deb entries, on standard output.
debian_source_entries() {
    local codename suite uri
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || return 0
    for suite in "$codename" "$codename-updates" "$codename-security"; do
        uri=$(i386_debian_mirror "$suite")
        [ -n "$uri" ] || continue
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$uri" "$suite"
        printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n'
    done
}

# The deb-src file as it should read, on standard output; nothing when the
# machine has deb-src entries of its own or none can be derived.
wanted_debian_sources() {
    local found
    if [ ! -f "$debian_sources" ] &&
        apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
        return 0
    fi
    found=$(debian_source_entries)
    [ -n "$found" ] || return 0
    printf '%s\n' "# Added by NELVO's scripts/install-deps.sh: Debian's source packages, from
# which the Windows build compiles its picture libraries.

$found"
}

# First what is missing, so that a machine with everything needs no root.
# The 32-bit Windows build runs under 32-bit Wine, from the i386 architecture.
dpkg --print-foreign-architectures | grep -qx i386 || add_arch=1
mapfile -t need < <(apt_missing "${packages[@]}")
sources=$(wanted_debian_sources)
[ -z "$sources" ] || [ "$(cat "$debian_sources" 2>/dev/null)" = "$sources" ] || write_sources=1

missing=()
[ ${#need[@]} -eq 0 ] || missing+=("packages ${need[*]}")
[ -z "${add_arch:-}" ] || missing+=("the i386 architecture")
[ -z "${write_sources:-}" ] || missing+=("deb-src entries in $debian_sources")
if [ ${#missing[@]} -gt 0 ]; then
    what=$(printf '%s; ' "${missing[@]}")
    apt_need_root "missing: ${what%; }"
    [ -z "${add_arch:-}" ] || dpkg --add-architecture i386
    [ -z "${write_sources:-}" ] || printf '%s\n' "$sources" >"$debian_sources"
    apt_step "updating apt's package lists (apt's output: $apt_log)..." update
fi
if [ ${#need[@]} -gt 0 ]; then
    apt_step "installing ${#need[@]} packages..." install --no-install-recommends "${need[@]}"
fi

i386_ensure
# Without it the package test that needs it says so and is skipped.
debian_root_ensure || true
