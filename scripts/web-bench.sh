#!/usr/bin/env bash
# Times the browser package in Debian's Chromium, headless (docs/web.md): a
# 4096 x 4096 QG3 decoded to pixels against createImageBitmap of the same
# pixels as PNG (a gradient and noise), and against plain copies of the
# same bytes, in one page, the cases taking turns. Installs what is
# missing, builds the package (build/web) and qg3 and make_qg3
# (build/native) to make the pictures, and prints the medians and ratios;
# everything goes to build/bench/web/.
#
#   ./scripts/web-bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/bench/web
size=4096

./scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --target qg3 make_qg3
cmake --preset web >/dev/null
cmake --build --preset web --target web_page
(cd web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)

mkdir -p "$out/qg3"
cp bench/web/bench.html bench/web/bench.js "$out/"
cp dist/web/qg3/* "$out/qg3/"
# Two pictures with their PNGs from qg3 (every bit kept): the project's
# gradient, whose PNG is small and quick to inflate, and noise, whose PNG is
# as large as its pixels; photographs lie between the two.
if [ ! -f "$out/noise.png" ]; then
    build/native/tests/kit/make_qg3 "$out/gradient.qg3" "$size" "$size"
    python3 -c 'import random, struct, sys
w = h = int(sys.argv[2])
header = b"QG" + struct.pack("<HHHII", 1, 16, 0, w, h)
open(sys.argv[1], "wb").write(header + random.Random(1).randbytes(2 * w * h))' "$out/noise.qg3" "$size"
    for picture in gradient noise; do
        build/native/tools/qg3/qg3 decode -q --force "$out/$picture.qg3" -o "$out/$picture.png"
    done
fi
node bench/web/run.js "$out" "${1:-15}" gradient noise | tee "$out/results.txt"
