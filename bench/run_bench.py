#!/usr/bin/env python3
"""Times harvelin-cli beside GNU tar, cp -r, the cat floor and our own floors
with hyperfine and writes a Markdown table (bench/results.md).

For every workload of make_workloads.py: pack against `tar cf`, `cp -r`,
`cat` of the same files into one file and read_floor (open and read every
file, nothing else); restore against `tar xf`, `cp -r` and write_floor
(create and write every file, nothing else), the floors on 1, 8 and all
threads for the many-file workloads; pack --cipher and the restore of its
archive against the plain ones; for C the restore of an archive packed with
--times; and `list` of the 100,000-entry archive against `dd` of its
directory bytes. For B and C a thread-scaling table times pack and restore
with HARVELIN_THREADS at 1, 2, 4, 8 and all cores (the threads that work, the
calling thread included) beside the read and write floors on as many threads
and tar, and both on two cores (taskset -c 0,1)
with their own thread count and with one thread, and a durability table
times pack and restore with --durable and --no-durable on one thread and the
default beside tar and tar followed by sync (--durability-only: that table
alone); the other restore rows run with --no-durable, so they time the making
of the files and the durability table the wait for the disk. The one-file workloads put the same data at several archive
offsets. M (1,000,000 tiny files, only with --only M) gives peak memory only.
D (an archive of deep names) is restored against `tar xf` of the same names;
E (a link fan) is packed, which times the folder scan. K, S and U give peak
memory only: `list` of an archive of 1,000,000 katakana names (K) and of a
sparse file whose header claims a billion entries (S), and the restore of 40
entries below folder chains of their own, 655,280 folders (U). W times the
window opening an archive of 1,000,000 entries offscreen and its peak memory
beyond an empty window's, beside the engine's own reading of the directory
into its entry table (bench/window_open) and harvelin-cli list.
R restores over existing files: R's 4,000 files and C's 100,000 a second time
over themselves, kept and replaced, and an archive of one name stored 20,000
times, each on one thread and the default threads beside tar xf.
The commands of a comparison run interleaved, one run each per round, after a
warm-up round, with the page cache warm; each table gives medians and the
median of the per-round (paired) ratios. Peak memory comes from
/usr/bin/time -v. Everything it writes lives under bench/out/, which git
ignores, and is removed again at the end except the built program and the
workloads.
"""
import argparse
import json
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
OUT = os.path.join(HERE, "out")
GIB = 1 << 30
MIB = 1 << 20

LARGE = ["A", "A65", "A68", "A300"]
MANY = ["B", "C"]
# The peer each target names: packing and restoring one large file is held to
# cp -r (the kernel's copy_file_range), B and C to tar.
TARGET_PEER = dict({w: "cp -r" for w in LARGE}, B="tar", C="tar")
# Peak memory allowed for the 1,000,000-entry workload.
MEMORY_M = {"pack": 160 * MIB, "restore": 64 * MIB}
# --before: an earlier harvelin-cli whose replacements R times beside this one's.
BEFORE = None


def q(path):
    return shlex.quote(path)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build_cli(window=False):
    """A Release build of what is timed; with the window's open for W."""
    build = os.path.join(OUT, "build")
    run(["cmake", "-S", REPO, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DHARVELIN_BUILD_APP=%s" % ("ON" if window else "OFF"), "-DHARVELIN_BUILD_TESTS=OFF",
         "-DHARVELIN_BUILD_BENCH=ON"],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "--target", "harvelin-cli", "read_floor", "write_floor"]
        + (["window_open"] if window else []), stdout=subprocess.DEVNULL)
    return os.path.join(build, "bin")


def hyperfine_round(commands, prepares):
    """One run of each command, in order; returns the wall times in seconds."""
    with tempfile.NamedTemporaryFile(suffix=".json", dir=OUT, delete=False) as f:
        export = f.name
    args = ["hyperfine", "--style", "none", "--runs", "1", "-N", "--export-json", export]
    for p in prepares:
        args += ["--prepare", p]
    args += commands
    run(args, stdout=subprocess.DEVNULL)
    with open(export) as f:
        data = json.load(f)
    os.unlink(export)
    return [r["times"][0] for r in data["results"]]


def compare(named, rounds):
    """named: list of (label, command, prepare). Interleaved rounds after one
    warm-up round; returns {label: [seconds per round]}."""
    labels = [n[0] for n in named]
    commands = ["sh -c " + q(n[1]) for n in named]
    prepares = ["sh -c " + q(n[2]) for n in named]
    hyperfine_round(commands, prepares)  # warm-up: caches, first-touch costs
    times = {label: [] for label in labels}
    for _ in range(rounds):
        for label, t in zip(labels, hyperfine_round(commands, prepares)):
            times[label].append(t)
    return times


def peak_kib(command):
    r = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", command], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return -1


def directory_bytes(archive):
    with open(archive, "rb") as f:
        head = f.read(21)
        count = int.from_bytes(head[9:13], "little")
        offset = 21
        for _ in range(count):
            f.seek(offset)
            n = int.from_bytes(f.read(2), "little")
            offset += 34 + n
    return offset


def file_list(root, name, path):
    with open(path, "wb") as out:
        for folder, subfolders, files in os.walk(os.path.join(root, name)):
            subfolders.sort()
            for f in sorted(files):
                out.write(os.path.join(folder, f).encode() + b"\0")


def size_list(root, name, path):
    """ "SIZE NAME" records for write_floor, NAME relative to the workload."""
    top = os.path.join(root, name)
    with open(path, "wb") as out:
        for folder, subfolders, files in os.walk(top):
            subfolders.sort()
            for f in sorted(files):
                full = os.path.join(folder, f)
                rel = os.path.relpath(full, root)
                out.write(b"%d %s\0" % (os.path.getsize(full), rel.encode()))


