#!/usr/bin/env bash
# Remakes docs/screenshot-pack.png, docs/screenshot-running.png,
# docs/screenshot-restore.png and docs/screenshot-open.png: starts the built
# harvelin on a virtual X screen from a copy of its program folder, makes its
# window larger and drops a few sample files on the pack list (real drag and
# drop from a small drag source, moved with xdotool); starts a pack of a large
# file on a slow disk (a preloaded pacer) and captures it running; restores a
# sample archive as the file manager's "ここに復元" does and captures the result
# box over the window; then starts it as `harvelin 写真.pac` and captures the
# archive it opened. The window keeps its larger size from start to start.
#
#   scripts/screenshot.sh [build folder]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}

cmake -S . -B "$build" -G Ninja -DHARVELIN_BUILD_APP=ON -DHARVELIN_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target harvelin harvelin-cli drag_source wm_close slow_io >/dev/null
bin=$root/$build/bin
tools=$bin

work=$(mktemp -d /tmp/harvelin-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/program" "$work/samples/写真/秋" "$work/home" "$work/動画"
cp "$bin/harvelin" "$bin/libVorlix.so" "$bin/Harvelin.ico" "$work/program/"
head -c 2400 /dev/urandom >"$work/samples/報告書.txt"
head -c 815 /dev/urandom >"$work/samples/data.csv"
head -c 183204 /dev/urandom >"$work/samples/写真/春.jpg"
head -c 201733 /dev/urandom >"$work/samples/写真/夏.jpg"
head -c 96512 /dev/urandom >"$work/samples/写真/秋/紅葉.jpg"
(cd "$work/samples" && "$bin/harvelin-cli" pack --cipher --quiet "$work/写真.pac" 写真 報告書.txt data.csv </dev/null)
truncate -s 768M "$work/動画/旅行.mp4"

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
start() {  # start <harvelin's arguments>... : sets pid, wid, and X, Y of the window
    "$work/program/harvelin" "\$@" >>"$work/harvelin.log" 2>&1 &
    pid=\$!
    wid=\$(timeout 30 xdotool search --sync --onlyvisible --name '^Harvelin( - .+)?\$' | head -n 1)
    sleep 1
    eval "\$(xdotool getwindowgeometry --shell \$wid)"
}
# The window and the boxes over it, as the screen shows them.
shoot() { import -window root -crop "\${WIDTH}x\${HEIGHT}+\${X}+\${Y}" +repage "\$1"; }
start
xdotool windowsize \$wid 560 440
sleep 0.5
eval "\$(xdotool getwindowgeometry --shell \$wid)"
drag \$((X + 150)) \$((Y + 120)) "$work/samples/報告書.txt" "$work/samples/写真" "$work/samples/data.csv"
shoot "$root/docs/screenshot-pack.png"
"$tools/wm_close" \$wid
wait \$pid

# A pack of 768 MiB at 32 MiB/s, named beside the file; Alt+P is 結合.
SLOW_IO_BYTES_PER_SECOND=\$((32 << 20)) LD_PRELOAD="$tools/libslow_io.so" start --pack "$work/動画/旅行.mp4"
xdotool mousemove \$((X + 150)) \$((Y + 120)) click 1 key alt+p
sleep 4
shoot "$root/docs/screenshot-running.png"
xdotool key Escape   # 処理を中止しますか？
sleep 0.5
xdotool key Return   # はい
sleep 1
xdotool key Return   # 処理を中止しました。
sleep 0.5
"$tools/wm_close" \$wid
wait \$pid

start --restore-here "$work/写真.pac"
sleep 1
shoot "$root/docs/screenshot-restore.png"
kill \$pid
wait \$pid 2>/dev/null || true

start "$work/写真.pac"
shoot "$root/docs/screenshot-open.png"
"$tools/wm_close" \$wid
wait \$pid
SESSION
chmod +x "$work/session.sh"
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 800x600x24" "$work/session.sh"
echo "Wrote docs/screenshot-pack.png, docs/screenshot-running.png, docs/screenshot-restore.png and docs/screenshot-open.png"
