#!/usr/bin/env bash
# harvelin-cli.exe under Wine on real files: "cli_wine_test.sh CLI.exe WORK
# CASE [LINUX_CLI]". Each case prints what it checks and fails with the first
# difference. Wine shows this machine's folders as drive Z:, so the fixtures
# are made and looked at from here and the program is given Z: paths.
set -euo pipefail
cli=$1
work=$2
case=$3
linux_cli=${4:-}

export WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
: "${WINEPREFIX:?WINEPREFIX names the build Wine prefix}"
export WINEPREFIX

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# A path of this machine as Wine's Z: drive names it.
winpath() {
    printf 'Z:%s\n' "$(realpath -m "$1")" | tr / '\\'
}

# The loader of the program's own kind: "wine" starts a 64-bit program as a
# process of its own, which a signal to it would not reach.
wine=${HARVELIN_WINE:-wine}

hv() {
    "$wine" "$cli" "$@"
}

rm -rf "$work/$case"
mkdir -p "$work/$case"
cd "$work/$case"
# A passed case takes its files with it (the killed and interrupted cases
# make close to a gigabyte); a failed one leaves them to be looked at.
tidy() {
    local status=$?
    cd /
    [ "$status" != 0 ] || rm -rf "${work:?}/${case:?}"
    exit "$status"
}
trap tidy EXIT

# Kanji, half-width katakana, 表 (whose second byte in code page 932 is 0x5C,
# the path separator) and a read-only file, with known times.
make_tree() {
    mkdir -p src/表示/ｶﾀｶﾅ
    printf 'kanji\r\n' >src/表示/漢字.txt
    printf 'half-width' >src/表示/ｶﾀｶﾅ/ﾃｽﾄ.txt
    printf '0x5C' >src/表.txt
    head -c 300000 /dev/urandom >src/表示/data.bin
    printf 'keep me' >src/読み取り専用.txt
    find src -type f -exec touch -m -d '2001-02-03 04:05:06.1234567 UTC' {} +
    known_access_times
    chmod a-w src/読み取り専用.txt
}

# Reading a file moves its last-access time on: set again before each pack.
known_access_times() {
    find src -type f -exec touch -a -d '2002-03-04 05:06:07.7654321 UTC' {} +
}

# Names and bytes; with "times", the last-write time and read-only state too.
# Last-access times are looked at by the cases before anything reads the files.
same_tree() {
    local a=$1 b=$2 times=${3:-}
    diff -r "$a" "$b" >/dev/null || fail "contents differ: $a $b"
    (cd "$a" && find . | LC_ALL=C sort) >"$case-a.list"
    (cd "$b" && find . | LC_ALL=C sort) >"$case-b.list"
    cmp -s "$case-a.list" "$case-b.list" || fail "names differ: $a $b"
    local f
    while IFS= read -r f; do
        [ -f "$a/$f" ] || continue
        if [ -n "$times" ] && [ "$(stat -c %y "$a/$f")" != "$(stat -c %y "$b/$f")" ]; then
            fail "last-write times differ: $f: $(stat -c %y "$a/$f") / $(stat -c %y "$b/$f")"
        fi
        if [ -n "$times" ] && [ "$(stat -c %A "$a/$f" | cut -c3)" != "$(stat -c %A "$b/$f" | cut -c3)" ]; then
            fail "read-only state differs: $f"
        fi
    done <"$case-a.list"
}

# Every file beneath $1 has the last-access time make_tree gave.
access_times_kept() {
    local f
    while IFS= read -r -d '' f; do
        [ "$(stat -c %x "$f")" = "2002-03-04 05:06:07.765432100 +0000" ] ||
            fail "last-access time not restored: $f: $(stat -c %x "$f")"
    done < <(find "$1" -type f -print0)
}

roundtrip() {
    echo "pack, list and restore of a kanji tree with times and a read-only file"
    make_tree
    hv pack --times --quiet "$(winpath a.pac)" "$(winpath src)"
    hv list a.pac >listed.txt
    for name in 'src\表示\漢字.txt' 'src\表示\ｶﾀｶﾅ\ﾃｽﾄ.txt' 'src\表.txt' 'src\読み取り専用.txt'; do
        grep -qF "	$name" listed.txt || fail "not listed: $name"
    done
    # The stored names are code page 932: 表 is 95 5C.
    grep -qaF $'\x95\x5c\x2e\x74\x78\x74' a.pac || fail "表.txt is not stored as code page 932"
    mkdir out
    hv restore --quiet a.pac "$(winpath out)"
    access_times_kept out/src
    same_tree src out/src times
}

case $case in
roundtrip)
    roundtrip
    ;;
other-locale)
    # A system whose ANSI code page is not 932: names go by UTF-16 all the same.
    export LC_ALL=C.UTF-8
    roundtrip
    ;;