def thread_counts():
    return sorted({1, 8, os.cpu_count() or 1})


def scaling_counts():
    return sorted({1, 2, 4, 8, os.cpu_count() or 1})


def plural(n):
    return "%d thread%s" % (n, "s" if n > 1 else "")


TWO_CORES = "taskset -c 0,1 "


def scaling(cli, read_floor, write_floor, work, w, src, pac, tarball, files, sizes, out, dest,
            clear_out, clear_dest, rounds):
    """Pack and restore with HARVELIN_THREADS at each count, the floors on as
    many threads, tar, and both on two cores; one interleaved comparison each."""
    counts = scaling_counts()
    pack_cmd = "%s pack --quiet %s %s" % (q(cli), q(out), q(src))
    restore_cmd = "%s restore --quiet --overwrite=all --no-durable %s %s" % (q(cli), q(pac),
                                                                              q(dest))
    print("%s: timing pack on 1 to %d threads" % (w, counts[-1]), file=sys.stderr)
    pack = compare(
        [("pack, %s" % plural(n), "HARVELIN_THREADS=%d %s" % (n, pack_cmd), clear_out)
         for n in counts]
        + [("read floor, %s" % plural(n), "%s -j %d %s" % (q(read_floor), n, q(files)), clear_out)
           for n in counts]
        + [("tar", "tar cf %s -C %s %s" % (q(out), q(work), w), clear_out),
           ("pack, 2 cores", TWO_CORES + pack_cmd, clear_out),
           ("pack, 2 cores, 1 thread", "HARVELIN_THREADS=1 " + TWO_CORES + pack_cmd, clear_out)],
        rounds)
    print("%s: timing restore on 1 to %d threads" % (w, counts[-1]), file=sys.stderr)
    restore = compare(
        [("restore, %s" % plural(n), "HARVELIN_THREADS=%d %s" % (n, restore_cmd), clear_dest)
         for n in counts]
        + [("write floor, %s" % plural(n),
            "%s -j %d %s %s" % (q(write_floor), n, q(sizes), q(dest)), clear_dest)
           for n in counts]
        + [("tar", "tar xf %s -C %s" % (q(tarball), q(dest)), clear_dest),
           ("restore, 2 cores", TWO_CORES + restore_cmd, clear_dest),
           ("restore, 2 cores, 1 thread", "HARVELIN_THREADS=1 " + TWO_CORES + restore_cmd,
            clear_dest)],
        rounds)
    return {"counts": counts, "pack": pack, "restore": restore}


def durability(cli, work, w, src, pac, tarball, out, dest, clear_out, clear_dest, rounds):
    """Pack and restore with --durable and --no-durable, on one thread and the
    default, beside tar and tar followed by sync; one interleaved comparison each."""
    runs = [("1 thread", "HARVELIN_THREADS=1 "), ("default threads", "")]
    modes = [("durable", "--durable"), ("no-durable", "--no-durable")]
    print("%s: timing pack and restore with and without --durable" % w, file=sys.stderr)
    pack = compare(
        [("pack %s, %s" % (m, t), "%s%s pack --quiet %s %s %s" % (env, q(cli), flag, q(out), q(src)),
          clear_out) for t, env in runs for m, flag in modes]
        + [("tar cf", "tar cf %s -C %s %s" % (q(out), q(work), w), clear_out),
           ("tar cf && sync", "tar cf %s -C %s %s && sync" % (q(out), q(work), w), clear_out)],
        rounds)
    restore = compare(
        [("restore %s, %s" % (m, t),
          "%s%s restore --quiet --overwrite=all %s %s %s" % (env, q(cli), flag, q(pac), q(dest)),
          clear_dest) for t, env in runs for m, flag in modes]
        + [("tar xf", "tar xf %s -C %s" % (q(tarball), q(dest)), clear_dest),
           ("tar xf && sync", "tar xf %s -C %s && sync" % (q(tarball), q(dest)), clear_dest)],
        rounds)
    return {"pack": pack, "restore": restore}


def durability_table(add, w, d):
    """The table of --durable against --no-durable and tar; returns its target checks."""
    med = statistics.median
    add("With and without --durable (each file and the archive named only once its data is on"
        " the disk), on one thread and the default threads, beside tar and tar followed by"
        " sync. Ratios are paired.")
    add("")
    add("| run | durable s | no-durable s | durable / no-durable | durable / tar"
        " | durable / tar && sync |")
    add("|---|---:|---:|---:|---:|---:|")
    for kind, tar in (("pack", "tar cf"), ("restore", "tar xf")):
        t = d[kind]
        for threads in ("1 thread", "default threads"):
            on, off = "%s durable, %s" % (kind, threads), "%s no-durable, %s" % (kind, threads)
            add("| %s, %s | %s | %s | %.2f | %.2f | %.2f |"
                % (kind, threads, fmt(med(t[on])), fmt(med(t[off])), paired(t, on, off),
                   paired(t, on, tar), paired(t, on, tar + " && sync")))
    add("")
    add("tar cf %s s, tar cf && sync %s s; tar xf %s s, tar xf && sync %s s."
        % (fmt(med(d["pack"]["tar cf"])), fmt(med(d["pack"]["tar cf && sync"])),
           fmt(med(d["restore"]["tar xf"])), fmt(med(d["restore"]["tar xf && sync"]))))
    add("")
    checks = []
    ratio = paired(d["pack"], "pack durable, default threads", "tar cf")
    checks.append(("pack %s durable at most 1.0 x tar cf" % w, ratio, ratio <= 1.0))
    ratio = paired(d["restore"], "restore durable, default threads", "tar xf && sync")
    checks.append(("restore %s durable at most 1.1 x tar xf && sync" % w, ratio, ratio <= 1.1))
    return checks


