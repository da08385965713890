#!/usr/bin/env bash
# The window manager's close request while the overwrite question is open, in
# the real program on a virtual X screen: harvelin --restore-here over an
# existing file asks about it; the close request of the main window then
# waits until the question is answered (いいえ, by Escape), and only then
# "処理を中止しますか？" is asked; はい stops the run with the old file as it
# was and nothing more restored, and the program ends after its box with the
# settings written.
#
#   close_question_launch_test.sh <folder of harvelin and harvelin-cli> <wm_close> <work folder>
set -euo pipefail
bin=$1
wm_close=$2
work=$3

rm -rf "$work"
mkdir -p "$work/program" "$work/src" "$work/arc"
cp "$bin/harvelin" "$bin/libVorlix.so" "$bin/Harvelin.ico" "$work/program/"
for name in a b c; do head -c 1000 /dev/urandom >"$work/src/$name.bin"; done
"$bin/harvelin-cli" pack --quiet "$work/arc.pac" "$work/src/a.bin" "$work/src/b.bin" "$work/src/c.bin"
printf 'old a' >"$work/arc/a.bin"

cat >"$work/session.sh" <<SESSION
#!/usr/bin/env bash
set -euo pipefail
fail() { echo "\$*"; kill \$pid 2>/dev/null || true; exit 1; }
# The visible windows titled as the boxes and frmMsg are.
boxes() { xdotool search --onlyvisible --name '^Harvelin\$' 2>/dev/null || true; }
wait_box() {  # wait_box <id not to count> : the first other box to show
    local id
    for _ in \$(seq 100); do
        id=\$(boxes | grep -vx "\$1" | head -n 1 || true)
        [ -n "\$id" ] && { echo "\$id"; return 0; }
        sleep 0.1
    done
    return 1
}

"$work/program/harvelin" --restore-here "$work/arc.pac" >"$work/harvelin.log" 2>&1 &
pid=\$!
wid=\$(timeout 30 xdotool search --sync --onlyvisible --name '^Harvelin - arc\\.pac\$' | head -n 1)
[ -n "\$wid" ] || fail "no Harvelin window named after the archive"
question=\$(wait_box none) || fail "no question about the existing a.bin"
sleep 0.5

"$wm_close" "\$wid"
sleep 1
kill -0 \$pid 2>/dev/null || fail "harvelin ended at the close request"
[ "\$(boxes)" = "\$question" ] || fail "something opened over the question: \$(boxes | tr '\n' ' ')"
import -window root "$work/question.png"

# いいえ: the stop question follows.
xdotool key Escape
stop=\$(wait_box "\$question") || fail "the close request was dropped: no stop question"
sleep 0.5
import -window root "$work/stop.png"
xdotool key Return  # はい
stopped=\$(wait_box "\$stop") || fail "no box after the stop"
sleep 0.5
xdotool key Return
for _ in \$(seq 100); do
    kill -0 \$pid 2>/dev/null || break
    sleep 0.1
done
kill -0 \$pid 2>/dev/null && fail "harvelin did not end after the stop"
wait \$pid
SESSION
chmod +x "$work/session.sh"

unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 800x600x24" "$work/session.sh"

[ "$(cat "$work/arc/a.bin")" = "old a" ] || { echo "a.bin was replaced"; exit 1; }
[ "$(ls -A "$work/arc")" = "a.bin" ] || { echo "restored after the stop: $(ls -A "$work/arc")"; exit 1; }
grep -q '^\[Option\]' "$work/program/Setting.ini" || { echo "no Setting.ini written"; exit 1; }
echo "the close request during the overwrite question asked to stop once it was answered"