wrong-password)
    echo "a wrong password is refused before anything is made"
    make_tree
    printf 'right\n' | hv pack --cipher --password --quiet c.pac "$(winpath src)"
    status=0
    printf 'wrong\n' | hv restore --password --quiet c.pac "$(winpath out)" 2>err.txt || status=$?
    [ "$status" = 1 ] || fail "status $status"
    [ ! -e out ] || fail "made something: $(find out)"
    printf 'right\n' | hv restore --password --quiet c.pac "$(winpath out)"
    same_tree src out/src
    ;;
no-drive)
    echo "a destination on a drive the system does not list is refused before anything is made"
    make_tree
    hv pack --quiet a.pac "$(winpath src)"
    status=0
    hv restore --quiet a.pac 'Q:\out' 2>err.txt || status=$?
    [ "$status" = 1 ] || fail "status $status"
    # Redirected, the message is in the ANSI code page.
    iconv -f CP932 -t UTF-8 err.txt | grep -qF "有効なドライブが指定されていません。" ||
        fail "message: $(iconv -f CP932 -t UTF-8 err.txt)"
    ;;
junction)
    echo "a link in the destination is refused and nothing is written through it"
    make_tree
    hv pack --quiet a.pac "$(winpath src)"
    mkdir -p out elsewhere
    # Wine cannot make a junction; a link made here is a reparse point to it.
    ln -s "$PWD/elsewhere" out/src
    status=0
    hv restore --quiet --overwrite=all a.pac "$(winpath out)" 2>err.txt || status=$?
    [ "$status" != 0 ] || fail "the restore through a link succeeded"
    [ -z "$(ls -A elsewhere)" ] || fail "written through the link: $(find elsewhere)"
    ;;
killed)
    echo "a run killed mid-file leaves nothing under any name"
    mkdir -p src out
    head -c 400000000 /dev/zero >src/big.bin
    hv pack --quiet done.pac "$(winpath src)"
    for run in pack restore; do
        if [ $run = pack ]; then
            "$wine" "$cli" pack --quiet "$(winpath a.pac)" "$(winpath src)" &
            folder=.
        else
            "$wine" "$cli" restore --quiet done.pac "$(winpath out)" &
            folder=out/src
        fi
        pid=$!
        # Killed once its temporary holds part of the bytes.
        for _ in $(seq 3000); do
            part=$(find "$folder" -maxdepth 1 -name '.hv*.tmp' -size +1M 2>/dev/null | head -1 || true)
            [ -z "$part" ] || break
            sleep 0.01
        done
        [ -n "$part" ] || fail "the $run never wrote a temporary"
        kill -9 $pid
        wait $pid || true
        wineserver -w
        left=$(find . -path ./src -prune -o -type f ! -name done.pac -print)
        [ -z "$left" ] || fail "left behind after a killed $run: $left"
    done
    ;;
interrupted)
    echo "Ctrl+C stops a run with status 130: no archive, only whole files"
    mkdir -p src out
    for i in $(seq 200); do
        head -c 2000000 /dev/zero >"src/$i.bin"
    done
    hv pack --quiet done.pac "$(winpath src)"
    for run in pack restore; do
        if [ $run = pack ]; then
            "$wine" "$cli" pack "$(winpath a.pac)" "$(winpath src)" 2>err.txt &
            ready() { find . -maxdepth 1 -name '.hv*.tmp' -size +20M 2>/dev/null | grep -q .; }
        else
            "$wine" "$cli" restore done.pac "$(winpath out)" 2>err.txt &
            ready() { [ "$(find out -name '*.bin' 2>/dev/null | wc -l)" -ge 10 ]; }
        fi
        pid=$!
        for _ in $(seq 3000); do
            ! ready || break
            sleep 0.01
        done
        ready || fail "the $run never got under way"
        # Wine hands SIGINT to the console control handlers as Ctrl+C.
        kill -INT $pid
        status=0
        wait $pid || status=$?
        wineserver -w
        [ "$status" = 130 ] || fail "the $run stopped with status $status"
        # Redirected, the message is in the ANSI code page.
        iconv -f CP932 -t UTF-8 err.txt | grep -q '処理を中止しました' ||
            fail "no message of the stop: $(iconv -f CP932 -t UTF-8 err.txt)"
        [ ! -e a.pac ] || fail "a stopped pack left an archive"
        [ -z "$(find . -name '.hv*')" ] || fail "a temporary left: $(find . -name '.hv*')"
        for f in out/src/*.bin; do
            [ -e "$f" ] || continue
            cmp -s "$f" "src/${f##*/}" || fail "a part-written file: $f"
        done
    done
    ;;
