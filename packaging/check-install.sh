#!/usr/bin/env bash
# Installs a build tree into a staging prefix and checks what a board gets: every program, their
# man pages, matd's unit (accepted by systemd-analyze where systemd is installed) and the
# udev rule. Usage: packaging/check-install.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
status=0
for f in bin/padstream bin/portscout bin/matsim bin/matd share/man/man1/padstream.1 \
         share/man/man1/portscout.1 share/man/man1/matsim.1 share/man/man8/matd.8 \
         lib/systemd/system/matd.service lib/udev/rules.d/70-saddle-mat.rules; do
  [ -e "$stage/usr/$f" ] || { echo "not installed: $f" >&2; status=1; }
done
if [ -x "$stage/usr/bin/padview" ] && [ ! -e "$stage/usr/share/man/man1/padview.1" ]; then
  echo "not installed: share/man/man1/padview.1" >&2; status=1
fi
unit=$stage/usr/lib/systemd/system/matd.service
grep -q "^ExecStart=$stage/usr/bin/matd " "$unit" || { echo "the unit names another matd" >&2; status=1; }
"$stage/usr/bin/matd" --help >/dev/null || { echo "the installed matd does not run" >&2; status=1; }
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify --man=no "$unit" || status=1
else
  echo "systemd-analyze not installed: the unit is not verified" >&2
fi
exit $status
