#!/usr/bin/env bash
# Fails when a C or C++ source of the project does not follow .clang-format. Without clang-format
# the check is skipped, except under CI=true, where that is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  if [ "${CI:-}" = true ]; then
    echo "clang-format not installed: the format check cannot run (scripts/deps.sh test installs it)" >&2
    exit 1
  fi
  echo "clang-format not installed: check skipped"
  exit 0
fi
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null ||
  find . \( -path ./build -o -name node_modules -o -path ./.git \) -prune -o \
    \( -name '*.[ch]' -o -name '*.cpp' \) -print)
[ ${#files[@]} -gt 0 ] || exit 0
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} files follow .clang-format"
