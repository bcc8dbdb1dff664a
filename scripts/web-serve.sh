#!/usr/bin/env bash
# Builds the QG3 page (dist/web) and serves it to this machine alone, on
# 127.0.0.1 (port 8080, or the one given), until Ctrl+C. Any static file
# server serves dist/web as well; the page fetches nothing once loaded.
#
#   ./scripts/web-serve.sh [PORT]
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset web >/dev/null
cmake --build --preset web --target web_page
exec node web/serve.js dist/web "${1:-8080}"
