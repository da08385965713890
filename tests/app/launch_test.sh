#!/usr/bin/env bash
# Starts the built harvelin on a virtual X screen from a copy of its program
# folder, waits for its window, takes a screenshot, reads its controls over
# AT-SPI as a screen reader does (every one a user works with has a name),
# makes it larger, closes it the way a window manager does, and checks the
# Setting.ini it leaves behind; started again, the window has the size it was
# left with.
#
#   launch_test.sh <folder of harvelin> <wm_close> <work folder>
set -euo pipefail
bin=$1
wm_close=$2
work=$3
atspi=$(dirname "$0")/atspi.py

rm -rf "$work"
mkdir -p "$work/program"
cp "$bin/harvelin" "$bin/libVorlix.so" "$bin/Harvelin.ico" "$work/program/"

cat >"$work/session.sh" <<SESSION
#!/usr/bin/env bash
set -euo pipefail
# Harvelin finds the accessibility bus at its start.
"$atspi" start
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$work/program/harvelin" >"$work/harvelin.log" 2>&1 &
pid=\$!
wid=\$(timeout 30 xdotool search --sync --name '^Harvelin\$' | head -n 1)
[ -n "\$wid" ] || { echo "no Harvelin window appeared"; kill \$pid; exit 1; }
sleep 1
import -window root "$work/screen.png"
"$atspi" texts >"$work/accessibles"
"$atspi" nameless harvelin >"$work/nameless"
# The design's size is the smallest the window manager is to allow; larger is taken.
xprop -id "\$wid" WM_NORMAL_HINTS | sed -n 's/.*program specified minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p' >"$work/smallest"
xdotool windowsize "\$wid" 600 500
sleep 0.5
import -window root "$work/resized.png"
"$wm_close" "\$wid"
for _ in \$(seq 100); do
    kill -0 \$pid 2>/dev/null || break
    sleep 0.1
done
if kill -0 \$pid 2>/dev/null; then
    echo "harvelin did not end after the close request"
    kill \$pid
    exit 1
fi
wait \$pid

# Again: the size it was left with.
"$work/program/harvelin" >>"$work/harvelin.log" 2>&1 &
pid=\$!
wid=\$(timeout 30 xdotool search --sync --name '^Harvelin\$' | head -n 1)
[ -n "\$wid" ] || { echo "no Harvelin window appeared the second time"; kill \$pid; exit 1; }
sleep 1
eval "\$(xdotool getwindowgeometry --shell "\$wid")"
echo "\$WIDTH \$HEIGHT" >"$work/again"
"$wm_close" "\$wid"
for _ in \$(seq 100); do
    kill -0 \$pid 2>/dev/null || break
    sleep 0.1
done
kill -0 \$pid 2>/dev/null && { echo "harvelin did not end the second time"; kill \$pid; exit 1; }
wait \$pid
SESSION
chmod +x "$work/session.sh"

unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 800x600x24" dbus-run-session "$work/session.sh"

[ -s "$work/screen.png" ] || { echo "no screenshot"; exit 1; }
grep -q $'\ttree\t結合するファイル$' "$work/accessibles" ||
    { echo "no pack list in the accessibility tree:"; cat "$work/accessibles"; exit 1; }
[ ! -s "$work/nameless" ] || { echo "controls without a name:"; cat "$work/nameless"; exit 1; }
[ "$(cat "$work/smallest")" = "377 388" ] ||
    { echo "the smallest size asked of the window manager: $(cat "$work/smallest")"; exit 1; }
[ "$(cat "$work/again")" = "600 500" ] ||
    { echo "started again at $(cat "$work/again"), not 600 500"; exit 1; }
expected=$'[Option]\nTopMost=0\n[Pack]\nCrypt=0\nTime & Attr=0'
# The design's keys, then the window's own section.
actual=$(tr -d '\r' <"$work/program/Setting.ini" | sed '/^\[Window\]$/,$d')
window=$(tr -d '\r' <"$work/program/Setting.ini" | sed -n '/^\[Window\]$/,$p' | grep -E '^(Width|Height|Maximized)=')
[ "$window" = $'Width=600\nHeight=500\nMaximized=0' ] ||
    { echo "the [Window] section holds:"; printf '%s\n' "$window"; exit 1; }
if [ "$actual" != "$expected" ]; then
    echo "Setting.ini holds:"
    printf '%s\n' "$actual"
    exit 1
fi
echo "harvelin started, was shown, resized, closed and left the expected Setting.ini; started again at its size"
