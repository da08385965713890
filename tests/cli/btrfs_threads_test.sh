#!/usr/bin/env bash
# A restore onto btrfs makes its files on the calling thread alone, whatever
# count it is given (threads there make small files slower, not faster), and
# leaves what a restore elsewhere leaves; onto the work folder's own file
# system the same count starts workers. Needs root, loop devices and
# mkfs.btrfs, else it is skipped.
#
#   btrfs_threads_test.sh <harvelin-cli> <libcount_threads.so> <work folder>
set -euo pipefail
cli=$1
count_threads=$2
work=$3
skip() {
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "loop devices need root"
for tool in mkfs.btrfs losetup mount umount; do
    command -v "$tool" >/dev/null || skip "no $tool"
done

rm -rf "$work"
mkdir -p "$work/src" "$work/mnt" "$work/here"
for d in $(seq 1 20); do
    mkdir "$work/src/d$d"
    for f in $(seq 1 30); do
        head -c $((d * f * 13 % 3000)) /dev/urandom >"$work/src/d$d/f$f.bin"
    done
done
"$cli" pack --quiet "$work/a.pac" "$work/src"

truncate -s 256M "$work/disk.img"
mkfs.btrfs -q -f "$work/disk.img" >/dev/null 2>&1 || skip "mkfs.btrfs failed"
dev=$(losetup -f --show "$work/disk.img" 2>/dev/null) || skip "no loop device"
mounted=""
cleanup() {
    [ -n "$mounted" ] && umount "$mounted" 2>/dev/null || true
    losetup -d "$dev" 2>/dev/null || true
}
trap cleanup EXIT
mount "$dev" "$work/mnt" || skip "cannot mount a loop device"
mounted=$work/mnt

# The threads a restore into $1 starts, asked for eight.
started() {
    rm -f "$work/count"
    env HARVELIN_THREADS=8 LD_PRELOAD="$count_threads" COUNT_THREADS_TO="$work/count" \
        "$cli" restore --quiet "$work/a.pac" "$1"
    cat "$work/count"
}
on_btrfs=$(started "$work/mnt/out")
here=$(started "$work/here")
[ "$on_btrfs" = 0 ] || { echo "FAILED: $on_btrfs threads started on btrfs"; exit 1; }
[ "$here" -gt 0 ] || { echo "FAILED: no workers on the work folder's file system"; exit 1; }
diff -r "$work/here/src" "$work/mnt/out/src"
diff -r "$work/src" "$work/mnt/out/src"
cleanup
trap - EXIT
rm -rf "$work"
echo "btrfs: no threads started; elsewhere $here; the same files"