def paired(times, a, b):
    return statistics.median(x / y for x, y in zip(times[a], times[b]))


def machine(work):
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", work], capture_output=True,
                        text=True).stdout.strip() or "unknown"
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    hyper = subprocess.run(["hyperfine", "--version"], capture_output=True, text=True).stdout
    tar = subprocess.run(["tar", "--version"], capture_output=True, text=True).stdout
    commit = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    return {
        "cpu": cpu,
        "cores": os.cpu_count(),
        "kernel": platform.release(),
        "fs": fs,
        "memory": "%.0f GiB" % (mem_kib / (1 << 20)),
        "hyperfine": hyper.strip(),
        "tar": tar.splitlines()[0] if tar else "tar",
        "commit": commit,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default=os.path.join(OUT, "work"),
                        help="the workloads folder (made by make_workloads.py when missing)")
    parser.add_argument("--bin", help="folder of harvelin-cli, read_floor and write_floor to time"
                        " (default: a Release build in bench/out)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--only", choices=LARGE + MANY + list(SPECIAL) + ["M"], action="append")
    parser.add_argument("--output", default=os.path.join(HERE, "results.md"))
    parser.add_argument("--durability-only", action="store_true",
                        help="only the durability table of B and C")
    parser.add_argument("--before", help="an earlier harvelin-cli, whose replacements (R) run"
                        " interleaved with this one's, on the default threads")
    args = parser.parse_args()
    global BEFORE
    BEFORE = os.path.abspath(args.before) if args.before else None
    if args.durability_only:
        args.only = [w for w in (args.only or MANY) if w in MANY] or MANY

    for tool in ("hyperfine", "/usr/bin/time", "tar", "cp", "dd", "cmake", "taskset"):
        if not shutil.which(tool):
            sys.exit("missing %s (bash scripts/setup.sh installs it)" % tool)
    os.makedirs(OUT, exist_ok=True)
    work = os.path.abspath(args.work)
    wanted = args.only or LARGE + MANY + list(SPECIAL)
    run([sys.executable, os.path.join(HERE, "make_workloads.py"), work]
        + sum((["--only", w] for w in wanted), []), stdout=subprocess.DEVNULL)
    bin_dir = os.path.abspath(args.bin) if args.bin else build_cli("W" in wanted)
    cli = os.path.join(bin_dir, "harvelin-cli")
    read_floor = os.path.join(bin_dir, "read_floor")
    write_floor = os.path.join(bin_dir, "write_floor")
    scratch = os.path.join(OUT, "run")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    out = os.path.join(scratch, "out")
    dest = os.path.join(scratch, "restored")
    clear_out = "rm -rf %s && sync" % q(out)
    clear_dest = "rm -rf %s && mkdir %s && sync" % (q(dest), q(dest))

    results = {}
    try:
        for w in wanted:
            if w in SPECIAL:
                results[w] = SPECIAL[w](cli, work, scratch, args.rounds)
                continue
            src = os.path.join(work, w)
            if w == "M":
                results[w] = {"memory": memory_only(cli, src, scratch, out, dest, clear_out,
                                                    clear_dest)}
                continue
            pac = os.path.join(scratch, w + ".pac")
            cpac = os.path.join(scratch, w + ".cipher.pac")
            tarball = os.path.join(scratch, w + ".tar")
            tpac = os.path.join(scratch, w + ".times.pac")
            files = os.path.join(scratch, w + ".files")
            sizes = os.path.join(scratch, w + ".sizes")
            if args.durability_only:
                run([cli, "pack", "--quiet", pac, src])
                run(["tar", "cf", tarball, "-C", work, w])
                results[w] = {"durability": durability(cli, work, w, src, pac, tarball, out, dest,
                                                       clear_out, clear_dest, args.rounds)}
                for p in (pac, tarball):
                    os.unlink(p)
                subprocess.run(["rm", "-rf", out, dest])
                continue
            file_list(work, w, files)
            size_list(work, w, sizes)
            run([cli, "pack", "--quiet", pac, src])
            run([cli, "pack", "--quiet", "--cipher", cpac, src])
            run([cli, "pack", "--quiet", "--times", tpac, src])
            run(["tar", "cf", tarball, "-C", work, w])
            threads = thread_counts() if w in MANY else [1]
            print("%s: timing pack" % w, file=sys.stderr)
            pack = compare([
                ("harvelin-cli pack", "%s pack --quiet %s %s" % (q(cli), q(out), q(src)), clear_out),
                ("harvelin-cli pack --cipher",
                 "%s pack --quiet --cipher %s %s" % (q(cli), q(out), q(src)), clear_out),
                ("tar", "tar cf %s -C %s %s" % (q(out), q(work), w), clear_out),
                ("cp -r", "cp -r %s %s" % (q(src), q(out)), clear_out),
                ("cat", "xargs -0 cat < %s > %s" % (q(files), q(out)), clear_out),
            ] + [("read floor, %d thread%s" % (n, "s" if n > 1 else ""),
                  "%s -j %d %s" % (q(read_floor), n, q(files)), clear_out) for n in threads],
                args.rounds)
            print("%s: timing restore" % w, file=sys.stderr)
            # The restore rows time the files' making; the durability table, the wait for the disk.
            fast = "%s restore --quiet --overwrite=all --no-durable" % q(cli)
            restore = compare([
                ("harvelin-cli restore", "%s %s %s" % (fast, q(pac), q(dest)), clear_dest),
                ("harvelin-cli restore (cipher)", "%s %s %s" % (fast, q(cpac), q(dest)), clear_dest),
                ("harvelin-cli restore (times)", "%s %s %s" % (fast, q(tpac), q(dest)), clear_dest),
                ("tar", "tar xf %s -C %s" % (q(tarball), q(dest)), clear_dest),
                ("cp -r", "cp -r %s %s/" % (q(src), q(dest)), clear_dest),
            ] + [("write floor, %d thread%s" % (n, "s" if n > 1 else ""),
                  "%s -j %d %s %s" % (q(write_floor), n, q(sizes), q(dest)), clear_dest)
                 for n in threads], args.rounds)
            print("%s: peak memory" % w, file=sys.stderr)
            memory = {
                "pack": peak_kib("%s && %s pack --quiet %s %s" % (clear_out, q(cli), q(out), q(src))),
                "pack --cipher": peak_kib("%s && %s pack --quiet --cipher %s %s"
                                          % (clear_out, q(cli), q(out), q(src))),
                "restore": peak_kib("%s && %s restore --quiet %s %s"
                                    % (clear_dest, q(cli), q(pac), q(dest))),
                "restore (cipher)": peak_kib("%s && %s restore --quiet %s %s"
                                             % (clear_dest, q(cli), q(cpac), q(dest))),
                "tar cf": peak_kib("%s && tar cf %s -C %s %s" % (clear_out, q(out), q(work), w)),
                "tar xf": peak_kib("%s && tar xf %s -C %s" % (clear_dest, q(tarball), q(dest))),
            }
            listing = None
            if w == "C":
                print("C: timing list", file=sys.stderr)
                n = directory_bytes(pac)
                listing = compare([
                    ("harvelin-cli list", "%s list %s > /dev/null" % (q(cli), q(pac)), "true"),
                    ("dd of the directory",
                     "dd if=%s of=/dev/null bs=4M count=%d iflag=count_bytes status=none"
                     % (q(pac), n), "true"),
                ], args.rounds)
                listing["bytes"] = n
            scaled = None
            durable = None
            if w in MANY:
                scaled = scaling(cli, read_floor, write_floor, work, w, src, pac, tarball, files,
                                 sizes, out, dest, clear_out, clear_dest, args.rounds)
                durable = durability(cli, work, w, src, pac, tarball, out, dest, clear_out,
                                     clear_dest, args.rounds)
            largest = max(os.path.getsize(os.path.join(d, f))
                          for d, _, fs in os.walk(src) for f in fs)
            results[w] = {"pack": pack, "restore": restore, "memory": memory, "list": listing,
                          "largest": largest, "scaling": scaled, "durability": durable}
            for p in (pac, cpac, tpac, tarball, files, sizes):
                os.unlink(p)
            subprocess.run(["rm", "-rf", out, dest])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    write_table(args.output, machine(work), results, args.rounds)
    print(args.output)


