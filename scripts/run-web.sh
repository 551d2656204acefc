#!/usr/bin/env bash
# Builds the tools and the web view, starts matd with it and prints the address to open in a
# browser. Without an attached mat (or with --sim) matd runs in a private /dev with the simulated
# mat as /dev/ttyACM0 (needs root: a mount namespace of its own; the host's /dev is not touched).
#
#   scripts/run.sh --web [--sim] [--port N] [--listen ADDR:PORT --token-file FILE]
#
#   --sim                use the simulated mat even when a real one is attached
#   --port N             the port on 127.0.0.1 (default 8470)
#   --listen ADDR:PORT   listen elsewhere, e.g. 0.0.0.0:8470 for a tablet on the network
#                        (matd then wants --token-file with the access token)
#   --token-file FILE    the access token, given to matd
# Recordings stay in build/release/recordings. Ctrl-C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sim=0 listen=127.0.0.1:8470 inner=0
matd_extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sim) sim=1; shift ;;
    --port) listen=127.0.0.1:${2:?--port needs a number}; shift 2 ;;
    --listen) listen=${2:?--listen needs ADDR:PORT}; shift 2 ;;
    --token-file) matd_extra+=(--token-file "${2:?--token-file needs a file}"); shift 2 ;;
    --inner) inner=1; shift ;;  # run.sh's own: already inside the private /dev
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh --web: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

bin=$root/build/release/bin
web_dir=$root/build/release/share/matd/web
records=$root/build/release/recordings

if [ "$inner" = 0 ]; then
  scripts/deps.sh run
  echo "building (build/release) with the web view ..." >&2
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DMAT_BUILD_TESTS=OFF \
    -DMAT_BUILD_BENCH=OFF -DMAT_WERROR=OFF >/dev/null
  cmake --build build/release -j "$(nproc)" >/dev/null
  for f in "$bin/matd" "$web_dir/index.html"; do
    [ -e "$f" ] || { echo "run.sh --web: $f was not built (see cmake's messages above)" >&2; exit 1; }
  done
  mkdir -p "$records"
  if [ "$sim" = 0 ] && compgen -G "/dev/ttyACM*" >/dev/null; then
    echo "mats attached: matd runs them; open http://$listen/" >&2
    exec "$bin/matd" --listen "$listen" --web-dir "$web_dir" --record-dir "$records" \
      "${matd_extra[@]}"
  fi
  args=(--listen "$listen" --inner)
  [ ${#matd_extra[@]} -gt 0 ] && args+=(--token-file "${matd_extra[1]}")
  status=0
  "$bin/web_private_dev_run" -- "$0" "${args[@]}" || status=$?
  if [ "$status" = 77 ]; then
    echo "run.sh --web: the simulated mat needs a private /dev, which takes root; run it as root," \
      "or attach a mat" >&2
  fi
  exit "$status"
fi

# Inside the private /dev: the simulated mat as ttyACM0, then matd.
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
"$bin/matsim" --baud 230400 --status-every 50 --link /dev/ttyACM0 >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e /dev/ttyACM0 ] && break; sleep 0.1; done
[ -e /dev/ttyACM0 ] || { echo "run.sh --web: the simulated mat did not start" >&2; exit 1; }
# The simulated mat's calibration, so the view shows kPa, N and cm².
cal=$root/build/release/sim.cal
"$bin/matsim" --write-calibration "$cal"
echo "simulated mat on /dev/ttyACM0 (a private /dev); open http://$listen/ in a browser" >&2
"$bin/matd" --listen "$listen" --web-dir "$web_dir" --record-dir "$records" --calibration "$cal" \
  "${matd_extra[@]}" &
pids+=($!)
wait "${pids[-1]}"
