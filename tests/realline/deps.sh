#!/usr/bin/env bash
# Installs what the real-line rig runs on the host: the emulator and cpio. Root only; exits 77
# (skip) with the reason otherwise, so that the checks are skipped, not failed.
set -euo pipefail
missing=()
# The emulator of the VM's architecture (rig.sh names it; amd64 by default).
qemu=${MAT_REALLINE_QEMU:-qemu-system-x86_64}
command -v "$qemu" >/dev/null 2>&1 || missing+=("${MAT_REALLINE_QEMU_PKG:-qemu-system-x86}")
command -v cpio >/dev/null 2>&1 || missing+=(cpio)
command -v apt-get >/dev/null 2>&1 || { [ ${#missing[@]} -eq 0 ] || {
  echo "realline: no apt-get to install ${missing[*]}" >&2; exit 77; }; }
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "realline: needs ${missing[*]} (install as root: apt-get install ${missing[*]})" >&2
  exit 77
fi
echo "realline: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 || {
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