def memory_only(cli, src, scratch, out, dest, clear_out, clear_dest):
    """Peak memory of packing and restoring a workload, and of tar beside them."""
    pac = os.path.join(scratch, "M.pac")
    tarball = os.path.join(scratch, "M.tar")
    print("M: peak memory", file=sys.stderr)
    memory = {
        "pack": peak_kib("%s && %s pack --quiet %s %s" % (clear_out, q(cli), q(pac), q(src))),
        "restore": peak_kib("%s && %s restore --quiet %s %s" % (clear_dest, q(cli), q(pac), q(dest))),
    }
    work, name = os.path.split(src)
    memory["tar cf"] = peak_kib("tar cf %s -C %s %s" % (q(tarball), q(work), name))
    memory["tar xf"] = peak_kib("%s && tar xf %s -C %s" % (clear_dest, q(tarball), q(dest)))
    for p in (pac, tarball):
        os.unlink(p)
    subprocess.run(["rm", "-rf", out, dest])
    return memory


def bench_deep(cli, work, scratch, rounds):
    """D: restore of 1,200 entries 1,900 folder levels deep, beside tar xf."""
    pac = os.path.join(work, "D", "deep.pac")
    tarball = os.path.join(work, "D", "deep.tar")
    dest = os.path.join(scratch, "deep")
    clear = "rm -rf %s && mkdir %s && sync" % (q(dest), q(dest))
    print("D: timing restore", file=sys.stderr)
    restore = compare([
        ("harvelin-cli restore",
         "%s restore --quiet --overwrite=all --no-durable %s %s" % (q(cli), q(pac), q(dest)),
         clear),
        ("tar", "tar xf %s -C %s" % (q(tarball), q(dest)), clear),
    ], rounds)
    subprocess.run(["rm", "-rf", dest])
    return {"restore": restore, "bytes": os.path.getsize(pac)}


def bench_fan(cli, work, scratch, rounds):
    """E: pack of a folder whose links fan out to 2^29 paths over 30 folders."""
    src = os.path.join(work, "E", "c00")
    out = os.path.join(scratch, "fan.pac")
    clear = "rm -f %s" % q(out)
    print("E: timing pack (folder scan)", file=sys.stderr)
    pack = compare([
        ("harvelin-cli pack", "%s pack --quiet %s %s" % (q(cli), q(out), q(src)), clear),
    ], rounds)
    if os.path.exists(out):
        os.unlink(out)
    run([cli, "pack", "--quiet", out, src])
    listed = subprocess.run([cli, "list", out], capture_output=True, text=True, check=True)
    entries = len(listed.stdout.splitlines())
    os.unlink(out)
    return {"pack": pack, "entries": entries}


