#!/usr/bin/env bash
# release.sh — makes dist/nelvo-VERSION-windows.zip for Windows users: the
# viewer plug-in, qg3.exe, the 32-bit and 64-bit WIC decoder DLLs (x86/ and
# x64/), the install guide (docs/windows-install.txt, as INSTALL.txt), the
# licence and SHA256SUMS. Installs what is missing and builds the release
# and release-win64 presets first.
#
# The archive is the same bytes from every build of the same commit: the
# Windows files carry no link time, the entries are sorted, and every entry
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
python3 scripts/release_zip.py "$archive" "$epoch" "nelvo-$version-windows" \
    NELVO.SPI=build/release/NELVO.SPI \
    qg3.exe=build/release/qg3.exe \
    x86/nelvo-wic.dll=build/release/nelvo-wic.dll \
    x64/nelvo-wic.dll=build/release-win64/nelvo-wic.dll \
    "INSTALL.txt=docs/windows-install.txt:text:@VERSION@=$version" \
    LICENSE=LICENSE:text
python3 -m zipfile -l "$archive"
sha256sum "$archive"
