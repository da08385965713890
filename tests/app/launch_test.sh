#!/usr/bin/env bash
# Starts the built harvelin on a virtual X screen from a copy of its program
# folder, waits for its window, takes a screenshot, closes it the way a window
# manager does, and checks the Setting.ini it leaves behind.
#
#   launch_test.sh <folder of harvelin> <wm_close> <work folder>
set -euo pipefail
bin=$1
wm_close=$2
work=$3

rm -rf "$work"
mkdir -p "$work/program"
cp "$bin/harvelin" "$bin/libVorlix.so" "$bin/Harvelin.ico" "$work/program/"

cat >"$work/session.sh" <<SESSION
#!/usr/bin/env bash
set -euo pipefail
"$work/program/harvelin" >"$work/harvelin.log" 2>&1 &
pid=\$!
wid=\$(timeout 30 xdotool search --sync --name '^Harvelin\$' | head -n 1)
[ -n "\$wid" ] || { echo "no Harvelin window appeared"; kill \$pid; exit 1; }
sleep 1
import -window root "$work/screen.png"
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
SESSION
chmod +x "$work/session.sh"

unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 800x600x24" "$work/session.sh"

[ -s "$work/screen.png" ] || { echo "no screenshot"; exit 1; }
expected=$'[Option]\nTopMost=0\n[Pack]\nCrypt=0\nTime & Attr=0'
actual=$(tr -d '\r' <"$work/program/Setting.ini")
if [ "$actual" != "$expected" ]; then
    echo "Setting.ini holds:"
    printf '%s\n' "$actual"
    exit 1
fi
echo "harvelin started, was shown, closed and left the expected Setting.ini"
