#!/usr/bin/env bash
# On a virtual X screen: `harvelin ARCHIVE` opens on the restore tab with the
# archive's contents listed (screenshot kept), selected rows dragged out onto a
# drop target arrive there, restored through a private folder under
# $XDG_RUNTIME_DIR that is gone once the program ends (and, in the temporary
# folder, at the next start after a window was killed); a drag of more than
# 256 MiB asks first; rows of the pack list drag nothing.
#
#   drag_out_test.sh <folder of harvelin and harvelin-cli> <wm_close> <drop_target> <work folder>
set -euo pipefail
bin=$1
wm_close=$2
drop_target=$3
work=$4

rm -rf "$work"
mkdir -p "$work/program" "$work/src/photos/sub" "$work/home" "$work/runtime" "$work/big"
chmod 700 "$work/runtime"
cp "$bin/harvelin" "$bin/libVorlix.so" "$bin/Harvelin.ico" "$work/program/"
echo "top file" >"$work/src/top.txt"
head -c 3000 /dev/urandom >"$work/src/photos/a.jpg"
head -c 70000 /dev/urandom >"$work/src/photos/sub/b.jpg"
echo "last file" >"$work/src/last.txt"
(cd "$work/src" && "$bin/harvelin-cli" pack --cipher --quiet "$work/a.pac" top.txt photos last.txt \
    </dev/null)
# Just over the size that asks; sparse on disk until restored.
truncate -s $((256 * 1024 * 1024 + 1)) "$work/big/large.bin"
(cd "$work/big" && "$bin/harvelin-cli" pack --quiet "$work/large.pac" large.bin </dev/null)
rm "$work/big/large.bin"

cat >"$work/session.sh" <<SESSION
#!/usr/bin/env bash
set -euo pipefail
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config"
fail() { echo "FAIL: \$*"; import -window root "$work/failed.png" 2>/dev/null || true; exit 1; }

# The drop target sits right of the window; each drop is one line in its log.
"$drop_target" 500 100 "$work/dropped" >"$work/drops.log" 2>"$work/drop_target.log" &
target=\$!
trap 'kill \$target 2>/dev/null || true' EXIT
mkdir -p "$work/dropped"
timeout 20 xdotool search --sync --name '^drop target\$' >/dev/null

start() {  # start <args>... : harvelin from its program folder; sets pid, wid, X, Y
    "$work/program/harvelin" "\$@" >>"$work/harvelin.log" 2>&1 &
    pid=\$!
    # The window names the archive it opens once it has read it.
    wid=\$(timeout 30 xdotool search --sync --name '^Harvelin( - .*)?\$' | head -n 1)
    [ -n "\$wid" ] || fail "no Harvelin window appeared"
    sleep 1
    eval "\$(xdotool getwindowgeometry --shell \$wid)"
}
stop() {  # closes the window as a window manager does and waits for the end
    "$wm_close" \$wid
    for _ in \$(seq 100); do
        kill -0 \$pid 2>/dev/null || break
        sleep 0.1
    done
    kill -0 \$pid 2>/dev/null && { kill \$pid; fail "harvelin did not end"; }
    wait \$pid || true
}
row() { echo \$((Y + 51 + 14 * \$1)); }  # the middle of a list row, from 0
drag_from() {  # drag_from <x> <y> : press there, move onto the drop target, release
    xdotool mousemove \$1 \$2 mousedown 1
    sleep 0.3
    for step in 1 2 3 4 5 6; do
        xdotool mousemove \$((\$1 + (560 - \$1) * step / 6)) \$((\$2 + (140 - \$2) * step / 6))
        sleep 0.2
    done
    sleep 0.5
    xdotool mouseup 1
    sleep 1
}
drops() { wc -l <"$work/drops.log"; }

# One archive on the command line: the restore tab, its contents listed.
start "$work/a.pac"
import -window \$wid "$work/open.png"

# A wrong password stops the drag with the restore command's own message.
xdotool mousemove \$((X + 180)) \$((Y + 269)) click 1
sleep 0.3
xdotool type wrong
before=\$(drops)
xdotool mousemove \$((X + 40)) \$(row 0) click 1
sleep 1
xdotool mousemove \$((X + 40)) \$(row 0) mousedown 1
sleep 0.3
for step in 1 2 3; do
    xdotool mousemove \$((X + 40 + 7 * step)) \$((\$(row 0) + 14 * step))
    sleep 0.2
done
box=""
for _ in \$(seq 50); do
    box=\$(xdotool search --onlyvisible --name '^Harvelin\$' | grep -vx "\$wid" | head -n 1 || true)
    [ -n "\$box" ] && break
    sleep 0.1
done
[ -n "\$box" ] || fail "no message for a wrong password"
sleep 0.5
import -window root "$work/wrong-password.png"
xdotool key Return
sleep 0.5
xdotool mousemove 560 140
sleep 0.5
xdotool mouseup 1
sleep 1
[ "\$(drops)" -eq "\$before" ] || fail "a drag with a wrong password dropped something"
[ -z "\$(find "$work/runtime" -type f)" ] || fail "a wrong password still restored"
xdotool mousemove \$((X + 180)) \$((Y + 269)) click 1 key ctrl+a BackSpace
sleep 0.3

