#!/usr/bin/env bash
# Builds NELVO.SPI and decodes the bundled sample picture with it, through a
# host program under Wine that loads the module as a viewer does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/install-deps.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target nelvo_spi pluginhost

mkdir -p out
cp samples/sample.qg3 out/
echo
(cd out && "$root/scripts/lib/wine-run.sh" win32 ../build/release/pluginhost.exe ../build/release/NELVO.SPI \
    sample.qg3 sample.bmp sample.png)

cat <<MSG

The sample picture, decoded by the module:
  $root/out/sample.bmp   (the bitmap exactly as the module hands it to a viewer)
  $root/out/sample.png

The plug-in is $root/build/release/NELVO.SPI
To install it, copy NELVO.SPI into the folder where your viewer keeps its other
plug-ins and restart the viewer; it then opens every *.qg3 picture.
MSG
