#!/usr/bin/env bash
# The real-line rig: a small VM whose kernel has a real cdc-acm port (/dev/ttyACM0) wired to a USB
# gadget serial port (/dev/ttyGS0, the mat's end) through the dummy_hcd host controller.
#
#   rig.sh prepare BUILD_DIR          fetch and cache the kernel and busybox (Debian packages),
#                                     build static padstream, portscout and matsim, make the
#                                     initramfs base; exit 77 (skip) with the reason if it cannot
#   rig.sh run BUILD_DIR CHECKS.sh... boot once, run the check files inside, print their report,
#                                     exit 0 when every check passed
#
# The cache (kernel, modules, busybox) lives in ${XDG_CACHE_HOME:-~/.cache}/mattools-realline (or
# MAT_REALLINE_CACHE) and is reused; MAT_REALLINE_REFRESH=1 fetches anew. The VM runs under TCG;
# MAT_REALLINE_KVM=1 opts in to KVM where /dev/kvm is writable. MAT_REALLINE_ARCH=arm64 runs the
# same checks on Debian's arm64 kernel in qemu-system-aarch64 with arm64 static programs (cross
# built, scripts/arm.sh installs the tools); the default is the build machine's amd64.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
arch=${MAT_REALLINE_ARCH:-amd64}
# The modules the VM loads; their dependencies come from modules.dep.
modules=(dummy_hcd cdc-acm u_serial usb_f_acm g_serial)
case $arch in
  amd64)
    cache=${MAT_REALLINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mattools-realline}
    qemu=qemu-system-x86_64 qemu_pkg=qemu-system-x86 toolchain=
    machine=() console=ttyS0 report_dev=/dev/ttyS1
    ;;
  arm64)
    cache=${MAT_REALLINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mattools-realline}-arm64
    qemu=qemu-system-aarch64 qemu_pkg=qemu-system-arm
    toolchain=$src/cmake/toolchains/aarch64-linux-gnu.cmake
    # The virt board has one UART (the console): the report goes out on a virtio console, whose
    # drivers Debian's arm64 kernel has as modules.
    machine=(-M virt -cpu cortex-a57)
    console=ttyAMA0 report_dev=/dev/hvc0
    modules+=(virtio_mmio virtio_console)
    ;;
  *) echo "realline: unknown MAT_REALLINE_ARCH $arch (amd64 or arm64)" >&2; exit 2 ;;
esac

skip() {
  echo "realline: skipped: $*" >&2
  mkdir -p "$work"
  echo "$*" >"$work/skip-reason"
  exit 77
}
fail() {
  echo "realline: $*" >&2
  exit 1
}

# The kernel image, the modules above with their dependencies, and busybox, into $cache/ready-*.
fetch() {
  if [ -f "$cache/ready" ] && [ "${MAT_REALLINE_REFRESH:-0}" != 1 ]; then return; fi
  command -v apt-get >/dev/null 2>&1 || skip "no apt-get to fetch the kernel and busybox"
  mkdir -p "$cache"
  local tmp
  tmp=$(mktemp -d "$cache/fetch.XXXXXX")
  local pkg
  pkg=$(apt-cache depends "linux-image-$arch:$arch" 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }') || true
  if [ -z "$pkg" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || true
    pkg=$(apt-cache depends "linux-image-$arch:$arch" 2>/dev/null |
      awk '/Depends: linux-image-[0-9]/ { print $2; exit }') || true
  fi
  [ -n "$pkg" ] || skip "apt knows no linux-image-$arch:$arch (no package lists$(
    [ "$arch" = amd64 ] || echo ", or $arch is not a foreign architecture: scripts/arm.sh deps"))"
  pkg=${pkg%:*}
  echo "realline: fetching $pkg and busybox-static for $arch into $cache" >&2
  # apt-get download as root warns that its sandbox user cannot write here; that is harmless.
  (cd "$tmp" && apt-get download "$pkg:$arch" "busybox-static:$arch" >"$tmp/apt.log" 2>&1) ||
    skip "apt-get download $pkg busybox-static ($arch) failed: $(tail -1 "$tmp/apt.log")"
  dpkg-deb -x "$tmp"/linux-image-*.deb "$tmp/k"
  dpkg-deb -x "$tmp"/busybox-static_*.deb "$tmp/bb"
  local ver
  ver=$(ls "$tmp/k/lib/modules")
  "$tmp/bb/bin/busybox" depmod -b "$tmp/k" "$ver"
  local mods="$tmp/k/lib/modules/$ver" out="$tmp/out"
  mkdir -p "$out/lib/modules/$ver"
  # Every module file needed, dependencies first, as modules.dep lists them.
  local want=() m line
  for m in "${modules[@]}"; do
    line=$(grep -E "(^|/)(${m//[-_]/[-_]})\.ko:" "$mods/modules.dep") ||
      fail "module $m not in $pkg"
    want+=(${line#*:} ${line%%:*})
  done
  local f
  for f in "${want[@]}"; do
    [ -f "$out/lib/modules/$ver/$f" ] && continue
    mkdir -p "$out/lib/modules/$ver/$(dirname "$f")"
    cp "$mods/$f" "$out/lib/modules/$ver/$f"
    grep -E "^$f:" "$mods/modules.dep" >>"$out/lib/modules/$ver/modules.dep"
  done
  cp "$tmp"/k/boot/vmlinuz-* "$out/vmlinuz"
  cp "$tmp/bb/bin/busybox" "$out/busybox"
  echo "$pkg $ver" >"$out/version"
  rm -rf "$cache/kernel.new"
  mv "$out" "$cache/kernel.new"
  rm -rf "$cache/kernel"
  mv "$cache/kernel.new" "$cache/kernel"
  rm -rf "$tmp"
  touch "$cache/ready"
}

# padstream, portscout and matsim (and matd), linked statically (the VM has no C library).
build_static() {
  local dir="$work/static"
  local compilers=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
  [ -n "$toolchain" ] && compilers=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMAT_BUILD_WEB=OFF)
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${compilers[@]}" \
    -DCMAKE_EXE_LINKER_FLAGS=-static -DMAT_BUILD_TESTS=OFF \
    -DMAT_BUILD_BENCH=OFF -DMAT_BUILD_PADVIEW=OFF -DMAT_WERROR=OFF >"$work/static.log" 2>&1 ||
    { cat "$work/static.log" >&2; fail "static configure failed"; }
  local targets=(padstream portscout matsim)
  # matd where the tree has it (it supervises the others).
  cmake --build "$dir" --target help 2>/dev/null | grep '^\.\.\. matd$' >/dev/null && targets+=(matd)
  cmake --build "$dir" -j "${MAT_REALLINE_JOBS:-6}" --target "${targets[@]}" \
    >>"$work/static.log" 2>&1 || { tail -30 "$work/static.log" >&2; fail "static build failed"; }
  static_programs=("${targets[@]}")
}

