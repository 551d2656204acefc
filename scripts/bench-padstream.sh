#!/usr/bin/env bash
# Builds Release and runs padstream's benchmarks: the parser core from memory (Google Benchmark)
# and the end-to-end driver (padstream and two minimal readers over a pty fed by matsim --fast).
# Extra arguments go to the driver, e.g. --images 20000 --runs 5 --rss-images 100000.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
dir=${MAT_BENCH_DIR:-build/bench-release}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMAT_SANITIZE=OFF -DMAT_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target padstream_parser_bench padstream_e2e -- --no-print-directory
echo "== parser core from memory" >&2
"$dir/bin/padstream_parser_bench"
echo "== end to end over a pty" >&2
"$dir/bin/padstream_e2e" "$@"
