#!/usr/bin/env bash
# Every C++ source and header is as the checked-in .clang-format writes it.
#
#   format_test.sh <source folder>
set -euo pipefail
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find app bench cipher cli engine tests -name '*.cpp' -o -name '*.h')
fi
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no sources found"; exit 1; }
clang-format --dry-run --Werror "${files[@]}"