def bench_again(cli, work, scratch, rounds):
    """R: restores over existing files, on one thread and the default threads,
    beside tar xf over the same files: the 4,000 files of R and the 100,000 of
    C restored a second time over themselves, keeping them (--overwrite=none,
    tar --skip-old-files) and replacing them (--overwrite=all, tar's own
    unlink and create), the replacement also beside a fresh restore; and the
    archive of one name stored 20,000 times restored into an empty folder."""
    cases = {}
    one = "HARVELIN_THREADS=1 "
    trees = [("R", os.path.join(work, "R"), "files"), ("C", work, "C")]
    for label, parent, name in trees:
        pac = os.path.join(scratch, label + ".again.pac")
        tarball = os.path.join(scratch, label + ".again.tar")
        dest = os.path.join(scratch, "again")
        fresh = os.path.join(scratch, "fresh")
        run([cli, "pack", "--quiet", pac, os.path.join(parent, name)])
        run(["tar", "cf", tarball, "-C", parent, name])
        subprocess.run(["rm", "-rf", dest])
        os.makedirs(dest)
        run([cli, "restore", "--quiet", pac, dest], stdin=subprocess.DEVNULL)
        restore = "%s restore --quiet --overwrite=%%s %s %s" % (q(cli), q(pac), q(dest))
        tar = "tar xf %s -C %s" % (q(tarball), q(dest))
        print("%s: timing a second restore, keeping" % label, file=sys.stderr)
        cases["%s kept" % label] = compare([
            ("1 thread", one + restore % "none", "sync"),
            ("default", restore % "none", "sync"),
            ("tar", tar + " --skip-old-files", "sync"),
        ], rounds)
        print("%s: timing a second restore, replacing" % label, file=sys.stderr)
        clear_fresh = "rm -rf %s && mkdir %s && sync" % (q(fresh), q(fresh))
        before = []
        if BEFORE:
            before = [("before", "%s restore --quiet --overwrite=all %s %s"
                       % (q(BEFORE), q(pac), q(dest)), "sync")]
        cases["%s replaced" % label] = compare([
            ("1 thread", one + restore % "all", "sync"),
            ("default", restore % "all", "sync"),
            ("tar", tar, "sync"),
            ("fresh restore", "%s restore --quiet %s %s" % (q(cli), q(pac), q(fresh)), clear_fresh),
        ] + before, rounds)
        subprocess.run(["rm", "-rf", dest, fresh, pac, tarball])
    pac = os.path.join(work, "R", "one-name.pac")
    tarball = os.path.join(work, "R", "one-name.tar")
    dest = os.path.join(scratch, "one-name")
    clear = "rm -rf %s && mkdir %s && sync" % (q(dest), q(dest))
    restore = "%s restore --quiet --overwrite=%%s %s %s" % (q(cli), q(pac), q(dest))
    tar = "tar xf %s -C %s" % (q(tarball), q(dest))
    for mode, peer in (("none", tar + " --skip-old-files"), ("all", tar)):
        print("R: timing the archive of one name, --overwrite=%s" % mode, file=sys.stderr)
        cases["one name %s" % ("kept" if mode == "none" else "replaced")] = compare([
            ("1 thread", one + restore % mode, clear),
            ("default", restore % mode, clear),
            ("tar", peer, clear),
        ], rounds)
    subprocess.run(["rm", "-rf", dest])
    return {"cases": cases}


