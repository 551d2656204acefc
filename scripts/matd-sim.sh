#!/usr/bin/env bash
# Builds the tools and runs matd against simulated mats plugged into a private /dev (a mount
# namespace of its own: run as root), with the web view when the build made it.
#
#   scripts/matd-sim.sh [--mats N] [-- matd options]
#
#   --mats N   this many simulated mats, ttyACM0 .. ttyACM<N-1> (default 2)
# Then open http://127.0.0.1:8470/ or curl -s localhost:8470/api/mats; Ctrl-C ends it all.
set -euo pipefail
cd "$(dirname "$0")/.."
mats=2
matd_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --mats) mats=${2:?--mats needs a number}; shift 2 ;;
    --) shift; matd_args=("$@"); break ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "matd-sim.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
case "$mats" in ''|*[!0-9]*) echo "matd-sim.sh: --mats needs a whole number" >&2; exit 2 ;; esac
if [ -z "${MATD_SIM_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "matd-sim.sh: the private /dev needs root" >&2; exit 1; }
  scripts/deps.sh run
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DMAT_BUILD_TESTS=OFF \
    -DMAT_BUILD_BENCH=OFF -DMAT_WERROR=OFF >/dev/null
  cmake --build build/release -j "$(nproc)" >/dev/null
  MATD_SIM_INSIDE=1 exec unshare -m --propagation private "$0" --mats "$mats" -- "${matd_args[@]}"
fi
# Inside the namespace: a tmpfs over /dev with pts, ptmx and null, then the mats and matd.
stage=$(mktemp -d)
mount -t tmpfs -o mode=755 tmpfs "$stage"
mkdir "$stage/pts" && mount --bind /dev/pts "$stage/pts"
ln -s pts/ptmx "$stage/ptmx"
touch "$stage/null" && mount --bind /dev/null "$stage/null"
mount --move "$stage" /dev
bin=$PWD/build/release/bin
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait' EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < mats; i++)); do
  "$bin/matsim" --baud 230400 --seed $((i + 1)) --status-every 100 --link "/dev/ttyACM$i" >/dev/null &
  pids+=($!)
done
web=()
[ -f build/release/share/matd/web/index.html ] && web=(--web-dir "$PWD/build/release/share/matd/web")
# The simulated board keeps its tares and fitting records in the build tree, not in the host's
# /var/lib/matd (a --state-dir among the options after -- wins).
"$bin/matd" --state-dir "$PWD/build/release/state" "${web[@]}" "${matd_args[@]}" &
pids+=($!)
wait "${pids[-1]}"
