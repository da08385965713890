#!/usr/bin/env bash
# The bash completion of harvelin-cli, called as bash calls it.
#
#   completion_test.sh <completion script> <work folder>
set -euo pipefail
script=$1
work=$2
rm -rf "$work"
mkdir -p "$work/photos" "$work/out"
touch "$work/a.pac" "$work/B.PAC" "$work/notes.txt"
cd "$work"
# compopt only works inside a completion bash is running.
compopt() { :; }
source "$script"

failures=0
expect() {  # expect "<command line, cursor at the end>" <candidates...>
    local line=$1
    shift
    # bash breaks words at "=" as well as at blanks.
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _harvelin_cli
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$line' completes to '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}
expect "harvelin-cli " pack list restore --help --version
expect "harvelin-cli re" restore
expect "harvelin-cli pack --" --cipher --times --password --force --durable --no-durable --quiet
expect "harvelin-cli restore --d" --durable
expect "harvelin-cli pack --no" --no-durable
expect "harvelin-cli list --" --long
expect "harvelin-cli restore --over" --overwrite=ask --overwrite=all --overwrite=none
expect "harvelin-cli restore --overwrite=" ask all none
expect "harvelin-cli restore --overwrite=a" ask all
expect "harvelin-cli restore --overwrite=none a.pac " photos out
expect "harvelin-cli list " a.pac B.PAC photos out
expect "harvelin-cli restore --quiet " a.pac B.PAC photos out
expect "harvelin-cli restore a.pac " photos out
expect "harvelin-cli restore a.pac out " 
expect "harvelin-cli pack new.pac n" notes.txt
expect "harvelin-cli pack --cipher new.pac notes.txt " a.pac B.PAC notes.txt photos out
expect "harvelin-cli pack -- -x " a.pac B.PAC notes.txt photos out
[ "$failures" -eq 0 ] || exit 1
echo "completion: all cases complete as expected"
