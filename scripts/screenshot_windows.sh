#!/usr/bin/env bash
# Remakes docs/windows-pack.png, docs/windows-restore.png,
# docs/windows-question.png and docs/windows-box.png: the window test
# program's picture case shows Harvelin.exe's window under Wine on a virtual
# screen (Wine's own desktop, which draws the frames) with a few sample files,
# and each view is captured once it says it is ready.
#
#   scripts/screenshot_windows.sh [build folder] [dpi]   (default: build-win32 96)
#
# Another dpi than 96 writes the pictures to the build folder's shots-<dpi>/
# instead, for a look at how the window scales; the prefix is set back to 96
# afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-win32}
dpi=${2:-96}

cmake --build "$build" --target window_test harvelin-cli >/dev/null
prefix=$(sed -n 's/^HARVELIN_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")
export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d /tmp/harvelin-shots.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/samples/写真/秋"
head -c 2400 /dev/urandom >"$work/samples/報告書.txt"
head -c 815 /dev/urandom >"$work/samples/data.csv"
head -c 183204 /dev/urandom >"$work/samples/写真/春.jpg"
head -c 201733 /dev/urandom >"$work/samples/写真/夏.jpg"
head -c 96512 /dev/urandom >"$work/samples/写真/秋/紅葉.jpg"
winpath() {
    printf 'Z:%s\n' "$(realpath -m "$1")" | tr / '\\'
}
wine "$build/bin/harvelin-cli.exe" pack --cipher --quiet "$(winpath "$work/samples/写真.pac")" \
    "$(winpath "$work/samples/写真")" </dev/null

out=$root/docs
[ "$dpi" = 96 ] || out=$root/$build/shots-$dpi
mkdir -p "$out"
set_dpi() {
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    timeout 60 wineserver -w || true
}
set_dpi "$dpi"

cat >"$work/session.sh" <<SESSION
#!/usr/bin/env bash
set -euo pipefail
HARVELIN_SHOTS=\$(printf 'Z:%s' "$work" | tr / '\\\\') \\
    wine explorer /desktop=Harvelin,1024x768 "$build/tests/windows/window/window_test.exe" \\
    --gtest_filter=WindowShots.ShowsEachView >"$work/shots.log" 2>&1 &
pid=\$!
for view in pack box restore question; do
    for _ in \$(seq 600); do
        [ -f "$work/\$view.ready" ] && break
        sleep 0.1
    done
    [ -f "$work/\$view.ready" ] || { cat "$work/shots.log"; exit 1; }
    import -window root -crop "\$(tr -d '\\r\\n' <"$work/\$view.ready")" +repage "$out/windows-\$view.png"
    touch "$work/\$view.taken"
done
wait \$pid
SESSION
chmod +x "$work/session.sh"
status=0
timeout 120 wineserver -w || true
xvfb-run -a -s "-screen 0 1024x768x24" "$work/session.sh" || status=$?
set_dpi 96
grep -qF '[  PASSED  ] 1 test.' "$work/shots.log" || status=1
[ "$status" = 0 ] || { cat "$work/shots.log"; exit "$status"; }
if [ "$dpi" != 96 ]; then
    echo "Wrote $build/shots-$dpi/windows-{pack,box,restore,question}.png"
else
    echo "Wrote docs/windows-pack.png, docs/windows-box.png, docs/windows-restore.png and docs/windows-question.png"
fi
