#!/usr/bin/env bash
# The Debian package: built by CPack, its dependencies taken from the linked
# libraries, no lintian error, then installed into a scratch root with its own
# dpkg database (never this machine's), run from there, and removed.
#
#   package_test.sh <build folder> <work folder>
set -euo pipefail
build=$1
work=$2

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

# lintian refuses nothing as an error; its whole output is shown.
echo "lintian:"
lintian_out=$(lintian --fail-on error "$deb" 2>&1) && lintian_rc=0 || lintian_rc=$?
printf '%s\n' "$lintian_out" | grep -v 'running with root privileges' || true
[ "$lintian_rc" -eq 0 ] || fail "lintian reports an error"

# A scratch root with an empty dpkg database. Maintainer scripts run outside a
# chroot there, so they must not touch this machine: the package's only do nothing.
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

# The installed programs run; the library is found where the loader would find
# it under /usr/lib on a real install.
libdir=$(dirname "$(find "$root/usr/lib" -name libVorlix.so | head -n 1)")
[ -n "$libdir" ] || fail "libVorlix.so is not in the package's usr/lib"
export LD_LIBRARY_PATH=$libdir
version=$("$root/usr/bin/harvelin-cli" --version)
echo "harvelin-cli --version: $version"
[ "$version" = "Harvelin Ver0.22" ] || fail "harvelin-cli --version gives '$version'"
[ "$("$root/usr/bin/harvelin" --version)" = "Harvelin Ver0.22" ] || fail "harvelin does not run"
if ldd "$root/usr/bin/harvelin" | grep -q 'not found'; then
    fail "harvelin needs a library the package does not depend on"
fi
mkdir -p "$work/src"
echo "secret" >"$work/src/a.txt"
LD_DEBUG=files "$root/usr/bin/harvelin-cli" pack --cipher --quiet "$work/a.pac" "$work/src/a.txt" \
    </dev/null 2>"$work/ld.log" || fail "the installed harvelin-cli cannot encipher"
grep -q "calling init: $libdir/libVorlix.so" "$work/ld.log" ||
    fail "the cipher library was not the package's own"
"$root/usr/bin/harvelin-cli" restore --quiet "$work/a.pac" "$work/out-files" </dev/null ||
    fail "the installed harvelin-cli cannot restore"
cmp -s "$work/src/a.txt" "$work/out-files/a.txt" || fail "the restored file differs"
for f in share/doc/harvelin/copyright share/doc/harvelin/changelog.gz share/man/man1/harvelin.1.gz \
    share/applications/harvelin.desktop share/mime/packages/harvelin.xml; do
    [ -f "$root/usr/$f" ] || fail "/usr/$f is not installed"
done

# Removed, it leaves nothing behind.
"${dpkg_root[@]}" --purge harvelin >"$work/dpkg-purge.log" 2>&1 ||
    { cat "$work/dpkg-purge.log"; fail "dpkg cannot remove the package"; }
left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o ! -type d -print)
[ -z "$left" ] || fail "the removal left files behind:"$'\n'"$left"
[ ! -e "$root/usr/bin" ] || fail "the removal left usr/bin behind"
echo "package: built, lintian clean of errors, installed, run and removed in a scratch root"
