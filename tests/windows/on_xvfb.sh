#!/usr/bin/env bash
# on_xvfb.sh WINE PROGRAM ARGS...: runs PROGRAM under WINE on a virtual screen
# of its own, in a Wine desktop window (which draws the frames and keeps a
# top-most window in front, as no X window manager on the screen would).
# Wine's one wineserver per prefix keeps the screen its first program found,
# and the other Windows tests run without one: the server they left is
# waited for first, and the one started here is waited for before the screen
# goes.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX names the build Wine prefix}"
export WINEPREFIX WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
timeout 120 wineserver -w || true
numbers=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numbers" 2>/dev/null &
xvfb=$!
finish() {
    timeout 60 wineserver -w || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -f "$numbers"
}
trap finish EXIT
for _ in $(seq 100); do
    [ -s "$numbers" ] && break
    sleep 0.1
done
[ -s "$numbers" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$numbers")
wine=$1
shift
"$wine" explorer /desktop=Harvelin,1024x768 "$@"
