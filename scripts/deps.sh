#!/usr/bin/env bash
# Installs the Debian packages a task needs, where they are missing.
#
#   scripts/deps.sh run    building and running the programs (the run command)
#   scripts/deps.sh test   that, and testing: GoogleTest, Google Benchmark, clang with the sanitizer
#                          and fuzzer runtime of the installed clang, clang-format (the default)
#   scripts/deps.sh cross ARCH...
#                          building for ARM boards (arm64, armhf): Debian's cross toolchain, every
#                          -dev package above of that architecture (multiarch), qemu-user-static
#                          with binfmt_misc registered, so the programs built run here
set -euo pipefail
task=${1:-test}
run_pkgs=(cmake make g++ libpng-dev libgif-dev libfreetype-dev fonts-dejavu-core libboost-dev nlohmann-json3-dev
  libsqlite3-dev libsystemd-dev libmosquitto-dev libarchive-dev libssl-dev)
test_pkgs=(clang clang-format libgtest-dev libgmock-dev libbenchmark-dev)
# matd's broker tests start their own mosquitto.
test_pkgs+=(mosquitto mosquitto-clients)
# matd's TLS tests scan its listener with openssl's own client.
test_pkgs+=(openssl)
# The Debian packages' build and checks: debhelper (with dpkg-dev), lintian, and mmdebstrap for the throwaway
# Debian root of the install test (curl asks the mirror first).
test_pkgs+=(debhelper lintian mmdebstrap curl)
# The web view: node and npm build it (a machine may have them from elsewhere than Debian),
# Debian's chromium is the browser of its tests.
command -v node >/dev/null 2>&1 || run_pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || run_pkgs+=(npm)
test_pkgs+=(chromium)
case "$task" in
  cross)
    shift
    [ $# -ge 1 ] || { echo "deps.sh: cross needs an architecture (arm64, armhf)" >&2; exit 2; }
    need=(qemu-user-static binfmt-support dpkg-dev)
    for a in "$@"; do
      case $a in arm64 | armhf) ;; *) echo "deps.sh: unknown architecture $a" >&2; exit 2 ;; esac
      # pkgconf of the architecture brings its ARCH-TRIPLET-pkg-config.
      need+=("crossbuild-essential-$a" "pkgconf:$a")
      for p in "${run_pkgs[@]}" "${test_pkgs[@]}"; do
        case $p in *-dev) need+=("$p:$a") ;; esac
      done
    done
    ;;
  run) need=("${run_pkgs[@]}") ;;
  test) need=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "deps.sh: unknown task $task (run or test)" >&2; exit 2 ;;
esac

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" && return
  # A package for every architecture (headers only, say) is installed once, unqualified.
  [ "${1%:*}" != "$1" ] &&
    dpkg-query -W -f='${Status} ${Architecture}' "${1%:*}" 2>/dev/null | grep -q "installed all$"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null 2>&1; then sudo "$@"; else
    echo "deps: please run as root: $*" >&2
    exit 1
  fi
}

install() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "deps: installing ${missing[*]}" >&2
  local sudo=
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=sudo; else
      echo "deps: please install as root: apt-get install ${missing[*]}" >&2
      exit 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "${deps_updated:-}" ]; then
    $sudo apt-get update -qq >/dev/null
    deps_updated=1
  fi
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

if [ "$task" = cross ]; then
  # The foreign architectures first, so that apt knows their packages.
  for a in "$@"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$a"; then
      echo "deps: adding the architecture $a" >&2
      as_root dpkg --add-architecture "$a"
      added=1
    fi
  done
  if [ -n "${added:-}" ]; then
    as_root apt-get update -qq >/dev/null
    deps_updated=1
  fi
fi
install "${need[@]}"
if [ "$task" = cross ]; then
  # Foreign programs run through binfmt_misc (the F flag keeps the emulator open for every
  # mount namespace); a container may come without it mounted.
  [ -e /proc/sys/fs/binfmt_misc/status ] ||
    as_root mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  for a in "$@"; do
    q=qemu-aarch64
    [ "$a" = armhf ] && q=qemu-arm
    [ -e "/proc/sys/fs/binfmt_misc/$q" ] || as_root update-binfmts --enable "$q"
  done
fi
if [ "$task" = test ]; then
  # The sanitizer and fuzzer runtime belongs to one clang release: take the installed one's.
  major=$(clang -dumpversion | cut -d. -f1)
  install "libclang-rt-$major-dev"
fi
