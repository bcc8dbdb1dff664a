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

# QG3 on Linux desktops (desktop/, python/): gdk-pixbuf's headers, its
# thumbnailer and loader-cache tool, the MIME database and gio to query it,
# file(1), Debian's Pillow, pip and venv for the Python plugin, and
# dpkg-dev, whose dpkg-shlibdeps states the Debian package's dependencies.
for p in libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin shared-mime-info libglib2.0-bin file \
         python3-pil python3-pip python3-venv dpkg-dev; do
    want "$p"
done

if [ ${#need[@]} -gt 0 ] || [ -n "${added_arch:-}" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    if [ ${#need[@]} -gt 0 ]; then
        apt-get install -y -qq --no-install-recommends "${need[@]}" </dev/null
    fi
fi

i386_ensure