# Rows 0 and 2 selected, the drag started on row 2: those two entries arrive,
# the folder of the second with them, and nothing else.
xdotool mousemove \$((X + 40)) \$(row 0) click 1
sleep 1  # longer than a double click
xdotool mousemove \$((X + 40)) \$(row 2) keydown ctrl click 1 keyup ctrl
sleep 1
drag_from \$((X + 40)) \$(row 2)
[ "\$(drops)" -eq 2 ] || fail "the drop target got \$(drops) URLs, not 2: \$(cat "$work/drops.log")"
grep -q '^failed' "$work/drops.log" && fail "a dropped URL could not be copied"
got=\$(cd "$work/dropped" && find . | sort | tr '\n' ' ')
[ "\$got" = ". ./photos ./photos/sub ./photos/sub/b.jpg ./top.txt " ] ||
    fail "the drop made \$got"
cmp -s "$work/src/top.txt" "$work/dropped/top.txt" || fail "top.txt differs"
cmp -s "$work/src/photos/sub/b.jpg" "$work/dropped/photos/sub/b.jpg" || fail "b.jpg differs"
# The URLs name the private folder's copies.
private=\$(find "$work/runtime" -mindepth 1 -maxdepth 1 -name 'harvelin-*')
[ -n "\$private" ] && [ -d "\$private" ] || fail "no private folder under XDG_RUNTIME_DIR"
[ "\$(stat -c %a "\$private")" = 700 ] || fail "the private folder is not 0700"
grep -q "file://\$private/" "$work/drops.log" || fail "the URLs are not in the private folder"
stop
[ ! -e "\$private" ] || fail "the private folder is left after the program ended"

# More than 256 MiB asks first: いいえ drags nothing, はい restores and drags.
start "$work/large.pac"
for answer in Escape Return; do
    before=\$(drops)
    xdotool mousemove \$((X + 40)) \$(row 0) click 1
    sleep 1
    xdotool mousemove \$((X + 40)) \$(row 0) mousedown 1
    sleep 0.3
    for step in 1 2 3; do
        xdotool mousemove \$((X + 40 + 7 * step)) \$((\$(row 0) + 14 * step))
        sleep 0.2
    done
    box=""
    for _ in \$(seq 50); do
        box=\$(xdotool search --onlyvisible --name '^Harvelin\$' | grep -vx "\$wid" | head -n 1 || true)
        [ -n "\$box" ] && break
        sleep 0.1
    done
    [ -n "\$box" ] || fail "no question before a drag of more than 256 MiB"
    sleep 0.5
    [ "\$answer" = Escape ] && import -window root "$work/question.png"
    xdotool key \$answer  # the box has the focus
    sleep 0.5
    for step in 1 2 3 4 5 6; do
        xdotool mousemove \$((X + 60 + (500 - X) * step / 6)) \$((\$(row 3) + (140 - \$(row 3)) * step / 6))
        sleep 0.3
    done
    sleep 1
    xdotool mouseup 1
    for _ in \$(seq 100); do
        [ "\$answer" = Escape ] || [ "\$(drops)" -gt "\$before" ] && break
        sleep 0.1
    done
    sleep 1
    if [ "\$answer" = Escape ]; then
        [ "\$(drops)" -eq "\$before" ] || fail "いいえ still dragged"
        [ -z "\$(find "$work/runtime" -name large.bin)" ] || fail "いいえ still restored"
    else
        [ "\$(drops)" -eq \$((before + 1)) ] || fail "はい dragged nothing"
        [ "\$(stat -c %s "$work/dropped/large.bin")" -eq \$((256 * 1024 * 1024 + 1)) ] ||
            fail "the large entry did not arrive whole"
    fi
done
stop
rm -f "$work/dropped/large.bin"

# Without XDG_RUNTIME_DIR the private folder lies in the temporary folder,
# which outlives the login: a window killed with kill -9 leaves it there with
# the deciphered files, and the next start removes it.
mkdir -p "$work/tmp"
XDG_RUNTIME_DIR= TMPDIR="$work/tmp" start "$work/a.pac"
xdotool mousemove \$((X + 40)) \$(row 0) click 1
sleep 1
drag_from \$((X + 40)) \$(row 0)
left=\$(find "$work/tmp" -mindepth 1 -maxdepth 1 -name 'harvelin-*')
[ -n "\$left" ] && [ -f "\$left/1/top.txt" ] || fail "no private folder in TMPDIR: \$left"
kill -9 \$pid
wait \$pid || true
[ -f "\$left/1/top.txt" ] || fail "the killed window took its folder along: nothing to show"
XDG_RUNTIME_DIR= TMPDIR="$work/tmp" start "$work/src/last.txt"
[ ! -e "\$left" ] || fail "the next start kept the killed window's folder"
stop
[ -z "\$(find "$work/tmp" -mindepth 1 -maxdepth 1 -name 'harvelin-*')" ] ||
    fail "a private folder is left in the temporary folder"

# Files on the command line go to the pack list; its rows drag nothing.
start "$work/src/last.txt"
before=\$(drops)
drag_from \$((X + 40)) \$(row 0)
[ "\$(drops)" -eq "\$before" ] || fail "a pack list row was dragged out"
stop
echo "drags: done"
SESSION
chmod +x "$work/session.sh"

unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 800x600x24" "$work/session.sh"
[ -s "$work/open.png" ] || { echo "no screenshot of the opened archive"; exit 1; }
[ -z "$(find "$work/runtime" -mindepth 1)" ] || { echo "the runtime folder is not empty"; exit 1; }
echo "harvelin ARCHIVE opened on the restore tab; selected rows dragged out, the large drag asked first"
