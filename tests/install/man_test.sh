#!/usr/bin/env bash
# The man pages: no warning from man, and the same synopsis, options and exit
# statuses as the program's own --help.
#
#   man_test.sh <program> <man page> [README whose keyboard paragraph the page must cover]
set -euo pipefail
program=$1
page=$2
readme=${3:-}
name=$(basename "$program")
export LC_ALL=C.UTF-8 MANWIDTH=200

fail() {
    echo "FAIL ($name): $*"
    exit 1
}

warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot render $page"
[ -z "$warnings" ] || fail "man warns: $warnings"
rendered=$(man -l "$page" 2>/dev/null)
help=$("$program" --help)

# Lines of a section of the rendered page, without their indentation.
section() {
    printf '%s\n' "$rendered" | awk -v want="$1" '
        /^[A-Z][A-Z ]*$/ { inside = ($0 == want); next }
        inside && NF { sub(/^ +/, ""); print }'
}
help_synopsis=$(printf '%s\n' "$help" | awk '/^使い方:/ { inside = 1; next } inside && !NF { exit } inside { sub(/^ +/, ""); print }')
man_synopsis=$(section SYNOPSIS)
[ "$help_synopsis" = "$man_synopsis" ] ||
    fail "synopsis differs"$'\n'"--help:"$'\n'"$help_synopsis"$'\n'"man:"$'\n'"$man_synopsis"

options() { grep -oE -- '(^|[^a-z-])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | sort -u; }
help_options=$(printf '%s\n' "$help" | options)
man_options=$( (section SYNOPSIS; section OPTIONS) | options)
[ "$help_options" = "$man_options" ] ||
    fail "options differ"$'\n'"--help: $(echo $help_options)"$'\n'"man: $(echo $man_options)"

help_status=$(printf '%s\n' "$help" | grep '^終了コード:' | grep -oE '\b[0-9]+ ' | tr -d ' ' | sort)
man_status=$(section 'EXIT STATUS' | awk '$1 ~ /^[0-9]+$/ { print $1 }' | sort)
[ -n "$help_status" ] && [ "$help_status" = "$man_status" ] ||
    fail "exit statuses differ: --help $(echo $help_status), man $(echo $man_status)"
if [ -n "$readme" ]; then
    # The paragraph that opens "Everything works from the keyboard too."
    keys=$(awk '/^Everything works from the keyboard too\./ { inside = 1 } inside && !NF { exit }
        inside { print }' "$readme" | tr '\n' ' ' |
        grep -oE '(Ctrl\+Shift\+|Ctrl\+|Shift\+)[A-Z0-9]+|Menu key|Delete|Enter|Space' | sort -u)
    [ -n "$keys" ] || fail "no keys found in the README's keyboard paragraph"
    flat=$(printf '%s\n' "$rendered" | tr -s ' \n' '  ')
    for key in $(printf '%s\n' "$keys" | sed 's/ key$//'); do
        [[ "$flat" == *"$key"* ]] || fail "the README's key $key is not in the page"
    done
    echo "$name(1): names the README's keys: $(echo $keys)"
fi
echo "$name(1): no warnings; synopsis, options and exit statuses as --help gives them"
