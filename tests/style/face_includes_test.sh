#!/usr/bin/env bash
# The window and the command line include no engine header but those that
# face_headers.txt lists.
#
#   face_includes_test.sh <source folder>
set -euo pipefail
cd "$1"
allowed=tests/style/face_headers.txt
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files 'app/*.cpp' 'app/*.h' 'cli/*.cpp' 'cli/*.h')
else
    mapfile -t files < <(find app cli -name '*.cpp' -o -name '*.h')
fi
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no sources found"; exit 1; }
status=0
for file in "${files[@]}"; do
    while IFS= read -r header; do
        # A header of the face's own folder is its own business.
        [ -f "$(dirname "$file")/$header" ] && continue
        [ -f "engine/$header" ] || continue
        if ! grep -qxF "$header" "$allowed"; then
            echo "FAIL: $file includes \"$header\", which $allowed does not list"
            status=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done
exit $status
