#!/usr/bin/env bash
# The platform's public headers speak the engine's terms only: they include
# the C++ library and one another, name no type of one system, and nothing
# above the platform reaches its implementation's private headers.
#
#   platform_face_test.sh <source folder>
set -uo pipefail
cd "$1"
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

shopt -s nullglob
face=(engine/platform/*.h)
[ ${#face[@]} -gt 0 ] || fail "no public platform headers found"
for header in "${face[@]}"; do
    while IFS= read -r line; do
        case "$line" in
            '#include <'*'>')
                name=${line#'#include <'}
                name=${name%'>'}
                [[ "$name" =~ ^[a-z_]+$ ]] || fail "$header includes a system header: $line"
                ;;
            '#include "'*'"')
                name=${line#'#include "'}
                name=${name%'"'}
                [ -f "engine/platform/$name" ] && [[ "$name" != */* ]] ||
                    fail "$header includes what is not a public platform header: $line"
                ;;
        esac
    done < <(grep -E '^#include' "$header")
    # Code only: comments may say how the system does a thing.
    if sed -e 's://.*$::' "$header" |
        grep -nE '\b(mode_t|off_t|ssize_t|uid_t|gid_t|pid_t|DIR|dirent|timespec|statx?|HANDLE|DWORD)\b|\bint fd\b|\bfd\(\)'; then
        fail "$header names a type or a descriptor of one system"
    fi
done

# The engine above the platform, the window, the command line and the
# benchmark include the public headers only: the POSIX and the Win32
# implementations' headers are theirs.
while IFS= read -r hit; do
    fail "a private platform header included above the platform: $hit"
done < <(grep -rnE '#include "(platform/)?(posix/|win32/|sys_calls\.h|inside\.h|stand_ins\.h|win32\.h)' \
    --include='*.cpp' --include='*.h' engine app cli bench | grep -v '^engine/platform/')
exit $status
