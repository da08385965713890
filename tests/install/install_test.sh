#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands where.
#
#   install_test.sh <build folder> <scratch prefix> <bindir> <libdir> <datadir>
set -euo pipefail
build=$1
prefix=$2
bindir=$3
libdir=$4
datadir=$5

fail() {
    echo "FAIL: $*"
    exit 1
}

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in "$bindir/harvelin" "$bindir/harvelin-cli"; do
    [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
done
[ -f "$prefix/$libdir/libVorlix.so" ] || fail "libVorlix.so is not in $libdir"
[ -f "$prefix/$datadir/harvelin/Harvelin.ico" ] || fail "Harvelin.ico is not in $datadir/harvelin"
[ ! -e "$prefix/$bindir/Harvelin.ico" ] || fail "Harvelin.ico is still installed beside the program"
[ ! -e "$prefix/$bindir/libVorlix.so" ] || fail "libVorlix.so is still installed beside the program"
# No run path of the build folder is left in the installed programs.
for f in "$bindir/harvelin" "$bindir/harvelin-cli" "$libdir/libVorlix.so"; do
    if readelf -d "$prefix/$f" | grep -Eq 'R(UN)?PATH'; then
        fail "$f carries a run path"
    fi
done

# The installed command line finds the installed library through the loader's
# search path, as ldconfig or the package's place gives it.
work=$prefix/work
mkdir -p "$work/src"
echo "secret" >"$work/src/a.txt"
LD_LIBRARY_PATH=$prefix/$libdir "$prefix/$bindir/harvelin-cli" pack --cipher --quiet \
    "$work/a.pac" "$work/src/a.txt" </dev/null || fail "the installed harvelin-cli cannot encipher"
LD_LIBRARY_PATH=$prefix/$libdir "$prefix/$bindir/harvelin-cli" restore --quiet "$work/a.pac" \
    "$work/out" </dev/null || fail "the installed harvelin-cli cannot restore"
cmp -s "$work/src/a.txt" "$work/out/a.txt" || fail "restored file differs"

echo "install layout: all checks passed"
