#!/usr/bin/env bash
# Builds the suite twice (plain with g++, and with AddressSanitizer + UndefinedBehaviorSanitizer
# with clang, so both compilers see every file) and runs both through CTest, then runs every fuzz
# harness for a few seconds, and last the arm64 build's tests under emulation (scripts/arm.sh test;
# MAT_ARM=0 leaves them out). MAT_QUICK=1 leaves out the slow process-level probe cases (label
# "slow": a minute of probing a silent device, say). Cases labelled "slow_once" (slow, and mostly
# waiting) run in the plain build only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
# Most process-level cases sleep (probe pauses, paced lines), so run at least 8 at once.
test_jobs=$(( jobs > 8 ? jobs : 8 ))
status=0
for cfg in plain asan; do
  san=OFF cc=gcc cxx=g++
  [ "$cfg" = asan ] && san=ON cc=clang cxx=clang++
  excluded=()
  [ "${MAT_QUICK:-0}" = 1 ] && excluded+=(slow)
  [ "$cfg" = asan ] && excluded+=(slow_once)
  label_args=()
  [ ${#excluded[@]} -gt 0 ] && label_args=(-LE "$(IFS='|'; echo "${excluded[*]}")")
  echo "== build $cfg ($cxx)" >&2
  cmake -S . -B "build/$cfg" -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAT_SANITIZE=$san -DMAT_WERROR=ON >/dev/null
  cmake --build "build/$cfg" -j "$jobs" -- --no-print-directory
  echo "== test $cfg" >&2
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "build/$cfg" -j "$test_jobs" --output-on-failure "${label_args[@]}" || status=1
done
# The fuzz harnesses, each for a few seconds from its seeds (scripts/fuzz.sh runs them for long).
echo "== build fuzz (clang++, libFuzzer)" >&2
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAT_FUZZ=ON -DMAT_BUILD_TESTS=OFF -DMAT_BUILD_BENCH=OFF \
  -DMAT_BUILD_PADVIEW=OFF -DMAT_WERROR=ON >/dev/null
cmake --build build/fuzz -j "$jobs" --target mat_fuzz -- --no-print-directory
echo "== test fuzz" >&2
ctest --test-dir build/fuzz -j "$jobs" -L fuzz --output-on-failure || status=1
if [ "${MAT_ARM:-1}" != 0 ]; then
  echo "== build and test arm64 (cross, qemu-user)" >&2
  scripts/arm.sh test || status=1
fi
exit $status
