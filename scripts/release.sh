#!/usr/bin/env bash
# release.sh — makes what Windows users download, in dist/:
#   nelvo-VERSION-x64.msi, nelvo-VERSION-x86.msi  the Windows Installer
#       packages (installer/nelvo.wxs): 64-bit Windows, with both decoders,
#       and 32-bit Windows
#   nelvo-VERSION-windows.zip  the same files for use without installing:
#       the viewer plug-in, qg3.exe, the 32-bit and 64-bit WIC decoder DLLs
#       (x86/ and x64/), the install guide (docs/windows-install.txt, as
#       INSTALL.txt), the licence and SHA256SUMS
#   winget/  the winget manifest of the two packages, with their SHA-256;
#       NELVO_DOWNLOAD_URL names the folder the packages are published in
#       (the default names no real place: set it for a release)
# Installs what is missing and builds the release and release-win64 presets
# first.
#
# Every file is the same bytes from every build of the same commit: the
# Windows files carry no link time, the entries are sorted, and everything
# is dated by the commit (SOURCE_DATE_EPOCH overrides it).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

./scripts/install-deps.sh >/dev/null
for build in release release-win64; do
    cmake --preset "$build" >/dev/null
    cmake --build --preset "$build" -j "$jobs"
done

version=$(cat build/release/release.txt)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
mkdir -p dist
archive=dist/nelvo-$version-windows.zip
python3 scripts/lib/release_zip.py "$archive" "$epoch" "nelvo-$version-windows" \
    NELVO.SPI=build/release/NELVO.SPI \
    qg3.exe=build/release/qg3.exe \
    x86/nelvo-wic.dll=build/release/nelvo-wic.dll \
    x64/nelvo-wic.dll=build/release-win64/nelvo-wic.dll \
    "INSTALL.txt=docs/windows-install.txt:text:@VERSION@=$version" \
    LICENSE=LICENSE:text
python3 -m zipfile -l "$archive"

packages=()
for arch in x64 x86; do
    packages+=("dist/nelvo-$version-$arch.msi")
    python3 scripts/lib/release_msi.py "${packages[-1]}" "$arch" build/release build/release-win64 --epoch="$epoch"
done
python3 scripts/lib/release_winget.py dist/winget "${NELVO_DOWNLOAD_URL:-https://downloads.invalid/nelvo/$version}" \
    "${packages[@]}"
ls -l "$archive" "${packages[@]}"
sha256sum "$archive" "${packages[@]}"
