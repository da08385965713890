#!/usr/bin/env bash
# Remakes docs/screenshot-pack.png, docs/screenshot-restore.png and
# docs/screenshot-open.png: starts the built harvelin on a virtual X screen
# from a copy of its program folder, drops a few sample files on the pack list
# and a sample archive on the contents list (real drag and drop from a small
# drag source, moved with xdotool), and captures the window on each tab; then
# starts it again as `harvelin 写真.pac` and captures the archive it opened.
#
#   scripts/screenshot.sh [build folder]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}

cmake -S . -B "$build" -G Ninja -DHARVELIN_BUILD_APP=ON -DHARVELIN_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target harvelin harvelin-cli drag_source wm_close >/dev/null
bin=$root/$build/bin
tools=$bin

work=$(mktemp -d /tmp/harvelin-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/program" "$work/samples/写真/秋" "$work/home"
cp "$bin/harvelin" "$bin/libVorlix.so" "$bin/Harvelin.ico" "$work/program/"
head -c 2400 /dev/urandom >"$work/samples/報告書.txt"
head -c 815 /dev/urandom >"$work/samples/data.csv"
head -c 183204 /dev/urandom >"$work/samples/写真/春.jpg"
head -c 201733 /dev/urandom >"$work/samples/写真/夏.jpg"
head -c 96512 /dev/urandom >"$work/samples/写真/秋/紅葉.jpg"
(cd "$work/samples" && "$bin/harvelin-cli" pack --cipher --quiet "$work/写真.pac" 写真 報告書.txt data.csv </dev/null)

cat >"$work/session.sh" <<SESSION
#!/usr/bin/env bash
set -euo pipefail
export HOME=/home/user
drag() {  # drag <x> <y> <files>... : from a drag source onto the window at (x, y)
    local x=\$1 y=\$2
    shift 2
    "$tools/drag_source" 560 400 "\$@" &
    local src=\$!
    timeout 20 xdotool search --sync --name '^drag source\$' >/dev/null
    sleep 0.5
    xdotool mousemove 600 420 mousedown 1
    for step in 1 2 3 4 5; do
        xdotool mousemove \$((600 - (600 - x) * step / 5)) \$((420 - (420 - y) * step / 5))
        sleep 0.2
    done
    xdotool mouseup 1
    sleep 0.8
    kill \$src
    wait \$src 2>/dev/null || true
}
"$work/program/harvelin" >"$work/harvelin.log" 2>&1 &
pid=\$!
wid=\$(timeout 30 xdotool search --sync --name '^Harvelin\$' | head -n 1)
sleep 1
eval "\$(xdotool getwindowgeometry --shell \$wid)"   # X, Y of the window
drag \$((X + 150)) \$((Y + 120)) "$work/samples/報告書.txt" "$work/samples/写真" "$work/samples/data.csv"
import -window \$wid "$root/docs/screenshot-pack.png"
xdotool mousemove \$((X + 72)) \$((Y + 12)) click 1   # the tab "復元"
sleep 0.5
drag \$((X + 150)) \$((Y + 120)) "$work/写真.pac"
import -window \$wid "$root/docs/screenshot-restore.png"
"$tools/wm_close" \$wid
wait \$pid
"$work/program/harvelin" "$work/写真.pac" >>"$work/harvelin.log" 2>&1 &
pid=\$!
wid=\$(timeout 30 xdotool search --sync --name '^Harvelin( - .+)?\$' | head -n 1)
sleep 1
import -window \$wid "$root/docs/screenshot-open.png"
"$tools/wm_close" \$wid
wait \$pid
SESSION
chmod +x "$work/session.sh"
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 800x600x24" "$work/session.sh"
echo "Wrote docs/screenshot-pack.png, docs/screenshot-restore.png and docs/screenshot-open.png"
