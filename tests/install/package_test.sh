#!/usr/bin/env bash
# The Debian package: built by CPack, its dependencies taken from the linked
# libraries and what the window needs beside them, no lintian error or warning
# but the one explained below, then installed into a scratch root with its own
# dpkg database (never this machine's), run from there, removed and purged.
#
#   package_test.sh <build folder> <work folder> <version text of --version>
set -euo pipefail
build=$1
work=$2
version_text=$3

fail() {
    echo "FAIL: $*"
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" ||
    { cat "$work/cpack.log"; fail "cpack did not build the package"; }
debs=("$work"/out/harvelin_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single harvelin .deb was made"
deb=${debs[0]}
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    [[ ", $depends," == *", $lib "* ]] || fail "Depends does not name $lib"
done
# Without the X11 plugin the window cannot start; without Qt's Japanese texts
# the standard buttons read in English; without a Japanese font every label
# is boxes.
for need in "qt6-qpa-plugins" "qt6-translations-l10n" \
    "fonts-ipafont-gothic | fonts-noto-cjk | fonts-vlgothic"; do
    [[ ", $depends," == *", $need,"* ]] || fail "Depends does not name $need"
done
[ "$(dpkg-deb -f "$deb" Suggests)" = python3-nautilus ] ||
    fail "Suggests does not name python3-nautilus, which GNOME Files' extension needs"
# No maintainer script: there is nothing to run, and a postrm alone keeps a
# removed package in the "rc" state.
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm config triggers; do
    [ ! -e "$work/control/$script" ] || fail "the package carries a $script"
done

# lintian: no error and no warning. libVorlix.so calls no library function at
# all, so it names none it needs, which lintian takes for a library that lost
# its dependencies; a needless libc entry would only hide that.
echo "lintian:"
lintian_out=$(lintian --fail-on error,warning \
    --suppress-tags shared-library-lacks-prerequisites "$deb" 2>&1) && lintian_rc=0 || lintian_rc=$?
printf '%s\n' "$lintian_out" | grep -v 'running with root privileges' || true
[ "$lintian_rc" -eq 0 ] || fail "lintian reports an error or a warning"

# A scratch root with an empty dpkg database. The package has no maintainer
# script, so nothing runs outside a chroot there.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg_root=(dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-not-root)
# The libraries it depends on are this machine's, not the scratch root's.
"${dpkg_root[@]}" --force-depends -i "$deb" >"$work/dpkg-install.log" 2>&1 ||
    { cat "$work/dpkg-install.log"; fail "dpkg cannot install the package"; }
status=$("${dpkg_root[@]}" -s harvelin | sed -n 's/^Status: //p')
[ "$status" = "install ok installed" ] || fail "the package's status is '$status'"

# The installed programs run; the private library is found by its path from
# the program, outside the loader's search.
libdir=$(dirname "$(find "$root/usr/lib" -name libVorlix.so | head -n 1)")
[ -n "$libdir" ] || fail "libVorlix.so is not in the package's usr/lib"
[ "$(basename "$libdir")" = harvelin ] || fail "libVorlix.so is not in a private folder: $libdir"
unset LD_LIBRARY_PATH
version=$("$root/usr/bin/harvelin-cli" --version)
echo "harvelin-cli --version: $version"
[ "$version" = "$version_text" ] || fail "harvelin-cli --version gives '$version'"
[ "$("$root/usr/bin/harvelin" --version)" = "$version_text" ] || fail "harvelin does not run"
if ldd "$root/usr/bin/harvelin" | grep -q 'not found'; then
    fail "harvelin needs a library the package does not depend on"
fi
mkdir -p "$work/src"
echo "secret" >"$work/src/a.txt"
LD_DEBUG=files "$root/usr/bin/harvelin-cli" pack --cipher --quiet "$work/a.pac" "$work/src/a.txt" \
    </dev/null 2>"$work/ld.log" || fail "the installed harvelin-cli cannot encipher"
bound=$(sed -n 's/.*calling init: \(.*libVorlix\.so\)$/\1/p' "$work/ld.log" | head -n 1)
[ -n "$bound" ] && [ "$(realpath "$bound")" = "$(realpath "$libdir/libVorlix.so")" ] ||
    fail "the cipher library was not the package's own: '$bound'"
"$root/usr/bin/harvelin-cli" restore --quiet "$work/a.pac" "$work/out-files" </dev/null ||
    fail "the installed harvelin-cli cannot restore"
cmp -s "$work/src/a.txt" "$work/out-files/a.txt" || fail "the restored file differs"
for f in share/doc/harvelin/copyright share/doc/harvelin/changelog.gz share/man/man1/harvelin.1.gz \
    share/applications/harvelin.desktop share/mime/packages/harvelin.xml \
    share/kio/servicemenus/harvelin-pack.desktop share/kio/servicemenus/harvelin-restore.desktop \
    share/nemo/actions/harvelin-pack.nemo_action share/nemo/actions/harvelin-restore-here.nemo_action \
    share/nemo/actions/harvelin-restore.nemo_action share/Thunar/sendto/harvelin-pack.desktop \
    share/Thunar/sendto/harvelin-restore-here.desktop share/Thunar/sendto/harvelin-restore.desktop \
    share/nautilus-python/extensions/harvelin.py; do
    [ -f "$root/usr/$f" ] || fail "/usr/$f is not installed"
done

# Installed, the program reads no Setting.ini beside itself, even as root,
# who may write there: a DefaultKey in usr/bin is not the key an empty
# password packs with, so the archive restores once that file is gone.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
printf '[Cipher]\r\nDefaultKey=Beside\r\n' >"$root/usr/bin/Setting.ini"
"$root/usr/bin/harvelin-cli" pack --cipher --quiet "$work/b.pac" "$work/src/a.txt" </dev/null ||
    fail "the installed harvelin-cli cannot encipher"
rm "$root/usr/bin/Setting.ini"
"$root/usr/bin/harvelin-cli" restore --quiet "$work/b.pac" "$work/out-key" </dev/null ||
    fail "the installed harvelin-cli took its DefaultKey from usr/bin/Setting.ini"

# Removed, it leaves no "rc" state and nothing behind; a purge then has
# nothing left to do.
"${dpkg_root[@]}" --remove harvelin >"$work/dpkg-remove.log" 2>&1 ||
    { cat "$work/dpkg-remove.log"; fail "dpkg cannot remove the package"; }
state=$("${dpkg_root[@]}" -l harvelin 2>/dev/null | awk '$2 == "harvelin" { print $1 }') || true
[ -z "$state" ] || [ "$state" = un ] || fail "after a remove the package's state is '$state'"
"${dpkg_root[@]}" --purge harvelin >"$work/dpkg-purge.log" 2>&1 ||
    { cat "$work/dpkg-purge.log"; fail "dpkg cannot purge the package"; }
left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o ! -type d -print)
[ -z "$left" ] || fail "the removal left files behind:"$'\n'"$left"
[ ! -e "$root/usr/bin" ] || fail "the removal left usr/bin behind"
echo "package: built, lintian clean, installed, run, removed and purged in a scratch root"
