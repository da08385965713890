#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands where.
#
#   install_test.sh <source folder> <build folder> <scratch prefix> <bindir> <private libdir> <datadir>
set -euo pipefail
source=$1
build=$2
prefix=$3
bindir=$4
libdir=$5
datadir=$6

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
[ -z "$(find "$prefix" -name 'libVorlix.so*' ! -path "$prefix/$libdir/*")" ] ||
    fail "libVorlix.so is also installed outside $libdir"
[ -f "$prefix/$datadir/harvelin/Harvelin.ico" ] || fail "Harvelin.ico is not in $datadir/harvelin"
[ ! -e "$prefix/$bindir/Harvelin.ico" ] || fail "Harvelin.ico is still installed beside the program"
[ ! -e "$prefix/$bindir/libVorlix.so" ] || fail "libVorlix.so is still installed beside the program"
[ -f "$prefix/$datadir/man/man1/harvelin.1.gz" ] || fail "harvelin(1) is not installed"
[ -f "$prefix/$datadir/man/man1/harvelin-cli.1.gz" ] || fail "harvelin-cli(1) is not installed"
[ -f "$prefix/$datadir/bash-completion/completions/harvelin-cli" ] ||
    fail "the bash completion is not installed"
# No run path of the build folder is left in the installed programs.
for f in "$bindir/harvelin" "$bindir/harvelin-cli" "$libdir/libVorlix.so"; do
    if readelf -d "$prefix/$f" | grep -Eq 'R(UN)?PATH'; then
        fail "$f carries a run path"
    fi
done

# The installed command line finds its private library by the path from its
# own folder, with no help from the loader's search.
work=$prefix/work
mkdir -p "$work/src"
echo "secret" >"$work/src/a.txt"
env -u LD_LIBRARY_PATH LD_DEBUG=files "$prefix/$bindir/harvelin-cli" pack --cipher --quiet \
    "$work/a.pac" "$work/src/a.txt" </dev/null 2>"$work/ld.log" ||
    fail "the installed harvelin-cli cannot encipher"
bound=$(sed -n 's/.*calling init: \(.*libVorlix\.so\)$/\1/p' "$work/ld.log" | head -n 1)
[ -n "$bound" ] && [ "$(realpath "$bound")" = "$(realpath "$prefix/$libdir/libVorlix.so")" ] ||
    fail "the cipher library bound was '$bound', not the installed one"
env -u LD_LIBRARY_PATH "$prefix/$bindir/harvelin-cli" restore --quiet "$work/a.pac" \
    "$work/out" </dev/null || fail "the installed harvelin-cli cannot restore"
cmp -s "$work/src/a.txt" "$work/out/a.txt" || fail "restored file differs"

# The launcher and the theme icons, made from the program's own icon.
desktop=$prefix/$datadir/applications/harvelin.desktop
desktop-file-validate "$desktop" || fail "harvelin.desktop is not valid"
grep -qx 'Exec=harvelin %F' "$desktop" || fail "harvelin.desktop does not open files"
for size in 16 32 48 64 128 256; do
    png=$prefix/$datadir/icons/hicolor/${size}x$size/apps/harvelin.png
    file "$png" | grep -q "PNG image data, $size x $size" || fail "no $size pixel theme icon"
done
for pair in 0:16 1:32; do
    differ=$(compare -metric AE "$source/app/Harvelin.ico[${pair%%:*}]" \
        "$prefix/$datadir/icons/hicolor/${pair##*:}x${pair##*:}/apps/harvelin.png" null: 2>&1) || true
    [ "$differ" = 0 ] || fail "the ${pair##*:} pixel theme icon is not the program's icon ($differ)"
done

# The .pac file type, as the desktop sees it through the scratch prefix.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_DATA_DIRS=$prefix/$datadir:/usr/share
unset XDG_CURRENT_DESKTOP
mkdir -p "$HOME"
update-mime-database "$prefix/$datadir/mime"
update-desktop-database "$prefix/$datadir/applications"
printf 'pack\0\0\0\0\1\1\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$work/magic.bin"
cp "$work/a.pac" "$work/archive.dat"
printf 'pack\1\0\0\0\1' >"$work/not-reserved.bin"
echo "plain text" >"$work/notes.txt"
expect_type() {  # expect_type <file> <type>
    local got
    got=$(xdg-mime query filetype "$1")
    echo "xdg-mime query filetype $(basename "$1"): $got"
    [ "$got" = "$2" ] || fail "$(basename "$1") is $got, not $2"
}
expect_type "$work/a.pac" application/x-harvelin-pac
expect_type "$work/archive.dat" application/x-harvelin-pac
expect_type "$work/magic.bin" application/x-harvelin-pac
got=$(xdg-mime query filetype "$work/not-reserved.bin")
[ "$got" != application/x-harvelin-pac ] || fail "a file without the four zero bytes is taken for an archive"
got=$(xdg-mime query filetype "$work/notes.txt")
[ "$got" = text/plain ] || fail "notes.txt is $got"
default=$(xdg-mime query default application/x-harvelin-pac)
echo "xdg-mime query default application/x-harvelin-pac: $default"
[ "$default" = harvelin.desktop ] || fail "the default for .pac is '$default'"

echo "install layout: all checks passed"
