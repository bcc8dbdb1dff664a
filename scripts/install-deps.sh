#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine, as root, and
# makes sure 32-bit programs run (natively, or through qemu: scripts/i386.sh).
# Idempotent and non-interactive: what is already in place is skipped.
set -euo pipefail
. "$(dirname "$0")/i386.sh"

need=()
want() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' || need+=("$1"); }

# The 32-bit Windows build runs under 32-bit Wine.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    added_arch=1
fi

for p in cmake ninja-build g++ clang libclang-rt-14-dev llvm \
         libgtest-dev libbenchmark-dev libpng-dev libstb-dev pkg-config \
         libjpeg62-turbo-dev libdeflate-dev zlib1g-dev \
         g++-mingw-w64-i686 binutils-mingw-w64-i686 \
         wine wine32:i386 python3 gnuplot-nox; do
    want "$p"
done

# The Windows build's picture libraries (cmake/windows-libraries.cmake): the
# same versions of zlib, libdeflate, libpng and libjpeg-turbo as the Linux
# build's. zlib comes built for mingw-w64; the other three are compiled from
# Debian's source packages, which apt-get source fetches through deb-src
# entries beside the machine's own Debian suites. nasm assembles
# libjpeg-turbo's SIMD code; dpkg-source unpacks and patches the sources.
for p in libz-mingw-w64-dev nasm dpkg-dev; do
    want "$p"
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
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq -o DPkg::Lock::Timeout=600
    if [ ${#need[@]} -gt 0 ]; then
        apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends \
            "${need[@]}" </dev/null
    fi
fi

i386_ensure
