#!/usr/bin/env bash
# A long pack in the real program on a virtual X screen: a 1 GiB file on a
# slow disk (a preloaded pacer, 32 MiB/s). While it runs, another window is
# laid over harvelin's and taken away again, and a screenshot must show
# harvelin's own image there, repainted; the run's panel, read twice over
# AT-SPI as a screen reader reads it, names the file and shows the bytes and
# the time left moving; the window manager's close request must ask
# "処理を中止しますか？", and いいえ must let the run go on; a click on 中止 must
# ask the same, and はい must stop the run with the old archive byte for byte
# as it was, nothing left beside it; another close request ends the program
# with the settings written.
#
#   cancel_launch_test.sh <folder of harvelin> <wm_close> <slow_io.so> <work folder>
set -euo pipefail
bin=$1
wm_close=$2
slow_io=$3
work=$4
atspi=$(dirname "$0")/atspi.py

rm -rf "$work"
mkdir -p "$work/program" "$work/src" "$work/out"
cp "$bin/harvelin" "$bin/libVorlix.so" "$bin/Harvelin.ico" "$work/program/"
truncate -s 1G "$work/src/big.bin"
head -c 65536 /dev/urandom >"$work/out/arc.pac"
old_sum=$(sha256sum <"$work/out/arc.pac")

