#!/usr/bin/env python3
"""Generates the benchmark workloads into a folder (default bench/out/work):

  A     one 1 GiB file of random bytes                     A/big.bin
  A65   the same file under a name that puts its data at archive offset 65
  A68   ... at offset 68
  A300  ... at offset 300
  B     20,000 files of 1 to 16 KiB in 210 nested folders   B/t00/m0/l0/f00000.bin ...
  C     100,000 files of 0 to 512 bytes in 1,000 folders    C/g0/d00/f000000.bin ...
  M     1,000,000 empty or tiny files in 1,000 folders      M/g0/d00/f0000000 ...
  D     an archive of 1,200 entries 1,900 folder levels deep, D/deep.pac, and
        the same names as a tar file                        D/deep.tar
  E     a link fan: 30 folders, each holding a file and two
        links to the next, 2^29 paths over 30 folders       E/c00/n1/n2/.../data.txt
  K     an archive of 1,000,000 entries named in half-width katakana (one byte
        each in code page 932, three in UTF-8), about 335 MiB    K/kana.pac
  W     an archive of 1,000,000 entries with M's names and sizes, 0 to 16
        bytes each (the window's contents list), about 57 MiB  W/million.pac
  S     a sparse file whose header claims 1,000,000,000 entries, long enough
        for them, holding one whole entry and an unreadable one  S/sparse.pac
  U     an archive of 40 entries, each below a chain of 16,382 folders of its
        own (655,280 folders in 1.3 MiB)                    U/chains.pac
  R     for restores over existing files: 4,000 files of 0.5 to 2 KiB in
        40 folders, R/files/d00/f000000.bin ..., and an archive of one
        one-letter name stored 20,000 times (about 700 KB)  R/one-name.pac,
        with the same as a tar file                          R/one-name.tar;
        C is restored over itself too

The large file's data starts after the 21-byte header and its 34-byte entry
holding the stored name ("A\big.bin" puts it at 64), and the kernel's copies
run at different speeds depending on where in a page and in a cache line it
lands, so the A workloads are the same bytes (hard links) at several places.
B, C and M come from a fixed seed, so every machine packs the same names and
sizes. D, K, S and U are written as bytes, since their paths are longer than
the file system takes in one call or their names are not what a pack stores
from a UTF-8 file system. A workload that is already complete is left as it is. M
(for the memory per entry) is made only when asked for by --only M; K, S,
U and W (for the peak memory of list, of deep folder chains and of the
window's list) only with --only.
"""
import argparse
import io
import os
import random
import shutil
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))


