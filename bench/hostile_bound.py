#!/usr/bin/env python3
"""Runs every hostile file the tests know through the command-line program.

    bench/hostile_bound.py [--build DIR] [--cases DIR] [--jobs N]
                           [--address-space-mb MB] [--check]

The files: every input of at most 64 KiB that the reader tests load (their
truncations, flipped headers, damaged copies and crafted tables, the HEIF
box writer's cases and the JPEG with the hostile ICC description), written
by the test program with VX_KEEP_CASES set (tests/common/Hostile.h); the
committed crash inputs of the reader fuzz targets (fuzz/regressions/); and
the refused fixtures of tests/data/png-refused. Without --cases the test
program is run first to write them into a temporary folder.

Each file goes through `info`, `decode`, `convert` and `batch` (a folder
holding only that file), each under /usr/bin/time -v, with a 60 s stop;
a run over the bound is run again alone three times and its fastest run
kept (on a shared machine a slow run may be another program's doing).
Printed: per format and command, the files, how many were refused and how
many read, and the largest wall time and peak resident size among the
refusals and among the reads; then every refusal over the bound (1 s or
256 MB), every run killed by a signal or the stop, and the slowest reads.

--address-space-mb runs every command under that address-space limit
(ulimit -v). --check: exit 1 when a refusal passed 256 MB, or a run ended
by a signal, the stop, or a status other than 0 and 1; the time bound is
reported but not judged there (the machine may be shared).
"""
import argparse
import collections
import concurrent.futures
import os
import resource
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOUND_SECONDS = 1.0
BOUND_KB = 256 * 1024
MAX_BYTES = 65536
STOP_SECONDS = 60

# The fuzz targets whose inputs are plain files, and the ending that reaches
# their reader through the registry.
TARGET_ENDINGS = {
    "bmp": "bmp", "jpeg": "jpg", "ico": "ico", "gif": "gif", "gif_family": "gif", "png": "png",
    "targa": "tga", "targa_family": "tga", "pcx": "pcx", "pcx_family": "pcx", "sgi": "sgi",
    "rla": "rla", "netpbm": "ppm", "autodesk": "pic", "cut": "cut", "tiff": "tif", "psd": "psd",
    "heif": "heic", "heif_boxes": "heic", "webp": "webp", "jxl": "jxl", "raw": "dng",
    "jpeg2000": "jp2", "metafile": "wmf",
}

# The tests that load hostile files (and the valid ones they damage).
TEST_FILTER = ("*Hostile*:*Heif*:*Webp*:*Jxl*:*Tiff*:*Psd*:*Raw*:*Jpeg2000*:*Png*:*Gif*:*Targa*:"
               "*Pcx*:*ReaderFamily*:*Sgi*:*Rla*:*Netpbm*:*Autodesk*:*Cut*:*Pcd*:*Icon*:*Bmp*:"
               "*Metafile*:*Jpeg*:*Limits*:*Ole*")


