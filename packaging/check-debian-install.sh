#!/usr/bin/env bash
# The packages on a real Debian system: a throwaway root made by mmdebstrap from Debian's mirror
# (the release this machine runs), into which `apt-get install ./*.deb` pulls the dependencies;
# then the programs run from PATH, `man padstream` shows the page, systemd-analyze verifies the
# unit, removal keeps matd's state, and purge leaves no file of ours behind.
#
#   packaging/check-debian-install.sh DEB_DIR     (root; the .deb files of build-deb.sh)
#
# It needs Debian's mirror (MAT_DEBIAN_MIRROR, default http://deb.debian.org/debian): where it
# cannot be reached the check says so and fails.
set -euo pipefail
debs=$(cd "${1:?usage: check-debian-install.sh DEB_DIR}" && pwd)
mirror=${MAT_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
say() { echo "debian-install: $*" >&2; }
fail() { say "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (chroot)"
command -v mmdebstrap >/dev/null 2>&1 || fail "mmdebstrap is missing (scripts/deps.sh test installs it)"
shopt -s nullglob
pkgs=()
for f in "$debs"/*.deb; do
  case "$f" in *-dbgsym_*) ;; *) pkgs+=("$f") ;; esac
done
[ ${#pkgs[@]} -ge 3 ] || fail "no packages in $debs (packaging/build-deb.sh makes them)"
curl -fsS --max-time 30 -o /dev/null "$mirror/dists/$suite/InRelease" ||
  fail "Debian's mirror $mirror cannot be reached: the install test cannot run without it"

root=$(mktemp -d /tmp/mattools-debian-root.XXXXXX)
cleanup() {
  for m in proc dev/pts dev; do umount "$root/$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
start=$(date +%s)
say "making a $suite root from $mirror"
# The package lists stay, so that apt in the root can resolve the packages' dependencies.
mmdebstrap --quiet --variant=apt --include=systemd,man-db --skip=cleanup/apt/lists \
  "$suite" "$root" "$mirror" ||
  fail "mmdebstrap could not make the root"
say "root made in $(( $(date +%s) - start )) s"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
# What the root holds before: names of files, minus what apt, dpkg and the caches keep.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/cache -o \
    -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log -o -path ./run \) -prune \
    -o -print | sort)
}
snapshot >"$root/tmp/before"
mkdir "$root/tmp/debs"
cp "${pkgs[@]}" "$root/tmp/debs/"

status=0
check() {  # check WHAT COMMAND...: runs COMMAND in the root, says WHAT failed
  local what=$1
  shift
  if ! in_root "$@" >"$root/tmp/out" 2>&1; then
    say "FAILED: $what"
    sed 's/^/  | /' "$root/tmp/out" | tail -20 >&2
    status=1
  fi
}

check "apt-get install ./*.deb" sh -c 'apt-get install -y -q --no-install-recommends /tmp/debs/*.deb'
[ $status = 0 ] || fail "the packages do not install"
for p in mattools matd matd-web fonts-dejavu-core libsystemd0; do
  check "$p is installed" dpkg-query -W -f='${Status}\n' "$p"
  grep -q "install ok installed" "$root/tmp/out" || { say "FAILED: $p not installed"; status=1; }
done
check "the programs run from PATH" sh -c \
  'padstream -? >/dev/null && portscout -? >/dev/null && matsim --help >/dev/null &&
   padview --help >/dev/null && matd --version'
check "man padstream shows the page" sh -c 'man -P cat padstream | grep -q "padstream"'
check "man matd shows the page" sh -c 'man -P cat 8 matd | grep -q "SIGHUP"'
check "systemd-analyze verify accepts the unit" \
  systemd-analyze verify --man=no /lib/systemd/system/matd.service
check "matd is enabled" test -L /etc/systemd/system/multi-user.target.wants/matd.service
check "the udev rule is in place" test -f /usr/lib/udev/rules.d/70-saddle-mat.rules

# matd's state as a run leaves it (the unit's StateDirectory with DynamicUser): kept by a
# removal, gone with the purge.
check "state made" sh -c 'mkdir -p /var/lib/private/matd/recordings &&
  touch /var/lib/private/matd/matd.db && ln -s private/matd /var/lib/matd'
check "apt-get remove" apt-get remove -y -q mattools matd matd-web
check "removal keeps matd's state" test -f /var/lib/private/matd/matd.db
check "removal takes the programs" sh -c '! command -v padstream && ! command -v matd'
check "apt-get purge --autoremove" sh -c \
  'apt-get purge -y -q --autoremove mattools matd matd-web && test -z "$(dpkg -l | grep "^rc")"'
snapshot >"$root/tmp/after"
if ! diff "$root/tmp/before" "$root/tmp/after" >"$root/tmp/diff"; then
  say "FAILED: the purge left the root changed (< before, > after):"
  sed 's/^/  | /' "$root/tmp/diff" | head -40 >&2
  status=1
fi
say "$([ $status = 0 ] && echo passed || echo failed) in $(( $(date +%s) - start )) s"
exit $status