prepare() {
  rm -f "$work/skip-reason"
  mkdir -p "$work"
  local rc=0
  MAT_REALLINE_QEMU=$qemu MAT_REALLINE_QEMU_PKG=$qemu_pkg "$here/deps.sh" || rc=$?
  [ $rc -eq 77 ] && skip "$qemu or cpio missing and cannot be installed here"
  [ $rc -eq 0 ] || fail "installing qemu and cpio failed"
  fetch
  build_static
  local base="$work/base"
  rm -rf "$base"
  mkdir -p "$base/bin" "$base/rig"
  cp -r "$cache/kernel/lib" "$base/"
  cp "$cache/kernel/busybox" "$base/bin/busybox"
  local p
  for p in "${static_programs[@]}"; do cp "$work/static/bin/$p" "$base/bin/"; done
  cp "$here/guest/init" "$base/init"
  cp "$here/guest/lib.sh" "$base/rig/lib.sh"
  chmod +x "$base/init"
  (cd "$base" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$work/base.cpio"
  echo "realline: ready ($(cat "$cache/kernel/version"))" >&2
}

run() {
  [ -f "$work/skip-reason" ] && { echo "realline: skipped: $(cat "$work/skip-reason")" >&2; exit 77; }
  [ -f "$work/base.cpio" ] || fail "not prepared: run $0 prepare first"
  local name
  name=$(basename "$1" .sh)
  [ $# -gt 1 ] && name="$name+$(($# - 1))"
  local dir="$work/run-$name"
  rm -rf "$dir"
  mkdir -p "$dir/stage/rig/checks"
  local c list=""
  for c in "$@"; do
    cp "$c" "$dir/stage/rig/checks/"
    list="$list $(basename "$c")"
  done
  echo "$list" >"$dir/stage/rig/run-list"
  (cd "$dir/stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$dir/checks.cpio"
  # The kernel takes concatenated archives: the prepared base, then this run's checks.
  cat "$work/base.cpio" "$dir/checks.cpio" >"$dir/initrd"
  local accel=(-accel tcg)
  if [ "${MAT_REALLINE_KVM:-0}" = 1 ] && [ -w /dev/kvm ] && [ "$arch" = amd64 ]; then
    accel=(-accel kvm -cpu host)
  fi
  local start end rc=0
  start=$(date +%s.%N)
  local report=(-serial "file:$dir/report.log")
  [ "$arch" = arm64 ] && report=(-device virtio-serial-device
    -chardev "file,id=report,path=$dir/report.log" -device virtconsole,chardev=report)
  timeout "${MAT_REALLINE_TIMEOUT:-600}" "$qemu" "${machine[@]}" "${accel[@]}" -m 512 -smp 2 \
    -nodefaults -no-user-config -display none -no-reboot \
    -kernel "$cache/kernel/vmlinuz" -initrd "$dir/initrd" \
    -append "console=$console panic=-1 loglevel=4 rdinit=/init rig.report=$report_dev" \
    -serial "file:$dir/console.log" "${report[@]}" || rc=$?
  end=$(date +%s.%N)
  tr -d '\r' <"$dir/report.log" >"$dir/report.txt"
  cat "$dir/report.txt"
  echo "realline: VM ran $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s" \
    "(console: $dir/console.log)"
  [ $rc -eq 124 ] && { tail -20 "$dir/console.log" >&2; fail "the VM did not end in time"; }
  local status
  status=$(sed -n 's/^realline-status \([0-9]*\)$/\1/p' "$dir/report.txt" | tail -1)
  if [ -z "$status" ]; then
    tail -30 "$dir/console.log" >&2
    fail "the VM ended without a report (qemu status $rc)"
  fi
  exit "$status"
}

[ $# -ge 2 ] || { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
cmd=$1
work=$(cd "$2" 2>/dev/null && pwd || { mkdir -p "$2" && cd "$2" && pwd; })/realline
[ "$arch" = amd64 ] || work=$work-$arch
shift 2
case $cmd in
  prepare) prepare ;;
  run) [ $# -ge 1 ] || fail "run needs at least one check file"; run "$@" ;;
  *) fail "unknown command $cmd (prepare or run)" ;;
esac