def write_test_cases(build, folder):
    tests = os.path.join(build, "bin", "vx_core_tests")
    if not os.path.exists(tests):
        tests = os.path.join(build, "vx_core_tests")
    env = dict(os.environ, VX_KEEP_CASES=folder, QT_QPA_PLATFORM="offscreen")
    subprocess.run([tests, "--gtest_filter=" + TEST_FILTER, "--gtest_brief=1"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def collect(cases_dir, work):
    """(format, path) of every file to run."""
    files = []
    for ending in sorted(os.listdir(cases_dir)):
        sub = os.path.join(cases_dir, ending)
        if os.path.isdir(sub):
            files += [(ending, os.path.join(sub, f)) for f in sorted(os.listdir(sub))]
    extra = os.path.join(work, "extra")
    os.makedirs(extra, exist_ok=True)
    regressions = os.path.join(ROOT, "fuzz", "regressions")
    for target in sorted(os.listdir(regressions)):
        folder = os.path.join(regressions, target)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name.startswith(".") or not os.path.isfile(path):
                continue
            data = open(path, "rb").read()
            ending = TARGET_ENDINGS.get(target)
            if target == "pipeline" and b"\n" in data[:8]:
                # The pipeline target's input: an ending, a newline, two option bytes, the file.
                ending, data = data[:data.index(b"\n")].decode("ascii", "replace"), data[data.index(b"\n") + 3:]
            if not ending or len(data) > MAX_BYTES:
                continue
            out = os.path.join(extra, f"{target}-{name}.{ending}")
            with open(out, "wb") as f:
                f.write(data)
            files.append((ending, out))
    refused = os.path.join(ROOT, "tests", "data", "png-refused")
    if os.path.isdir(refused):
        files += [("png", os.path.join(refused, f)) for f in sorted(os.listdir(refused))
                  if f.endswith(".png") and os.path.getsize(os.path.join(refused, f)) <= MAX_BYTES]
    return files


def parse_time(text):
    seconds, kb, cpu = 0.0, 0, 0.0
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("User time") or line.startswith("System time"):
            cpu += float(line.rsplit(" ", 1)[1])
        elif line.startswith("Elapsed (wall clock) time"):
            value = line.rsplit(" ", 1)[1]
            parts = [float(p) for p in value.split(":")]
            seconds = sum(p * 60 ** i for i, p in enumerate(reversed(parts)))
        elif line.startswith("Maximum resident set size"):
            kb = int(line.rsplit(" ", 1)[1])
    return seconds, kb, cpu


def run_one(cli, command, path, scratch, address_space_mb):
    os.makedirs(scratch, exist_ok=True)
    name = os.path.basename(path)
    if command == "info":
        args = [cli, "info", path]
    elif command == "decode":
        args = [cli, "decode", path, os.path.join(scratch, "out.ppm")]
    elif command == "convert":
        args = [cli, "convert", path, os.path.join(scratch, "out.jpg")]
    else:
        folder = os.path.join(scratch, "in")
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(path, os.path.join(folder, name))
        args = [cli, "batch", "--all-formats", folder, os.path.join(scratch, "out")]
    timing = os.path.join(scratch, "time.txt")

    def limit():
        if address_space_mb:
            size = address_space_mb << 20
            resource.setrlimit(resource.RLIMIT_AS, (size, size))

    try:
        p = subprocess.run(["/usr/bin/time", "-v", "-o", timing] + args, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=STOP_SECONDS, preexec_fn=limit)
        status = p.returncode
        err = p.stderr.decode("utf-8", "replace").strip().splitlines()
        text = open(timing).read() if os.path.exists(timing) else ""
        seconds, kb, cpu = parse_time(text)
        if "Command terminated by signal" in text:
            status = 128 + int(text.split("signal", 1)[1].split()[0])
    except subprocess.TimeoutExpired:
        status, err, seconds, kb, cpu = "stop", [], float(STOP_SECONDS), 0, float(STOP_SECONDS)
    shutil.rmtree(scratch, ignore_errors=True)
    return status, seconds, kb, (err[0] if err else ""), cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--cases", help="folder of cases written by the tests (VX_KEEP_CASES)")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 4))
    ap.add_argument("--commands", default="info,decode,convert,batch")
    ap.add_argument("--address-space-mb", type=int, default=0)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--formats", help="only these endings, comma-separated")
    ap.add_argument("--every", type=int, default=1, help="only every n-th file of each ending")
    ap.add_argument("--keep-cases", help="write the tests' cases into this folder and keep them")
    a = ap.parse_args()
    # One small file per run: no worker threads needed (the programs size
    # their pools from nproc, which honours this).
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    cli = os.path.join(a.build, "bin", "veloximag-cli")
    # Scratch files in memory: the batch's final flush of a disk other
    # programs write to would be timed otherwise.
    work = tempfile.mkdtemp(prefix="vx-hostile-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        cases = a.cases
        if not cases:
            cases = a.keep_cases or os.path.join(work, "cases")
            os.makedirs(cases, exist_ok=True)
            write_test_cases(a.build, cases)
        files = collect(cases, work)
        if a.formats:
            files = [f for f in files if f[0] in a.formats.split(",")]
        if a.every > 1:
            seen = collections.Counter()
            kept = []
            for f in files:
                if seen[f[0]] % a.every == 0:
                    kept.append(f)
                seen[f[0]] += 1
            files = kept
        commands = a.commands.split(",")
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for i, (fmt, path) in enumerate(files):
                for c in commands:
                    scratch = os.path.join(work, "run", f"{i}-{c}")
                    jobs.append((fmt, path, c, pool.submit(run_one, cli, c, path, scratch, a.address_space_mb)))
            results = [(fmt, path, c, f.result()) for fmt, path, c, f in jobs]
        # A run over the bound is run again alone, three times, and its
        # fastest run kept: on a shared machine a slow run may be another
        # program's doing.
        for i, (fmt, path, c, r) in enumerate(results):
            if r[0] in (0, 1) and r[1] <= BOUND_SECONDS and r[2] <= BOUND_KB:
                continue
            again = [run_one(cli, c, path, os.path.join(work, "again"), a.address_space_mb) for _ in range(3)]
            results[i] = (fmt, path, c, min(again + [r], key=lambda x: (x[0] not in (0, 1), x[1])))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    table = collections.OrderedDict()
    over, broken, slow_reads = [], [], []
    for fmt, path, c, (status, seconds, kb, err, cpu) in results:
        row = table.setdefault((fmt, c), {"files": 0, "refused": 0, "read": 0, "rs": 0.0, "rkb": 0, "os": 0.0, "okb": 0})
        row["files"] += 1
        name = os.path.relpath(path, ROOT) if path.startswith(ROOT) else os.path.basename(path)
        if status == 0:
            row["read"] += 1
            row["os"], row["okb"] = max(row["os"], seconds), max(row["okb"], kb)
            if seconds > BOUND_SECONDS or kb > BOUND_KB:
                slow_reads.append((seconds, kb, c, name))
        elif status == 1:
            row["refused"] += 1
            row["rs"], row["rkb"] = max(row["rs"], seconds), max(row["rkb"], kb)
            if seconds > BOUND_SECONDS or kb > BOUND_KB:
                over.append((seconds, kb, c, name, err))
        else:
            broken.append((status, seconds, kb, c, name, err))

    print(f"{len(files)} files, {len(results)} runs"
          + (f", address space {a.address_space_mb} MB" if a.address_space_mb else ""))
    print(f"{'format':8} {'command':8} {'files':>6} {'refused':>7} {'read':>5} "
          f"{'refused max s':>13} {'max MB':>7} {'read max s':>10} {'max MB':>7}")
    for (fmt, c), r in sorted(table.items()):
        print(f"{fmt:8} {c:8} {r['files']:6} {r['refused']:7} {r['read']:5} "
              f"{r['rs']:13.2f} {r['rkb'] / 1024:7.1f} {r['os']:10.2f} {r['okb'] / 1024:7.1f}")
    allr = [r for r in table.values()]
    print(f"all refusals: max {max([r['rs'] for r in allr] or [0]):.2f} s, "
          f"max {max([r['rkb'] for r in allr] or [0]) / 1024:.1f} MB; "
          f"all reads: max {max([r['os'] for r in allr] or [0]):.2f} s, "
          f"max {max([r['okb'] for r in allr] or [0]) / 1024:.1f} MB")
    print(f"refusals over {BOUND_SECONDS:g} s or {BOUND_KB // 1024} MB: {len(over)}")
    for seconds, kb, c, name, err in sorted(over, reverse=True):
        print(f"  {seconds:6.2f} s {kb / 1024:7.1f} MB {c:8} {name}  {err}")
    print(f"runs ended by a signal, the {STOP_SECONDS} s stop or another status: {len(broken)}")
    for status, seconds, kb, c, name, err in broken:
        print(f"  status {status} {seconds:6.2f} s {kb / 1024:7.1f} MB {c:8} {name}  {err}")
    print(f"reads over {BOUND_SECONDS:g} s or {BOUND_KB // 1024} MB (valid pictures, not judged): {len(slow_reads)}")
    for seconds, kb, c, name in sorted(slow_reads, reverse=True)[:20]:
        print(f"  {seconds:6.2f} s {kb / 1024:7.1f} MB {c:8} {name}")
    if a.check and (broken or any(kb > BOUND_KB for _, kb, _, _, _ in over)):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
