#!/usr/bin/env python3
"""Times pack and restore of B and C on freshly made file systems (ext4 with
its journal, xfs, btrfs on loop images, and tmpfs), on one thread and the
default, beside GNU tar and the write floors on one thread and on all cores
(plain creation under the name, an unnamed file linked to its name, and a
hidden file renamed to it), and writes the table into bench/results.md under "## File systems".

Each file system is made anew for the run and removed at the end; the
archive and the tarball lie on the work folder's own file system, so a row
times the writing to the file system named. Needs root (mount, losetup) and
mkfs.ext4, mkfs.xfs, mkfs.btrfs (`bash scripts/setup.sh bench` installs them). Rounds are
interleaved as in run_bench.py, medians and paired ratios.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

import run_bench as rb

FILE_SYSTEMS = ["ext4", "xfs", "btrfs", "tmpfs"]
MKFS = {
    "ext4": ["mkfs.ext4", "-q", "-F"],
    "xfs": ["mkfs.xfs", "-q", "-f"],
    "btrfs": ["mkfs.btrfs", "-q", "-f"],
}
IMAGE_BYTES = 6 << 30
SECTION = "## File systems"


def make_fs(kind, root):
    """Mounts a new file system of `kind` at root/mnt; returns the mount point."""
    mnt = os.path.join(root, "mnt")
    os.makedirs(mnt, exist_ok=True)
    if kind == "tmpfs":
        rb.run(["mount", "-t", "tmpfs", "-o", "size=%d" % IMAGE_BYTES, "tmpfs", mnt])
        return mnt
    image = os.path.join(root, kind + ".img")
    with open(image, "wb") as f:
        f.truncate(IMAGE_BYTES)
    rb.run(MKFS[kind] + [image], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rb.run(["mount", "-o", "loop", image, mnt])
    return mnt


def unmount(root):
    mnt = os.path.join(root, "mnt")
    subprocess.run(["umount", mnt], stderr=subprocess.DEVNULL)
    shutil.rmtree(root, ignore_errors=True)


def bench_fs(kind, cli, write_floor, work, scratch, workloads, rounds):
    cores = os.cpu_count() or 1
    root = os.path.join(rb.OUT, "fs-" + kind)
    unmount(root)
    os.makedirs(root)
    results = {}
    try:
        mnt = make_fs(kind, root)
        out = os.path.join(mnt, "out.pac")
        dest = os.path.join(mnt, "restored")
        clear_out = "rm -f %s && sync" % rb.q(out)
        clear_dest = "rm -rf %s && mkdir %s && sync" % (rb.q(dest), rb.q(dest))
        for w in workloads:
            src = os.path.join(work, w)
            pac = os.path.join(scratch, w + ".pac")
            tarball = os.path.join(scratch, w + ".tar")
            sizes = os.path.join(scratch, w + ".sizes")
            if not os.path.exists(pac):
                rb.run([cli, "pack", "--quiet", pac, src])
                rb.run(["tar", "cf", tarball, "-C", work, w])
                rb.size_list(work, w, sizes)
            print("%s on %s: timing restore" % (w, kind), file=sys.stderr)
            restore = rb.compare(
                [("restore, %s" % t,
                  "%s%s restore --quiet --overwrite=all %s %s %s"
                  % (env, rb.q(cli), flag, rb.q(pac), rb.q(dest)), clear_dest)
                 for t, env in (("1 thread", "HARVELIN_THREADS=1 "), ("default", ""))
                 for flag in ("--no-durable",)]
                + [("restore durable, %s" % t,
                    "%s%s restore --quiet --overwrite=all %s %s"
                    % (env, rb.q(cli), rb.q(pac), rb.q(dest)), clear_dest)
                   for t, env in (("1 thread", "HARVELIN_THREADS=1 "), ("default", ""))]
                + [("tar xf", "tar xf %s -C %s" % (rb.q(tarball), rb.q(dest)), clear_dest)]
                + [("%s floor, %s" % (name, rb.plural(n)),
                    "%s -j %d %s %s %s > /dev/null" % (rb.q(write_floor), n, flag, rb.q(sizes),
                                                       rb.q(dest)), clear_dest)
                   for name, flag in (("plain", ""), ("unnamed-file", "--tmpfile"),
                                      ("hidden-file", "--hidden"))
                   for n in sorted({1, cores})],
                rounds)
            print("%s on %s: timing pack" % (w, kind), file=sys.stderr)
            pack = rb.compare(
                [("pack, 1 thread", "HARVELIN_THREADS=1 %s pack --quiet %s %s"
                  % (rb.q(cli), rb.q(out), rb.q(src)), clear_out),
                 ("pack, default", "%s pack --quiet %s %s" % (rb.q(cli), rb.q(out), rb.q(src)),
                  clear_out),
                 ("tar cf", "tar cf %s -C %s %s" % (rb.q(out), rb.q(work), w), clear_out)],
                rounds)
            results[w] = {"restore": restore, "pack": pack}
    finally:
        unmount(root)
    return results


def table(results, rounds, commit):
    med = statistics.median
    fmt = rb.fmt
    cores = os.cpu_count() or 1
    lines = [SECTION, ""]
    add = lines.append
    add("Made by `python3 bench/fs_bench.py` (commit %s): each file system made anew on a loop"
        " image (tmpfs in memory), %d interleaved round%s after a warm-up round, `sync` before"
        " every run. Restore rows run with --no-durable, as the floors do not wait for the"
        " disk. Floors: bench/write_floor creating each file under its name (plain), as an"
        " unnamed file linked to its name, or as a hidden file renamed to it, on 1 and %d"
        " threads."
        % (commit, rounds, "s" if rounds > 1 else "", cores))
    add("")
    add("| file system | workload | restore 1 thread s | restore default s | default / 1 thread"
        " | tar xf s | default / tar | plain floor %d s | unnamed floor %d s"
        " | default / faster floor | pack 1 thread s | pack default s | pack default / 1 thread"
        " | tar cf s |" % (cores, cores))
    add("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    checks = []
    for kind, per in results.items():
        for w, r in per.items():
            x, p = r["restore"], r["pack"]
            plain, unnamed = ("plain floor, %s" % rb.plural(cores),
                              "unnamed-file floor, %s" % rb.plural(cores))
            faster = plain if med(x[plain]) <= med(x[unnamed]) else unnamed
            add("| %s | %s | %s | %s | %.2f | %s | %.2f | %s | %s | %.2f | %s | %s | %.2f | %s |"
                % (kind, w, fmt(med(x["restore, 1 thread"])), fmt(med(x["restore, default"])),
                   rb.paired(x, "restore, default", "restore, 1 thread"), fmt(med(x["tar xf"])),
                   rb.paired(x, "restore, default", "tar xf"), fmt(med(x[plain])),
                   fmt(med(x[unnamed])), rb.paired(x, "restore, default", faster),
                   fmt(med(p["pack, 1 thread"])), fmt(med(p["pack, default"])),
                   rb.paired(p, "pack, default", "pack, 1 thread"), fmt(med(p["tar cf"]))))
            for kind_of, t, a, b in (("restore", x, "restore, default", "restore, 1 thread"),
                                     ("pack", p, "pack, default", "pack, 1 thread")):
                ratio = rb.paired(t, a, b)
                checks.append(("%s %s on %s: default at most 1.0 x 1 thread" % (kind_of, w, kind),
                               ratio, ratio <= 1.0))
            if w == "C":
                ratio = rb.paired(x, "restore, default", faster)
                checks.append(("restore C on %s at most 1.2 x the faster floor" % kind, ratio,
                               ratio <= 1.2))
    add("")
    add("The default restore waits for the disk before it names a batch; the safe ways of"
        " making a file, each complete or absent under its name: an unnamed file linked to"
        " its name, or a hidden file renamed to it.")
    add("")
    add("| file system | workload | durable 1 thread s | durable default s | default / 1 thread"
        " | unnamed floor 1 s | hidden floor 1 s | unnamed floor %d s | hidden floor %d s"
        " | cheapest safe way |" % (cores, cores))
    add("|---|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for kind, per in results.items():
        for w, r in per.items():
            x = r["restore"]
            floors = {(way, n): med(x["%s floor, %s" % (way, rb.plural(n))])
                      for way in ("unnamed-file", "hidden-file") for n in sorted({1, cores})}
            cheapest = min(floors, key=floors.get)
            add("| %s | %s | %s | %s | %.2f | %s | %s | %s | %s | %s, %s |"
                % (kind, w, fmt(med(x["restore durable, 1 thread"])),
                   fmt(med(x["restore durable, default"])),
                   rb.paired(x, "restore durable, default", "restore durable, 1 thread"),
                   fmt(floors[("unnamed-file", 1)]), fmt(floors[("hidden-file", 1)]),
                   fmt(floors[("unnamed-file", cores)]), fmt(floors[("hidden-file", cores)]),
                   cheapest[0].split("-")[0], rb.plural(cheapest[1])))
            ratio = rb.paired(x, "restore durable, default", "restore durable, 1 thread")
            checks.append(("durable restore %s on %s: default at most 1.0 x 1 thread" % (w, kind),
                           ratio, ratio <= 1.0))
    add("")
    add("| target | measured | met |")
    add("|---|---:|---|")
    for name, value, ok in checks:
        add("| %s | %.2f | %s |" % (name, value, "yes" if ok else "**no**"))
    add("")
    return lines


def write_section(path, lines):
    """Puts the section in place of an older one, at the end of the results."""
    text = open(path).read() if os.path.exists(path) else "# Harvelin benchmark results\n"
    at = text.find(SECTION)
    head = (text[:at] if at >= 0 else text).rstrip("\n")
    with open(path, "w") as f:
        f.write(head + "\n\n" + "\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default=os.path.join(rb.OUT, "work"))
    parser.add_argument("--bin", help="folder of harvelin-cli and write_floor to time")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--fs", choices=FILE_SYSTEMS, action="append")
    parser.add_argument("--only", choices=rb.MANY, action="append")
    parser.add_argument("--output", default=os.path.join(rb.HERE, "results.md"))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("making file systems needs root")
    for tool in ["hyperfine", "tar", "losetup", "mount"] + [m[0] for m in MKFS.values()]:
        if not shutil.which(tool):
            sys.exit("missing %s (bash scripts/setup.sh bench installs it)" % tool)
    workloads = args.only or rb.MANY
    work = os.path.abspath(args.work)
    rb.run([sys.executable, os.path.join(rb.HERE, "make_workloads.py"), work]
           + sum((["--only", w] for w in workloads), []), stdout=subprocess.DEVNULL)
    bin_dir = os.path.abspath(args.bin) if args.bin else rb.build_cli()
    cli = os.path.join(bin_dir, "harvelin-cli")
    write_floor = os.path.join(bin_dir, "write_floor")
    scratch = os.path.join(rb.OUT, "fs-run")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    results = {}
    try:
        for kind in args.fs or FILE_SYSTEMS:
            results[kind] = bench_fs(kind, cli, write_floor, work, scratch, workloads, args.rounds)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    write_section(args.output, table(results, args.rounds, rb.machine(work)["commit"]))
    print(args.output)


if __name__ == "__main__":
    sys.exit(main())