def list_peak(cli, pac):
    """Peak memory of `list` of `pac`, its exit status and its standard error."""
    r = subprocess.run(["/usr/bin/time", "-v", cli, "list", pac], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    peak = -1
    said = []
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            peak = int(line.split(":")[1])
        elif not line.startswith(("\t", "Command exited")):
            said.append(line)
    return {"peak": peak, "status": r.returncode, "said": " ".join(said)}


def bench_kana(cli, work, scratch, rounds):
    """K: list of 1,000,000 entries with half-width katakana names."""
    pac = os.path.join(work, "K", "kana.pac")
    print("K: peak memory of list", file=sys.stderr)
    result = list_peak(cli, pac)
    result["bytes"] = os.path.getsize(pac)
    return result


def bench_sparse(cli, work, scratch, rounds):
    """S: list of a sparse file whose header claims a billion entries."""
    pac = os.path.join(work, "S", "sparse.pac")
    print("S: peak memory of list", file=sys.stderr)
    result = list_peak(cli, pac)
    result["bytes"] = os.path.getsize(pac)
    return result


def bench_chains(cli, work, scratch, rounds):
    """U: restore of 40 entries, each below a chain of 16,382 folders of its own."""
    pac = os.path.join(work, "U", "chains.pac")
    dest = os.path.join(scratch, "chains")
    print("U: peak memory of restore", file=sys.stderr)
    peak = peak_kib("rm -rf %s && mkdir %s && %s restore --quiet %s %s"
                    % (q(dest), q(dest), q(cli), q(pac), q(dest)))
    subprocess.run(["rm", "-rf", dest])
    return {"peak": peak, "bytes": os.path.getsize(pac)}


def bench_window(cli, work, scratch, rounds):
    """W: the window opening an archive of 1,000,000 entries, beside the engine."""
    pac = os.path.join(work, "W", "million.pac")
    program = os.path.join(os.path.dirname(cli), "window_open")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    def measure(*args):
        r = subprocess.run([program] + list(args), capture_output=True, text=True, env=env,
                           check=True)
        ms, rows, peak = r.stdout.split()
        return {"ms": float(ms), "rows": int(rows), "peak": int(peak)}

    print("W: the window's open and memory", file=sys.stderr)
    measure("open", pac)  # warm-up: the page cache, the fonts
    runs = {"empty": [], "open": [], "table": []}
    for _ in range(rounds):
        runs["empty"].append(measure("empty"))
        runs["open"].append(measure("open", pac))
        runs["table"].append(measure("table", pac))
    sorts = []
    for _ in range(rounds):
        r = subprocess.run([program, "sort", pac], capture_output=True, text=True, env=env,
                           check=True)
        by_name, by_size, peak = r.stdout.split()
        sorts.append({"name": float(by_name), "size": float(by_size), "peak": int(peak)})
    listed = compare([("harvelin-cli list", "%s list %s > /dev/null" % (q(cli), q(pac)), "true")],
                     rounds)["harvelin-cli list"]
    return {"bytes": os.path.getsize(pac), "runs": runs, "sorts": sorts, "list": listed,
            "list peak": list_peak(cli, pac)["peak"]}


def window_table(add, r):
    """W's paragraph and its targets."""
    med = lambda kind, key: statistics.median(x[key] for x in r["runs"][kind])
    empty = med("empty", "peak")
    window = med("open", "peak") - empty
    entries = r["runs"]["open"][0]["rows"]
    add("## Workload W: the window's contents list")
    add("")
    add("The main window (offscreen) opening an archive of %s entries (%d bytes) through its"
        " open path (OpenPaths, as the command line and Ctrl+O) and drawing the list once:"
        " %s s (min %s, max %s); peak memory %.1f MiB, %.1f MiB more than the empty window's"
        " %.1f MiB (%.0f bytes an entry). The engine's own reading of the same directory into"
        " its entry table (ReadEntryTable, bench/window_open table): %s s, %.1f MiB for the table;"
        " harvelin-cli list %s s, peak memory %.1f MiB. Medians of %d runs each."
        % ("{:,}".format(entries), r["bytes"], fmt(med("open", "ms") / 1000),
           fmt(min(x["ms"] for x in r["runs"]["open"]) / 1000),
           fmt(max(x["ms"] for x in r["runs"]["open"]) / 1000), med("open", "peak") / 1024,
           window / 1024, empty / 1024, window * 1024 / entries, fmt(med("table", "ms") / 1000),
           med("table", "peak") / 1024, fmt(statistics.median(r["list"])),
           r["list peak"] / 1024, len(r["runs"]["open"])))
    add("")
    sort = lambda key: statistics.median(x[key] for x in r["sorts"])
    add("A click on a header sorts the million rows: by name (the folder listing's order) %s s,"
        " then by size %s s, each drawn once; peak memory of the window that sorted %.1f MiB."
        % (fmt(sort("name") / 1000), fmt(sort("size") / 1000), sort("peak") / 1024))
    add("")
    return [("window opens W under 1 s", med("open", "ms") / 1000, med("open", "ms") < 1000),
            ("window memory for W at most 64 MiB over the empty window", window / 1024,
             window * 1024 <= WINDOW_MEMORY)]


SPECIAL = {"D": bench_deep, "E": bench_fan, "K": bench_kana, "S": bench_sparse,
           "U": bench_chains, "R": bench_again, "W": bench_window}
# The window's memory for W's million entries beyond the empty window's.
WINDOW_MEMORY = 64 * MIB
# Peak memory allowed for list of K and S and the restore of U.
MEMORY_LIST = 16 * MIB
MEMORY_CHAINS = 16 * MIB


def fmt(seconds):
    return "%.3f" % seconds


def scaling_table(add, w, sc):
    """The thread-scaling table of one workload; returns its target checks."""
    pack, restore, counts = sc["pack"], sc["restore"], sc["counts"]
    med = statistics.median
    add("Thread scaling (HARVELIN_THREADS; the floors on as many threads). Ratios are paired:"
        " against 1 thread, against tar and against the floor on the same number of threads.")
    add("")
    add("| threads | pack s | read floor s | pack / 1 thread | pack / tar cf | pack / floor"
        " | restore s | write floor s | restore / 1 thread | restore / tar xf | restore / floor |")
    add("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n in counts:
        p, rf = "pack, %s" % plural(n), "read floor, %s" % plural(n)
        x, wf = "restore, %s" % plural(n), "write floor, %s" % plural(n)
        add("| %d | %s | %s | %.2f | %.2f | %.2f | %s | %s | %.2f | %.2f | %.2f |"
            % (n, fmt(med(pack[p])), fmt(med(pack[rf])), paired(pack, p, "pack, 1 thread"),
               paired(pack, p, "tar"), paired(pack, p, rf), fmt(med(restore[x])),
               fmt(med(restore[wf])), paired(restore, x, "restore, 1 thread"),
               paired(restore, x, "tar"), paired(restore, x, wf)))
    add("")
    add("tar cf %s s, tar xf %s s. On two cores (taskset -c 0,1): pack %s s, with one thread %s s"
        " (ratio %.2f); restore %s s, with one thread %s s (ratio %.2f)."
        % (fmt(med(pack["tar"])), fmt(med(restore["tar"])), fmt(med(pack["pack, 2 cores"])),
           fmt(med(pack["pack, 2 cores, 1 thread"])),
           paired(pack, "pack, 2 cores", "pack, 2 cores, 1 thread"),
           fmt(med(restore["restore, 2 cores"])), fmt(med(restore["restore, 2 cores, 1 thread"])),
           paired(restore, "restore, 2 cores", "restore, 2 cores, 1 thread")))
    add("")
    top = "restore, %s" % plural(counts[-1])
    checks = []
    ratio = paired(restore, top, "tar")
    checks.append(("restore %s on %s at most 0.35 x tar xf" % (w, plural(counts[-1])), ratio,
                   ratio <= 0.35))
    ratio = paired(restore, top, "write floor, 8 threads")
    checks.append(("restore %s on %s at most 1.5 x write floor on 8" % (w, plural(counts[-1])),
                   ratio, ratio <= 1.5))
    for kind in ("pack", "restore"):
        t = sc[kind]
        ratio = paired(t, "%s, 2 cores" % kind, "%s, 2 cores, 1 thread" % kind)
        checks.append(("%s %s on 2 cores at most 1.0 x 1 thread" % (kind, w), ratio,
                       ratio <= 1.0))
    return checks


def write_table(path, m, results, rounds):
    lines = []
    add = lines.append
    add("# Harvelin benchmark results")
    add("")
    add("Made by `python3 bench/run_bench.py` (commit %s): %d interleaved rounds after a warm-up"
        " round, warm page cache, `sync` before every run (not timed), wall time from hyperfine."
        " Ratios are the median of the per-round ratios harvelin-cli / peer; below 1 is faster."
        % (m["commit"], rounds))
    add("")
    add("Machine: %s, %d cores, %s RAM, Linux %s, work folder on %s; %s, %s."
        % (m["cpu"], m["cores"], m["memory"], m["kernel"], m["fs"], m["hyperfine"], m["tar"]))
    add("")
    add("Workloads: A one 1 GiB random file, its data at archive offset 64, and A65, A68, A300"
        " the same file under names that put its data at offsets 65, 68 and 300; B 20,000 files"
        " of 1-16 KiB in 210 nested folders; C 100,000 files of 0-512 B in 1,000 folders;"
        " M 1,000,000 files of 0-16 B in 1,000 folders (peak memory only); D 1,200 entries 1,900"
        " folder levels deep; E a fan of folder links, 2^29 paths over 30 folders; K 1,000,000"
        " entries named in half-width katakana and S a sparse file whose header claims a billion"
        " entries (list, peak memory only); U 40 entries below folder chains of their own,"
        " 655,280 folders (restore, peak memory only); R restores over existing files (4,000"
        " files, C, and one name stored 20,000 times); W an archive of 1,000,000 entries of 0-16 B"
        " with M's names (the window's contents list). The floors are"
        " bench/read_floor (open and read every file) and bench/write_floor (create and write"
        " every file), on the threads named.")
    add("")
    checks = []
    for w, r in results.items():
        if w == "W":
            checks += window_table(add, r)
            continue
        if w == "D":
            t = r["restore"]
            mine = statistics.median(t["harvelin-cli restore"])
            add("## Workload D: deep names")
            add("")
            add("Restore of an archive (%d bytes) of 1,200 entries, each in a folder of its own"
                " below one chain of 1,899 folders (about 3,800 bytes per name): harvelin-cli"
                " restore %s s (min %s, max %s), tar xf of the same names %s s, ratio %.2f."
                % (r["bytes"], fmt(mine), fmt(min(t["harvelin-cli restore"])),
                   fmt(max(t["harvelin-cli restore"])), fmt(statistics.median(t["tar"])),
                   paired(t, "harvelin-cli restore", "tar")))
            add("")
            checks.append(("restore D under 1 s", mine, mine < 1.0))
            continue
        if w in ("K", "S"):
            add("## Workload %s: list" % w)
            add("")
            what = ("1,000,000 entries with names of half-width katakana" if w == "K" else
                    "a sparse file whose header claims 1,000,000,000 entries")
            add("`harvelin-cli list` of %s (%d bytes): peak memory %.1f MiB, exit status %d%s."
                % (what, r["bytes"], r["peak"] / 1024, r["status"],
                   (", standard error \"%s\"" % r["said"]) if r["said"] else ""))
            add("")
            checks.append(("peak memory list %s at most %.0f MiB" % (w, MEMORY_LIST / MIB),
                           r["peak"] * 1024 / MIB, r["peak"] * 1024 <= MEMORY_LIST))
            if w == "S":
                said = r["said"].split(":")[0].split()
                number = int(said[-1]) if said and said[-1].isdigit() else -1
                checks.append(("list S says the archive is cut short (error number 62)", number,
                               number == 62 and r["status"] == 1))
            continue
        if w == "U":
            add("## Workload U: folder chains")
            add("")
            add("Restore of 40 entries, each below a chain of 16,382 folders of its own (655,280"
                " folders, archive %d bytes): peak memory %.1f MiB." % (r["bytes"], r["peak"] / 1024))
            add("")
            checks.append(("peak memory restore U at most %.0f MiB" % (MEMORY_CHAINS / MIB),
                           r["peak"] * 1024 / MIB, r["peak"] * 1024 <= MEMORY_CHAINS))
            continue
        if w == "R":
            med = statistics.median
            add("## Restores over existing files")
            add("")
            add("A second restore over its own files, keeping them (`--overwrite=none`, beside"
                " `tar xf --skip-old-files`) and replacing them (`--overwrite=all`, beside `tar"
                " xf`, which unlinks and creates), for R's 4,000 files of 0.5-2 KiB in 40 folders"
                " and C's 100,000; and an archive of one one-letter name stored 20,000 times"
                " (700 KB) restored into an empty folder, beside a tar of the same. 1 thread is"
                " HARVELIN_THREADS=1, default the run's own thread count; before, where given,"
                " the default threads of the harvelin-cli named by --before, in the same rounds.")
            add("")
            add("| case | 1 thread s | default s | default / 1 thread | tar s | default / tar"
                " | fresh restore s | default / fresh | before s | default / before |")
            add("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
            for case, t in r["cases"].items():
                fresh = "fresh restore" in t
                before = "before" in t
                add("| %s | %s | %s | %.2f | %s | %.2f | %s | %s | %s | %s |"
                    % (case, fmt(med(t["1 thread"])), fmt(med(t["default"])),
                       paired(t, "default", "1 thread"), fmt(med(t["tar"])),
                       paired(t, "default", "tar"),
                       fmt(med(t["fresh restore"])) if fresh else "",
                       "%.2f" % paired(t, "default", "fresh restore") if fresh else "",
                       fmt(med(t["before"])) if before else "",
                       "%.2f" % paired(t, "default", "before") if before else ""))
                ratio = paired(t, "default", "1 thread")
                checks.append(("%s: default threads at most 1.0 x 1 thread" % case, ratio,
                               ratio <= 1.0))
                if fresh:
                    ratio = paired(t, "default", "tar")
                    checks.append(("%s at most 1.0 x tar xf" % case, ratio, ratio <= 1.0))
                    ratio = paired(t, "default", "fresh restore")
                    checks.append(("%s at most 3.0 x a fresh restore" % case, ratio,
                                   ratio <= 3.0))
            add("")
            continue
        if w == "E":
            t = r["pack"]["harvelin-cli pack"]
            add("## Workload E: link fan")
            add("")
            add("Pack of a folder of 30 levels, each holding a file and two links to the next"
                " (2^29 paths): harvelin-cli pack %s s (min %s, max %s), %d entries stored,"
                " each folder entered once." % (fmt(statistics.median(t)), fmt(min(t)),
                                                fmt(max(t)), r["entries"]))
            add("")
            checks.append(("pack E under 1 s", statistics.median(t), statistics.median(t) < 1.0))
            continue
        add("## Workload %s" % w)
        add("")
        if "pack" not in r:
            checks += durability_table(add, w, r["durability"])
            continue
        if w == "M":
            mem = r["memory"]
            add("Peak memory (MiB): " + ", ".join("%s %.1f" % (k, v / 1024) for k, v in mem.items()))
            add("")
            for k, limit in MEMORY_M.items():
                checks.append(("peak memory %s M at most %.0f MiB" % (k, limit / MIB),
                               mem[k] * 1024 / MIB, mem[k] * 1024 <= limit))
            continue
        add("| command | median s | min s | max s | harvelin-cli / this |")
        add("|---|---:|---:|---:|---:|")
        for kind in ("pack", "restore"):
            t = r[kind]
            mine = "harvelin-cli %s" % kind
            for label, values in t.items():
                name = label if label.startswith("harvelin") else "%s (%s)" % (label, kind)
                ratio = "" if label == mine else "%.2f" % paired(t, mine, label)
                add("| %s | %s | %s | %s | %s |" % (name, fmt(statistics.median(values)),
                                                  fmt(min(values)), fmt(max(values)), ratio))
            peer = TARGET_PEER[w]
            ratio = paired(t, mine, peer)
            checks.append(("%s %s at most 1.0 x %s" % (kind, w, peer), ratio, ratio <= 1.0))
        if w in LARGE:
            for label in ("harvelin-cli pack", "harvelin-cli pack --cipher"):
                ratio = paired(r["pack"], label, "cat")
                checks.append(("%s %s at most 1.1 x cat" % (label[len("harvelin-cli "):], w),
                               ratio, ratio <= 1.1))
        if w == "C":
            ratio = paired(r["restore"], "harvelin-cli restore (times)", "harvelin-cli restore")
            checks.append(("restore (times) C at most 1.15 x restore", ratio, ratio <= 1.15))
        add("")
        mem = r["memory"]
        add("Peak memory (MiB): " + ", ".join("%s %.1f" % (k, v / 1024) for k, v in mem.items()))
        add("")
        limit = (r["largest"] + 64 * MIB) if w in LARGE else 64 * MIB
        for k in ("pack", "restore"):
            checks.append(("peak memory %s %s at most %.0f MiB" % (k, w, limit / MIB),
                           mem[k] * 1024 / MIB, mem[k] * 1024 <= limit))
        if r["list"]:
            t = r["list"]
            ratio = paired(t, "harvelin-cli list", "dd of the directory")
            add("List of the 100,000-entry archive (directory %d bytes): harvelin-cli list %s s,"
                " dd of the directory bytes %s s, ratio %.2f."
                % (t["bytes"], fmt(statistics.median(t["harvelin-cli list"])),
                   fmt(statistics.median(t["dd of the directory"])), ratio))
            add("")
            checks.append(("list C at most 1.5 x dd of its directory", ratio, ratio <= 1.5))
        if r.get("scaling"):
            checks += scaling_table(add, w, r["scaling"])
        if r.get("durability"):
            checks += durability_table(add, w, r["durability"])
    add("## Targets")
    add("")
    add("| target | measured | met |")
    add("|---|---:|---|")
    for name, value, ok in checks:
        add("| %s | %.2f | %s |" % (name, value, "yes" if ok else "**no**"))
    add("")
    # The file-system table comes from fs_bench.py and stays where it is.
    kept = ""
    if os.path.exists(path):
        old = open(path).read()
        at = old.find("\n## File systems")
        if at >= 0:
            kept = old[at:]
    with open(path, "w") as f:
        f.write("\n".join(lines) + kept)


if __name__ == "__main__":
    sys.exit(main())