cat >"$work/session.sh" <<SESSION
#!/usr/bin/env bash
set -euo pipefail
fail() { echo "\$*"; kill \$pid 2>/dev/null || true; exit 1; }
windows() { xdotool search --onlyvisible --name '^Harvelin\$' 2>/dev/null | wc -l; }
# The file tells whether harvelin holds a file open in out/: its archive-to-be.
writing() {
    for fd in /proc/\$pid/fd/*; do
        case \$(readlink "\$fd" 2>/dev/null) in "$work/out/"*) return 0 ;; esac
    done
    return 1
}

# The panel's lines: the file, the bytes, the time left.
panel() { "$atspi" texts | awk -F '\t' '\$2 == "label" && (\$3 == "big.bin" || \$3 ~ / GB \\(/ || \$3 ~ /^残り /) { print \$3 }'; }
# A click at the centre of the showing button named \$1, as a user's.
click() {
    local at
    at=\$("$atspi" where "\$1") || fail "no button \$1 to click"
    xdotool mousemove \$at click 1
}

# Harvelin finds the accessibility bus at its start.
"$atspi" start
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
SLOW_IO_BYTES_PER_SECOND=\$((32 << 20)) LD_PRELOAD="$slow_io" "$work/program/harvelin" "$work/src/big.bin" >"$work/harvelin.log" 2>&1 &
pid=\$!
wid=\$(timeout 30 xdotool search --sync --onlyvisible --name '^Harvelin\$' | head -n 1)
[ -n "\$wid" ] || fail "no Harvelin window appeared"
sleep 1
eval "\$(xdotool getwindowgeometry --shell "\$wid")"
echo "\$X \$Y \$WIDTH \$HEIGHT" >"$work/geometry"

# The archive name, typed into its box; then 結合, and はい to replace the old archive.
xdotool mousemove \$((X + 136)) \$((Y + 345)) click 1
xdotool key ctrl+a  # over the name suggested beside the files
sleep 0.3
xdotool type --delay 5 "$work/out/arc.pac"
xdotool mousemove \$((X + 336)) \$((Y + 348)) click 1
for _ in \$(seq 50); do [ "\$(windows)" -ge 2 ] && break; sleep 0.1; done
[ "\$(windows)" -ge 2 ] || fail "no question about the existing archive"
xdotool key Return
for _ in \$(seq 100); do writing && break; sleep 0.1; done
writing || fail "the pack did not start"
sleep 2.5
import -window root "$work/running.png"
first=\$(date +%s%N)
panel >"$work/panel1.txt"

# Another window over harvelin's, then gone: what shows there must be harvelin's repaint.
xlogo -bg '#ff00ff' -fg '#ff00ff' -geometry "\${WIDTH}x\${HEIGHT}+\${X}+\${Y}" &
cover=\$!
sleep 1
import -window root "$work/covered.png"
kill \$cover
wait \$cover 2>/dev/null || true
sleep 1
import -window root "$work/uncovered.png"
writing || fail "the pack ended before the close request"

"$wm_close" "\$wid"
for _ in \$(seq 50); do [ "\$(windows)" -ge 2 ] && break; sleep 0.1; done
[ "\$(windows)" -ge 2 ] || fail "the close request asked nothing"
kill -0 \$pid 2>/dev/null || fail "harvelin ended at the close request"
sleep 0.5
import -window root "$work/question.png"
# いいえ (Escape): the run goes on.
xdotool key Escape
for _ in \$(seq 50); do [ "\$(windows)" -eq 1 ] && break; sleep 0.1; done
[ "\$(windows)" -eq 1 ] || fail "the question stayed after いいえ"
sleep 1
writing || fail "the pack ended after いいえ"

# The panel again, six seconds after the first look: more than a step of the time left.
while [ \$((\$(date +%s%N) - first) ) -lt 6000000000 ]; do sleep 0.1; done
panel >"$work/panel2.txt"
import -window root "$work/running2.png"
writing || fail "the pack ended before 中止"
click 中止
for _ in \$(seq 50); do [ "\$(windows)" -ge 2 ] && break; sleep 0.1; done
[ "\$(windows)" -ge 2 ] || fail "中止 asked nothing"
xdotool key Return
for _ in \$(seq 100); do writing || break; sleep 0.1; done
sleep 0.5
import -window root "$work/stopped.png"
xdotool key Return
sleep 0.5
"$wm_close" "\$wid"
for _ in \$(seq 100); do
    kill -0 \$pid 2>/dev/null || break
    sleep 0.1
done
kill -0 \$pid 2>/dev/null && fail "harvelin did not end after the stop"
wait \$pid
SESSION
chmod +x "$work/session.sh"

unset QT_QPA_PLATFORM
# No backing store: a covered part comes back only by the program's own repaint.
xvfb-run -a -s "-screen 0 800x600x24 -bs" dbus-run-session "$work/session.sh"

read -r x y w h <"$work/geometry"
magenta() {
    convert "$1" -crop "${w}x${h}+${x}+${y}" +repage -fill black +opaque '#ff00ff' \
        -fill white -opaque '#ff00ff' -format '%[fx:round(mean*w*h)]' info:
}
[ "$(magenta "$work/covered.png")" -gt $((w * h / 2)) ] ||
    { echo "the covering window did not show"; exit 1; }
left=$(magenta "$work/uncovered.png")
[ "$left" -eq 0 ] || { echo "$left pixels of the covering window stayed: no repaint"; exit 1; }
# harvelin's own image: its grey face and the text and frames on it.
colours=$(convert "$work/uncovered.png" -crop "${w}x${h}+${x}+${y}" +repage -unique-colors \
    -format '%w' info:)
[ "$colours" -gt 8 ] || { echo "only $colours colours where the window is"; exit 1; }

# Each look names the file, and the bytes and the time left moved between them.
for n in 1 2; do
    [ "$(wc -l <"$work/panel$n.txt")" -eq 3 ] && [ "$(head -n 1 "$work/panel$n.txt")" = big.bin ] ||
        { echo "the panel's lines at look $n:"; cat "$work/panel$n.txt"; exit 1; }
done
for line in 2 3; do
    [ "$(sed -n ${line}p "$work/panel1.txt")" != "$(sed -n ${line}p "$work/panel2.txt")" ] ||
        { echo "line $line of the panel did not move:"; cat "$work/panel1.txt"; exit 1; }
done
grep -q '^残り 約' "$work/panel2.txt" || { echo "no time left:"; cat "$work/panel2.txt"; exit 1; }
echo "the panel, twice:"
paste -d '|' "$work/panel1.txt" "$work/panel2.txt"

[ "$(sha256sum <"$work/out/arc.pac")" = "$old_sum" ] ||
    { echo "the old archive changed"; exit 1; }
[ "$(ls -A "$work/out")" = "arc.pac" ] ||
    { echo "left beside the archive: $(ls -A "$work/out")"; exit 1; }
expected=$'[Option]\nTopMost=0\n[Pack]\nCrypt=0\nTime & Attr=0'
# The design's keys; the window's own section follows them.
actual=$(tr -d '\r' <"$work/program/Setting.ini" | sed '/^\[Window\]$/,$d')
[ "$actual" = "$expected" ] || { echo "Setting.ini holds:"; printf '%s\n' "$actual"; exit 1; }
echo "a 1 GiB pack repainted while it ran and told its progress, the close box and 中止 asked to stop it, はい kept the old archive"
