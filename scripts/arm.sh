#!/usr/bin/env bash
# The tools for ARM boards, built on this machine with Debian's cross toolchains and run under
# emulation.
#
#   scripts/arm.sh test       cross-builds for arm64 (build/arm64) and runs the unit tests and the
#                             process tests that need no private /dev under qemu-user
#   scripts/arm.sh realline   the real-line checks on Debian's arm64 kernel in qemu-system-aarch64
#                             with arm64 static programs (BUILD/realline-arm64)
#   scripts/arm.sh budget     a small board's budget measured in that VM (emulated: an upper bound)
#   scripts/arm.sh packages   the arm64 and armhf packages (build/pkg-ARCH/*.deb), lintian-checked
#
# Each installs what it needs first (scripts/deps.sh cross). ARM_JOBS sets the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ARM_JOBS:-$(nproc)}

# What qemu-user 7.2 cannot show, so these run on amd64 and on a real board only:
# - a child's ignored signals: the emulator keeps real-time signals of its own, which the host's
#   /proc shows as ignored;
# - a failed exec in posix_spawn: its vfork is emulated as a fork, the failure is not handed back;
# - TIOCGEXCL: the emulator does not pass that ioctl on;
# - a core-dumping signal: the emulator itself writes "uncaught target signal" on standard error.
# Tests of a private /dev skip themselves here (the emulator runs threads of its own, and
# setns(CLONE_NEWNS) refuses a threaded process); the real-line checks cover that ground on arm64.
emulation_limits='ChildProcess.StartsCleanOnPipesOrARawPty|ChildProcess.AProgramThatCannotRunFailsTheStart'
emulation_limits+='|PadstreamBoard.SecondReaderIsRefusedAndTheFirstLosesNothing'
emulation_limits+='|PadstreamBoard.TerminatingSignalsWriteOutEverythingAccepted'

cross_build() {  # ARCH BUILD_DIR [cmake options...]
  local arch=$1 dir=$2 triplet
  shift 2
  case $arch in
    arm64) triplet=aarch64-linux-gnu ;;
    armhf) triplet=arm-linux-gnueabihf ;;
  esac
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAT_WERROR=ON -DMAT_BUILD_WEB=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" -- --no-print-directory
}

case ${1:-} in
  test)
    scripts/deps.sh cross arm64
    start=$(date +%s)
    cross_build arm64 build/arm64 -DMAT_BUILD_BENCH=OFF
    built=$(date +%s)
    status=0
    ctest --test-dir build/arm64 -j "$(( jobs > 8 ? jobs : 8 ))" -LE 'slow|realline|debian' \
      -E "$emulation_limits" --output-on-failure || status=1
    echo "arm: arm64 build $((built - start)) s, tests under qemu-user $(($(date +%s) - built)) s" >&2
    exit $status
    ;;
  realline)
    scripts/deps.sh cross arm64
    mkdir -p build/arm64
    export MAT_REALLINE_ARCH=arm64
    MAT_REALLINE_JOBS=$jobs tests/realline/rig.sh prepare build/arm64
    tests/realline/rig.sh run build/arm64 tests/realline/checks/*.sh
    ;;
  budget)
    # A small board's budget on the emulated arm64 (an upper bound: TCG is slower than a board).
    scripts/deps.sh cross arm64
    mkdir -p build/arm64
    export MAT_REALLINE_ARCH=arm64
    MAT_REALLINE_JOBS=$jobs tests/realline/rig.sh prepare build/arm64
    tests/realline/rig.sh run build/arm64 tests/realline/bench/budget.sh
    ;;
  packages)
    # Cross-built with debhelper (dpkg-buildpackage -a ARCH -B): the arch-dependent packages
    # only; matd-web is Architecture: all, built once by the amd64 build (packaging/build-deb.sh).
    scripts/deps.sh cross arm64 armhf
    for arch in arm64 armhf; do
      start=$(date +%s)
      rm -rf "build/pkg-$arch"
      packaging/build-deb.sh "build/pkg-$arch" -B -a "$arch"
      echo "arm: $arch packages in build/pkg-$arch ($(($(date +%s) - start)) s)" >&2
      for d in build/pkg-"$arch"/*_"$arch".deb; do
        case $d in *-dbgsym_*) continue ;; esac
        dpkg-deb -f "$d" Package Architecture Depends | sed 's/^/  /' >&2
      done
    done
    ;;
  -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' ;;
  *)
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
