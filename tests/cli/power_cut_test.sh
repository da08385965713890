#!/usr/bin/env bash
# What a power cut soon after a run leaves: on a small journalled ext4 image
# on a loop device, pack an archive and restore 301 new files, then copy the
# image while the system still holds what it has not written (as the disk
# stands when the power goes), repair the copy as a boot would and look.
# Every file that has its name has all its data, and so does the archive.
# A restore with --no-durable beside it shows what that costs; its files are
# counted, not checked. Needs root and loop devices, else it is skipped.
#
#   power_cut_test.sh <harvelin-cli> <work folder>
set -euo pipefail
cli=$1
work=$2
skip() {
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "loop devices need root"
for tool in mkfs.ext4 e2fsck losetup mount umount cmp; do
    command -v "$tool" >/dev/null || skip "no $tool"
done

rm -rf "$work"
mkdir -p "$work/src" "$work/mnt" "$work/check"
for i in $(seq 1 301); do
    head -c $((i * 37 % 8000 + 1)) /dev/urandom >"$work/src/f$i.bin"
done
"$cli" pack --quiet --no-durable "$work/reference.pac" "$work/src"

truncate -s 96M "$work/disk.img"
mkfs.ext4 -q -F -b 4096 -O has_journal "$work/disk.img"
dev=$(losetup -f --show "$work/disk.img" 2>/dev/null) || skip "no loop device"
mounted=""
cleanup() {
    [ -n "$mounted" ] && umount "$mounted" 2>/dev/null || true
    losetup -d "$dev" 2>/dev/null || true
}
trap cleanup EXIT
# Names reach the journal within a second; data waits for writeback, which
# by the system's settings starts 30 s or more after it was written.
mount -o commit=1 "$dev" "$work/mnt" || skip "cannot mount a loop device"
mounted=$work/mnt
mkdir "$work/mnt/durable" "$work/mnt/fast"

# The guarantee first: its waits would write the other run's data too.
"$cli" pack --quiet "$work/mnt/archive.pac" "$work/src"
"$cli" restore --quiet "$work/mnt/archive.pac" "$work/mnt/durable"
"$cli" restore --quiet --no-durable "$work/mnt/archive.pac" "$work/mnt/fast"
sleep 3

# The backing file holds what the device was given, nothing the system
# still keeps in memory: the disk as a power cut leaves it.
cp --sparse=always "$work/disk.img" "$work/cut.img"
cleanup
mounted=""
trap - EXIT

status=0
e2fsck -fy "$work/cut.img" >"$work/fsck.log" 2>&1 || status=$?
if [ "$status" -gt 1 ]; then
    cat "$work/fsck.log"
    echo "FAIL: the copy of the disk cannot be repaired ($status)"
    exit 1
fi
mount -o ro,loop "$work/cut.img" "$work/check"
mounted=$work/check
trap 'umount "$work/check" 2>/dev/null || true' EXIT

failures=0
count() {  # count <folder>: prints "<whole> <empty or cut short> <missing>"
    local whole=0 torn=0 missing=0 f
    for f in "$work"/src/*.bin; do
        local got=$1/src/${f##*/}
        if [ ! -e "$got" ]; then
            missing=$((missing + 1))
        elif cmp -s "$f" "$got"; then
            whole=$((whole + 1))
        else
            torn=$((torn + 1))
        fi
    done
    echo "$whole $torn $missing"
}
read -r whole torn missing < <(count "$work/check/durable")
echo "durable restore: $whole whole, $torn empty or cut short, $missing missing"
if [ "$torn" -ne 0 ] || [ "$whole" -ne 301 ]; then
    echo "FAIL: a durable restore must leave every file whole after the cut"
    failures=$((failures + 1))
fi
read -r whole torn missing < <(count "$work/check/fast")
echo "restore with --no-durable: $whole whole, $torn empty or cut short, $missing missing"
if ! cmp -s "$work/reference.pac" "$work/check/archive.pac"; then
    echo "FAIL: the durable archive is not whole after the cut"
    failures=$((failures + 1))
fi
umount "$work/check"
trap - EXIT
rm -rf "$work"
[ "$failures" -eq 0 ]
