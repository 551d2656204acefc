#!/usr/bin/env bash
# Builds (plain build tree, web view included) and runs the live page's benchmark in headless
# chromium against the real matd and one simulated mat, inside a private /dev as the browser
# tests run. Extra arguments go to the benchmark, e.g. --seconds 20.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${MAT_BENCH_DIR:-build/plain}
cmake -S . -B "$dir" >/dev/null
cmake --build "$dir" -j3 --target matd matsim padstream portscout web_private_dev_run web \
  -- --no-print-directory >/dev/null
chromium=$(command -v chromium || command -v chromium-browser || echo /usr/bin/chromium)
MAT_BIN_DIR="$PWD/$dir/bin" MAT_WEB_DIR="$PWD/$dir/share/matd/web" \
  MAT_WEB_NODE_MODULES="$PWD/$dir/web/npm/node_modules" MAT_CHROMIUM="$chromium" \
  "$dir/bin/web_private_dev_run" --need "$chromium" -- node bench/web_live.mjs "$@"
