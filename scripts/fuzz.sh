#!/usr/bin/env bash
# Long fuzzing runs of the libFuzzer harnesses in fuzz/ (clang, AddressSanitizer + UBSan).
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [-m BYTES] [HARNESS ...]
#
#   -t SECONDS  time per harness (default 600)
#   -j JOBS     harnesses run at once (default: half the cores)
#   -m BYTES    longest input tried (default 65536: past every bound of the cores)
#   HARNESS     e.g. record_parser_fuzz; default: all of them
#
# The corpus grows in build/fuzz/fuzz/corpus/<harness> (seeds from tests/data/fuzz/<harness>);
# inputs that crash land in build/fuzz/fuzz/artifacts/. Ends with status 1 when one was found.
# libFuzzer's own bound on an input's length follows the largest seed (a few KB), short of the
# cores' bounds, hence -m.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=600 jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 )) maxlen=65536
while getopts "t:j:m:h" opt; do
  case "$opt" in
    t) secs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    m) maxlen=$OPTARG ;;
    h) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case "$secs$jobs$maxlen" in *[!0-9]*) echo "fuzz.sh: -t, -j and -m take whole numbers" >&2; exit 2 ;; esac

scripts/deps.sh test
dir=build/fuzz
cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAT_FUZZ=ON -DMAT_BUILD_TESTS=OFF -DMAT_BUILD_BENCH=OFF \
  -DMAT_BUILD_PADVIEW=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target mat_fuzz -- --no-print-directory >/dev/null

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do harnesses+=("$(basename "$src" .cpp)"); done
fi
for h in "${harnesses[@]}"; do
  [ -x "$dir/bin/$h" ] || { echo "fuzz.sh: no harness $h (see fuzz/)" >&2; exit 2; }
done

artifacts=$dir/fuzz/artifacts
mkdir -p "$artifacts"
found() { find "$artifacts" -name '*-crash-*' -o -name '*-leak-*' -o -name '*-timeout-*' -o -name '*-oom-*' | sort; }
before=$(found)
echo "fuzzing ${harnesses[*]} for ${secs}s each, $jobs at once, inputs up to $maxlen bytes" >&2
printf '%s\n' "${harnesses[@]}" | xargs -P "$jobs" -I{} sh -c '
  h=$1 dir=$2 secs=$3 maxlen=$4
  mkdir -p "$dir/fuzz/corpus/$h"
  "$dir/bin/$h" -max_total_time="$secs" -max_len="$maxlen" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/fuzz/artifacts/$h-" "$dir/fuzz/corpus/$h" "tests/data/fuzz/$h" \
    >"$dir/fuzz/$h.log" 2>&1 && echo "$h: no crash ($(grep -m1 stat::number_of_executed_units "$dir/fuzz/$h.log" | tr -s " " | cut -d" " -f2) inputs)" ||
    echo "$h: FAILED, see $dir/fuzz/$h.log"
' _ {} "$dir" "$secs" "$maxlen"
new=$(comm -13 <(echo "$before") <(found) | sed '/^$/d')
if [ -n "$new" ]; then
  echo "new failing inputs (rerun one with $dir/bin/<harness> FILE):" >&2
  echo "$new" >&2
  exit 1
fi
