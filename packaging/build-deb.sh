#!/usr/bin/env bash
# Builds the Debian packages (debhelper, debian/) from a copy of the source tree, so the tree
# stays clean, and checks them with lintian: no error, no warning (infos are overridden with
# their reasons in debian/*.lintian-overrides).
#
#   packaging/build-deb.sh OUT_DIR [dpkg-buildpackage options, e.g. -B for arch-only]
#
# The .deb files, .buildinfo and .changes land in OUT_DIR. MAT_USB_ID=vvvv:pppp sets the mat's
# USB id for its udev rule.
set -euo pipefail
out=${1:?usage: build-deb.sh OUT_DIR [dpkg-buildpackage options]}
shift
src=$(cd "$(dirname "$0")/.." && pwd)
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "build-deb: $tool is missing (scripts/deps.sh test installs it)" >&2; exit 1; }
done
# The maintainer is named once, in debian/control; the changelog's entries must be signed by the
# same person, or the packages would read as someone else's upload.
maintainer=$(sed -n 's/^Maintainer: //p' "$src/debian/control")
signed=$(cd "$src" && dpkg-parsechangelog -S Maintainer)
[ "$maintainer" = "$signed" ] || {
  echo "build-deb: debian/changelog is signed by $signed, debian/control names $maintainer" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/mattools"
# The tracked and new files as they are now, without build trees.
(cd "$src" && git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' |
  xargs -0 cp --parents -t "$work/mattools")
# Every binary package unless the options choose (-A, -B, --build=...).
what=(-b)
for o in "$@"; do case $o in -A | -B | --build=*) what=() ;; esac; done
(cd "$work/mattools" &&
  DEB_BUILD_OPTIONS="parallel=${MAT_DEB_JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage "${what[@]}" -us -uc "$@" >"$work/build.log" 2>&1) || {
  tail -40 "$work/build.log" >&2
  echo "build-deb: dpkg-buildpackage failed" >&2
  exit 1
}
changes=$(ls "$work"/*.changes)
cp "$work"/*.deb "$work"/*.buildinfo "$changes" "$out/"
# --fail-on warning: a warning or an error fails the build; -I and --pedantic show the rest.
lintian --pedantic -I --fail-on error,warning --tag-display-limit 0 "$out/$(basename "$changes")"
