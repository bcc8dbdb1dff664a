#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine, as root, and
# makes sure 32-bit programs run (natively, or through qemu: scripts/i386.sh).
# Idempotent and non-interactive: what is already in place is skipped. Prints
# one line a step; apt's own output goes to build/apt.log (scripts/apt.sh).
#
# With --packages-only, just what the Debian packages are built from
# (docs/desktop.md): no Wine, no test libraries.
set -euo pipefail
. "$(dirname "$0")/apt.sh"
. "$(dirname "$0")/i386.sh"
. "$(dirname "$0")/debian-root.sh"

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
    # build folder's own (scripts/wine64-run.sh)
    g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64
    wine64
    # The Windows build's picture libraries (cmake/windows-libraries.cmake):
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
    # Pillow, pip and venv for the Python plugin
    libgdk-pixbuf2.0-bin
    shared-mime-info
    libglib2.0-bin
    python3-pil
    python3-pip
    python3-venv
    # The Debian packages' tests: lintian judges them; man-db, bash-completion
    # and zsh show qg3's manual page and completion as a user gets them; eog
    # is the viewer a double-click opens, and desktop-file-utils lists
    # desktop entries by type for GIO (every file manager's package brings
    # it); debootstrap makes the minimal Debian 12 they are installed into
    # (scripts/debian-root.sh)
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
    need=()
    for p in "${package_build[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
    done
    if [ ${#need[@]} -gt 0 ]; then
        apt_step "updating apt's package lists (apt's output: $apt_log)..." update
        apt_step "installing ${#need[@]} packages..." install --no-install-recommends "${need[@]}"
    fi
    exit 0
fi

# The 32-bit Windows build runs under 32-bit Wine.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    added_arch=1
fi

need=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done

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

# Writes the deb-src entries unless the machine has its own; true when the
# file changed and apt's lists need an update.
add_debian_sources() {
    local entries found
    if [ ! -f "$debian_sources" ] &&
        apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
        return 1
    fi
    found=$(debian_source_entries)
    [ -n "$found" ] || return 1
    entries="# Added by NELVO's scripts/install-deps.sh: Debian's source packages, from
# which the Windows build compiles its picture libraries.

$found"
    [ "$(cat "$debian_sources" 2>/dev/null)" != "$entries" ] || return 1
    printf '%s\n' "$entries" >"$debian_sources"
}
add_debian_sources && added_sources=1

if [ ${#need[@]} -gt 0 ] || [ -n "${added_arch:-}" ] || [ -n "${added_sources:-}" ]; then
    apt_step "updating apt's package lists (apt's output: $apt_log)..." update
fi
if [ ${#need[@]} -gt 0 ]; then
    apt_step "installing ${#need[@]} packages..." install --no-install-recommends "${need[@]}"
fi

i386_ensure
# Without it the package test that needs it says so and is skipped.
debian_root_ensure || true
