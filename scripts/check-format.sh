#!/usr/bin/env bash
# Fails when a C or C++ source of the project does not follow .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format not installed: check skipped"; exit 0; }
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null || find common padstream portscout matsim padview tests bench -name '*.[ch]' -o -name '*.cpp')
[ ${#files[@]} -gt 0 ] || exit 0
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} files follow .clang-format"
