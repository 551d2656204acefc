#!/usr/bin/env bash
# Builds the tools and shows a mat's pressure images: from a mat on /dev/ttyACM<n> when portscout
# finds a binary one, otherwise from the simulated mat (matsim).
#
#   scripts/run.sh [--count N] [--sim] [--raw] [--kind A|B] [-- padview options]
#
#   --count N   stop after N images (the simulated mat sends N, then padstream is told "quit")
#   --sim       use the simulated mat even when a real one is attached
#   --raw       print padstream's own output instead of the padview heatmap
#   --kind A|B  record kind of the simulated mat (default A)
#   --web       the fitter's view in a browser instead (scripts/run.sh --web --help)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

count=0 sim=0 raw=0 kind=A
viewer_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --count) count=${2:?--count needs a number}; shift 2 ;;
    --sim) sim=1; shift ;;
    --raw) raw=1; shift ;;
    --kind) kind=${2:?--kind needs A or B}; shift 2 ;;
    --web) shift; exec "$root/scripts/run-web.sh" "$@" ;;
    --) shift; viewer_args=("$@"); break ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
case "$count" in ''|*[!0-9]*) echo "run.sh: --count needs a whole number" >&2; exit 2 ;; esac

scripts/deps.sh run
echo "building (build/release) ..." >&2
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DMAT_BUILD_TESTS=OFF -DMAT_BUILD_BENCH=OFF \
  -DMAT_WERROR=OFF >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
bin=$root/build/release/bin

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

dev="" speed=""
if [ "$sim" = 0 ] && compgen -G "/dev/ttyACM*" >/dev/null; then
  echo "looking for a mat with portscout -l (this takes a few seconds per device) ..." >&2
  line=$("$bin/portscout" -l </dev/null | grep -m1 ' B$' || true)
  if [ -n "$line" ]; then
    read -r _ dev _ speed _ <<<"$line"
    speed=${speed#B}
    echo "found: $line" >&2
  else
    echo "no binary mat found, using the simulated mat" >&2
  fi
fi

# 230400 baud carries the full 25 images per second (115200 carries about 12).
sim_args=(--kind "$kind" --status-every 50 --baud 230400)
[ "$count" -gt 0 ] && sim_args+=(--count "$count")
if [ -z "$dev" ]; then
  mkfifo "$work/sim.out"
  "$bin/matsim" "${sim_args[@]}" >"$work/sim.out" &
  pids+=($!)
  exec 3<"$work/sim.out"
  read -r dev <&3 || { echo "run.sh: matsim did not start" >&2; exit 1; }
  speed=230400
  echo "simulated mat on /dev/$dev" >&2
  # The simulated mat's calibration: padview shows kPa, N and cm².
  "$bin/matsim" --write-calibration "$work/sim.cal"
  viewer_args=(--calibration "$work/sim.cal" "${viewer_args[@]}")
fi

# padview needs a terminal; otherwise padstream writes straight to standard output (on a terminal
# it is line-buffered there, so the console's interactive view shows each line as it comes).
viewer=("$bin/padview" "${viewer_args[@]}")
[ -x "$bin/padview" ] && [ -t 1 ] && [ "$raw" = 0 ] || viewer=()

if [ ${#viewer[@]} -gt 0 ]; then
  # padview runs padstream itself: padstream's output on a raw pseudo-terminal (each image
  # arrives as it is printed), its input fed only by padview, so the keyboard is padview's alone
  # (q quits; ':' opens a command line for the mat: :stop, :run, :exec FILE, :quit). In count
  # mode "quit" goes through the same way once the simulated mat has sent its images.
  mkfifo "$work/console"
  exec 4<>"$work/console"
  if [ "$count" -gt 0 ] && [ -z "${line:-}" ]; then
    ( while read -r word <&3; do [ "$word" = done ] && break; done; sleep 1; echo quit >&4 ) &
    pids+=($!)
  fi
  "${viewer[@]}" --commands "$work/console" -- "$bin/padstream" -B "$speed" "$dev" || true
elif [ "$count" -gt 0 ] && [ -z "${line:-}" ]; then
  # Count mode: padstream's console gets "quit" once the simulated mat has sent its images.
  mkfifo "$work/console"
  "$bin/padstream" -B "$speed" "$dev" <"$work/console" &
  pids+=($!)
  exec 4>"$work/console"
  while read -r word <&3; do [ "$word" = done ] && break; done
  sleep 1
  echo quit >&4
  exec 4>&-
  wait "${pids[-1]}" || true
else
  # Typed lines go to the mat (stop, run, exec FILE, quit). A fresh open of the terminal keeps
  # padstream's non-blocking mode away from this shell's own standard input.
  tty_in=/dev/stdin
  [ -t 0 ] && tty_in=/dev/tty
  "$bin/padstream" -B "$speed" "$dev" <"$tty_in" || true
fi