same-archives)
    echo "the same tree packs to the same bytes on Linux and under Wine, and each restores on the other"
    [ -x "$linux_cli" ] || fail "no Linux harvelin-cli given"
    make_tree
    for options in "" "--cipher" "--times" "--cipher --times"; do
        known_access_times
        # shellcheck disable=SC2086
        hv pack $options --quiet w.pac "$(winpath src)"
        known_access_times
        # shellcheck disable=SC2086
        "$linux_cli" pack $options --quiet l.pac src
        if [[ $options == *--times* ]]; then
            # Linux keeps no settable birth time, so the creation times differ;
            # everything else of each entry is the same.
            without_creation='BEGIN { FS = OFS = "\t" } NF > 2 { $2 = "" } { print }'
            hv list --long w.pac | tr -d '\r' | awk "$without_creation" >w.list
            "$linux_cli" list --long l.pac | awk "$without_creation" >l.list
            cmp w.list l.list || fail "entries differ with options '$options'"
        else
            cmp w.pac l.pac || fail "archives differ with options '$options'"
        fi
        rm -rf wout lout
        mkdir wout lout
        hv restore --quiet l.pac "$(winpath wout)"
        "$linux_cli" restore --quiet w.pac lout
        times=
        if [[ $options == *--times* ]]; then
            access_times_kept wout
            access_times_kept lout
            times=times
        fi
        same_tree lout/src wout/src $times
        same_tree src wout/src $times
        rm w.pac l.pac
    done
    ;;
window)
    echo "a tree packed in Harvelin.exe restores on Linux byte for byte, and a Linux pack in Harvelin.exe"
    [ -x "$linux_cli" ] || fail "no Linux harvelin-cli given"
    : "${HARVELIN_WINDOW_TEST:?HARVELIN_WINDOW_TEST names the window test program}"
    # A case of the window test program, driving the window on a screen of its own.
    window_case() {
        bash "$(dirname "$0")/on_xvfb.sh" "$wine" "$HARVELIN_WINDOW_TEST" \
            --gtest_filter="WindowGiven.$1" >"$1.log" 2>&1 || true
        grep -qF '[  PASSED  ] 1 test.' "$1.log" || fail "$1: $(cat "$1.log")"
    }
    make_tree
    known_access_times
    HARVELIN_GIVEN_PATHS=$(winpath src) HARVELIN_GIVEN_ARCHIVE=$(winpath w.pac) window_case PacksTheGivenPaths
    known_access_times
    "$linux_cli" pack --cipher --times --quiet l.pac src
    # Linux keeps no settable birth time, so the creation times differ;
    # everything else of each entry is the same.
    without_creation='BEGIN { FS = OFS = "\t" } NF > 2 { $2 = "" } { print }'
    "$linux_cli" list --long w.pac | awk "$without_creation" >w.list
    "$linux_cli" list --long l.pac | awk "$without_creation" >l.list
    cmp w.list l.list || fail "entries differ"
    mkdir lout wout
    "$linux_cli" restore --quiet w.pac lout
    HARVELIN_GIVEN_ARCHIVE=$(winpath l.pac) HARVELIN_GIVEN_DEST=$(winpath wout) window_case RestoresTheGivenArchive
    access_times_kept lout
    access_times_kept wout
    same_tree src lout/src times
    same_tree src wout/src times
    ;;
replace)
    echo "a restore over existing files ends as on Linux: replaced, kept or refused alike"
    [ -x "$linux_cli" ] || fail "no Linux harvelin-cli given"
    make_tree
    hv pack --times --quiet a.pac "$(winpath src)"
    for side in wine linux; do
        mkdir -p "$side/src/表示"
        printf 'old' >"$side/src/表.txt"
        printf 'old' >"$side/src/表示/漢字.txt"
        printf 'old' >"$side/src/読み取り専用.txt"
        find "$side" -type f -exec touch -d '2010-01-01 00:00:00 UTC' {} +
        chmod a-w "$side/src/読み取り専用.txt"
    done
    wine_status=0
    hv restore --quiet --overwrite=all a.pac "$(winpath wine)" 2>/dev/null || wine_status=$?
    linux_status=0
    "$linux_cli" restore --quiet --overwrite=all a.pac linux 2>/dev/null || linux_status=$?
    [ "$wine_status" = "$linux_status" ] || fail "status $wine_status under Wine, $linux_status on Linux"
    same_tree linux/src wine/src times
    [ "$(cat wine/src/表.txt)" = 0x5C ] || fail "not replaced: 表.txt"
    [ "$(cat wine/src/読み取り専用.txt)" = old ] || fail "a read-only file was replaced"
    [ -z "$(find wine -name '.hv*')" ] || fail "a temporary left: $(find wine -name '.hv*')"
    ;;
*)
    fail "no case $case"
    ;;
esac
echo "passed"