def make_a(root):
    path = os.path.join(root, "A", "big.bin")
    size = 1 << 30
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    chunk = 16 << 20
    with open(path + ".part", "wb") as out:
        for _ in range(size // chunk):
            out.write(os.urandom(chunk))
    os.replace(path + ".part", path)


# The header and the entry's fixed part before the data of a one-file archive.
FIXED = 21 + 34
LARGE = {"A": 64, "A65": 65, "A68": 68, "A300": 300}


def make_large(root, name, offset):
    make_a(root)
    if name == "A":
        return
    # The stored name is "<name>\<file>"; the file name pads it to the offset.
    length = offset - FIXED - len(name) - 1
    path = os.path.join(root, name, "x" * (length - 4) + ".bin")
    if os.path.exists(path):
        return
    shutil.rmtree(os.path.join(root, name), ignore_errors=True)
    os.makedirs(os.path.dirname(path))
    os.link(os.path.join(root, "A", "big.bin"), path)


def make_tree(root, name, folders, count, low, high, seed, pattern="f%06d.bin"):
    top = os.path.join(root, name)
    done = os.path.join(root, "." + name + ".done")
    if os.path.exists(done):
        return
    rng = random.Random(seed)
    for folder in folders:
        os.makedirs(os.path.join(top, folder), exist_ok=True)
    for i in range(count):
        folder = folders[i % len(folders)]
        size = rng.randint(low, high)
        with open(os.path.join(top, folder, pattern % i), "wb") as out:
            out.write(rng.randbytes(size))
    open(done, "w").close()


# D: every entry lies below one chain of 1,899 one-letter folders, in a folder
# of its own there, so no two adjacent entries share their folder prefix.
DEEP_ENTRIES = 1200
DEEP_LEVELS = 1899
FAN_LEVELS = 30


def deep_names():
    chain = "d\\" * DEEP_LEVELS
    return [chain + "e%04d\\f.txt" % i for i in range(DEEP_ENTRIES)]


def make_d(root):
    top = os.path.join(root, "D")
    done = os.path.join(root, ".D.done")
    if os.path.exists(done):
        return
    os.makedirs(top, exist_ok=True)
    names = deep_names()
    data = b"x" * 16
    with open(os.path.join(top, "deep.pac"), "wb") as out:
        out.write(b"pack" + (0).to_bytes(4, "little") + b"\x01"
                  + len(names).to_bytes(4, "little") + (0).to_bytes(8, "little"))
        for name in names:
            raw = name.encode("ascii")
            out.write(len(raw).to_bytes(2, "little") + raw + len(data).to_bytes(4, "little")
                      + bytes(28))
        for _ in names:
            out.write(data)
    with tarfile.open(os.path.join(top, "deep.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
        folders = set()
        for name in names:
            path = name.replace("\\", "/")
            parts = path.split("/")
            for i in range(1, len(parts)):
                folder = "/".join(parts[:i])
                if folder not in folders:
                    folders.add(folder)
                    info = tarfile.TarInfo(folder)
                    info.type = tarfile.DIRTYPE
                    info.mode = 0o755
                    tar.addfile(info)
            info = tarfile.TarInfo(path)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    open(done, "w").close()


ONE_NAME_ENTRIES = 20000


def make_r(root):
    top = os.path.join(root, "R")
    done = os.path.join(root, ".R.done")
    if os.path.exists(done):
        return
    make_tree(os.path.join(root, "R"), "files", ["d%02d" % d for d in range(40)], 4000, 512,
              2048, 5)
    with open(os.path.join(top, "one-name.pac"), "wb") as out:
        out.write(b"pack" + (0).to_bytes(4, "little") + b"\x01"
                  + ONE_NAME_ENTRIES.to_bytes(4, "little") + (0).to_bytes(8, "little"))
        for _ in range(ONE_NAME_ENTRIES):
            out.write((1).to_bytes(2, "little") + b"x" + (0).to_bytes(4, "little") + bytes(28))
    with tarfile.open(os.path.join(top, "one-name.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
        for _ in range(ONE_NAME_ENTRIES):
            tar.addfile(tarfile.TarInfo("x"), io.BytesIO(b""))
    open(done, "w").close()


def make_e(root):
    top = os.path.join(root, "E")
    done = os.path.join(root, ".E.done")
    if os.path.exists(done):
        return
    for level in range(FAN_LEVELS):
        folder = os.path.join(top, "c%02d" % level)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "data.txt"), "w") as out:
            out.write("level %d\n" % level)
        if level + 1 < FAN_LEVELS:
            for link in ("n1", "n2"):
                os.symlink("../c%02d" % (level + 1), os.path.join(folder, link))
    open(done, "w").close()


def archive_bytes(names, data=b""):
    """A plain archive of `names` (bytes), every block `data`."""
    out = io.BytesIO()
    out.write(b"pack" + (0).to_bytes(4, "little") + b"\x01"
              + len(names).to_bytes(4, "little") + (0).to_bytes(8, "little"))
    for raw in names:
        out.write(len(raw).to_bytes(2, "little") + raw + len(data).to_bytes(4, "little")
                  + bytes(28))
    for _ in names:
        out.write(data)
    return out.getvalue()


KANA_ENTRIES = 1000000
WINDOW_ENTRIES = 1000000
KANA_NAME = 300
SPARSE_COUNT = 1000000000
CHAIN_ENTRIES = 40
CHAIN_LEVELS = 16382


def make_k(root):
    top = os.path.join(root, "K")
    done = os.path.join(root, ".K.done")
    if os.path.exists(done):
        return
    os.makedirs(top, exist_ok=True)
    # Half-width katakana are the single bytes A6 to DF in code page 932.
    kana = bytes(range(0xA6, 0xE0))
    with open(os.path.join(top, "kana.pac"), "wb") as out:
        out.write(b"pack" + (0).to_bytes(4, "little") + b"\x01"
                  + KANA_ENTRIES.to_bytes(4, "little") + (0).to_bytes(8, "little"))
        for i in range(KANA_ENTRIES):
            tag = b"%07d" % i
            raw = (kana * 6)[i % len(kana):][:KANA_NAME - len(tag) - 5] + b"\\" + tag + b".txt"
            out.write(len(raw).to_bytes(2, "little") + raw + bytes(32))
    open(done, "w").close()


def make_w(root):
    top = os.path.join(root, "W")
    done = os.path.join(root, ".W.done")
    if os.path.exists(done):
        return
    os.makedirs(top, exist_ok=True)
    rng = random.Random(5)
    sizes = [rng.randint(0, 16) for _ in range(WINDOW_ENTRIES)]
    with open(os.path.join(top, "million.pac"), "wb") as out:
        out.write(b"pack" + (0).to_bytes(4, "little") + b"\x01"
                  + WINDOW_ENTRIES.to_bytes(4, "little") + (0).to_bytes(8, "little"))
        for i, size in enumerate(sizes):
            raw = b"g%d\\d%02d\\f%07d" % (i % 10, i // 10 % 100, i)
            out.write(len(raw).to_bytes(2, "little") + raw + size.to_bytes(4, "little")
                      + bytes(28))
        for i, size in enumerate(sizes):
            out.write(bytes([i & 0xFF]) * size)
    open(done, "w").close()


def make_s(root):
    top = os.path.join(root, "S")
    os.makedirs(top, exist_ok=True)
    path = os.path.join(top, "sparse.pac")
    # Long enough for SPARSE_COUNT of the shortest entries (34 bytes and one of name).
    length = 21 + SPARSE_COUNT * 35
    if os.path.exists(path) and os.path.getsize(path) == length:
        return
    with open(path, "wb") as out:
        out.write(b"pack" + (0).to_bytes(4, "little") + b"\x01"
                  + SPARSE_COUNT.to_bytes(4, "little") + (0).to_bytes(8, "little"))
        out.write((5).to_bytes(2, "little") + b"a.txt" + bytes(32))
        out.write(b"\xff\xff")  # a NameLength below 0: nothing after it can be read
        out.truncate(length)


def make_u(root):
    top = os.path.join(root, "U")
    done = os.path.join(root, ".U.done")
    if os.path.exists(done):
        return
    os.makedirs(top, exist_ok=True)
    names = [b"c%02d\\" % i + b"d\\" * (CHAIN_LEVELS - 1) + b"f" for i in range(CHAIN_ENTRIES)]
    with open(os.path.join(top, "chains.pac"), "wb") as out:
        out.write(archive_bytes(names))
    open(done, "w").close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", nargs="?", default=os.path.join(HERE, "out", "work"))
    parser.add_argument("--only", choices=list(LARGE) + ["B", "C", "D", "E", "M", "K", "S", "U", "R", "W"],
                        action="append")
    args = parser.parse_args()
    root = os.path.abspath(args.folder)
    os.makedirs(root, exist_ok=True)
    wanted = args.only or list(LARGE) + ["B", "C", "D", "E", "R"]
    for name, offset in LARGE.items():
        if name in wanted:
            make_large(root, name, offset)
    if "B" in wanted:
        # 10 top folders, 4 below each, 4 below those: 210 folders, nested 3 deep.
        folders = []
        for t in range(10):
            folders.append("t%02d" % t)
            for m in range(4):
                folders.append("t%02d/m%d" % (t, m))
                for l in range(4):
                    folders.append("t%02d/m%d/l%d" % (t, m, l))
        make_tree(root, "B", folders, 20000, 1024, 16384, 2)
    if "C" in wanted or "R" in wanted:
        folders = ["g%d/d%02d" % (g, d) for g in range(10) for d in range(100)]
        make_tree(root, "C", folders, 100000, 0, 512, 3)
    if "M" in wanted:
        folders = ["g%d/d%02d" % (g, d) for g in range(10) for d in range(100)]
        make_tree(root, "M", folders, 1000000, 0, 16, 4, "f%07d")
    if "D" in wanted:
        make_d(root)
    if "E" in wanted:
        make_e(root)
    if "K" in wanted:
        make_k(root)
    if "S" in wanted:
        make_s(root)
    if "W" in wanted:
        make_w(root)
    if "U" in wanted:
        make_u(root)
    if "R" in wanted:
        make_r(root)
    print(root)


if __name__ == "__main__":
    sys.exit(main())
