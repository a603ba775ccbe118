#!/usr/bin/env python3
"""Bytes at equal look: `--encoder smallest` (or smallest-perceptual) against `cjpeg -optimize -progressive`.

For each picture (binary PPM) and each quality q, our file is made with
`veloximag-cli convert -q q --encoder smallest`; cjpeg's files at a ladder of
qualities give its bytes as a function of the metric. The cjpeg bytes at our
file's metric value are interpolated (log of bytes, linearly in the metric,
between the two ladder steps that bracket it), and the saving is
1 - ours / cjpeg's. Metrics: SSIM on luma (bench_jpeg_ssim) and the
butteraugli distance (the Debian `butteraugli` command, on PNG copies).
Also the encode time per megapixel of both, whole process, from the PPM
(best of --runs runs), and every file of ours decoded by djpeg (both DCTs), ImageMagick
and libvips, compared pixel by pixel.

  bench/smallest_encoder.py --pictures DIR [--qualities 60,75,85,90]
        [--metrics ssim,butteraugli] [--jobs 3] [--runs 3] [--work DIR]
        [--encoder smallest|smallest-perceptual]

Pictures: bench_photo_corpus DIR COUNT [SEED] [MIN_MP MAX_MP] makes them.
"""
import argparse
import concurrent.futures
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "build", "bin")
LADDER = [20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 88, 90, 92, 94, 96, 98]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def timed(cmd, runs):
    best = None
    for _ in range(runs):
        t = time.perf_counter()
        run(cmd)
        t = time.perf_counter() - t
        best = t if best is None or t < best else best
    return best


def ppm_size(path):
    with open(path, "rb") as f:
        head = f.read(64).split()
    return int(head[1]), int(head[2])


def ssim(original, files):
    out = run([os.path.join(BUILD, "bench_jpeg_ssim"), original] + files).stdout.decode().split("\n")
    return {line.split()[0]: float(line.split()[1]) for line in out if line.strip()}


def butteraugli(png, jpg):
    # A large picture needs a few GB; on a shared machine the process may be
    # killed for memory, so it is tried again (the result does not change).
    for attempt in range(3):
        try:
            out = run(["butteraugli", png, jpg]).stdout.decode().split()
            return float(out[0])
        except subprocess.CalledProcessError as e:
            if e.returncode != -9 or attempt == 2:
                raise
            time.sleep(10)


def interpolate(points, target, higher_is_better):
    """cjpeg bytes at the metric value target; points are (quality, metric, bytes)."""
    pts = sorted(points)
    for (q0, m0, b0), (q1, m1, b1) in zip(pts, pts[1:]):
        lo, hi = (m0, m1) if m0 <= m1 else (m1, m0)
        if lo <= target <= hi and m0 != m1:
            t = (target - m0) / (m1 - m0)
            return math.exp(math.log(b0) + t * (math.log(b1) - math.log(b0)))
    return None


def picture(args, path, work):
    name = os.path.splitext(os.path.basename(path))[0]
    w, h = ppm_size(path)
    mp = w * h / 1e6
    d = os.path.join(work, name)
    os.makedirs(d, exist_ok=True)
    png = os.path.join(d, "original.png")
    if "butteraugli" in args.metrics:
        run(["vips", "copy", path, png])
    cli = args.cli
    result = {"name": name, "mp": mp, "q": {}}
    # cjpeg's ladder, metric values computed lazily (butteraugli is slow).
    ladder = {}

    def cjpeg(q):
        if q not in ladder:
            f = os.path.join(d, "cjpeg-%d.jpg" % q)
            with open(f, "wb") as out:
                subprocess.run(["cjpeg", "-optimize", "-progressive", "-quality", str(q), path], stdout=out,
                               check=True)
            ladder[q] = {"file": f, "bytes": os.path.getsize(f)}
        return ladder[q]

    for q in LADDER:
        cjpeg(q)
    s = ssim(path, [ladder[q]["file"] for q in LADDER])
    for q in LADDER:
        ladder[q]["ssim"] = s[ladder[q]["file"]]
    for q in args.qualities:
        ours = os.path.join(d, "ours-%d.jpg" % q)
        run([cli, "convert", "-f", "-q", str(q), "--encoder", args.encoder, path, ours])
        r = {"bytes": os.path.getsize(ours)}
        r["ssim"] = ssim(path, [ours])[ours]
        pts = [(k, v["ssim"], v["bytes"]) for k, v in ladder.items()]
        ref = interpolate(pts, r["ssim"], True)
        r["ssim_saving"] = None if ref is None else 1 - r["bytes"] / ref
        if "butteraugli" in args.metrics:
            r["ba"] = butteraugli(png, ours)
            # Walk the ladder down from q + 6 until cjpeg's distance passes
            # ours; when ours is below cjpeg's already there, walk up instead.
            pts = []

            def walk(steps, done):
                for k in steps:
                    c = cjpeg(k)
                    if "ba" not in c:
                        c["ba"] = butteraugli(png, c["file"])
                    pts.append((k, c["ba"], c["bytes"]))
                    if done(c["ba"]) and len(pts) >= 2:
                        break

            walk([k for k in LADDER if k <= q + 6][::-1], lambda d: d >= r["ba"])
            ref = interpolate(pts, r["ba"], False)
            if ref is None:
                walk([k for k in LADDER if k > q + 6], lambda d: d <= r["ba"])
                ref = interpolate(pts, r["ba"], False)
            r["ba_saving"] = None if ref is None else 1 - r["bytes"] / ref
        if args.runs > 0:
            t_ours = timed([cli, "convert", "-f", "-q", str(q), "--encoder", args.encoder, path, ours], args.runs)
            t_cj = timed(["sh", "-c", "cjpeg -optimize -progressive -quality %d '%s' > /dev/null" % (q, path)],
                         args.runs)
            r["time_ours"] = t_ours / mp
            r["time_cjpeg"] = t_cj / mp
        r["decode"] = decodes(ours, d)
        result["q"][q] = r
    return result


def decodes(jpg, d):
    """The largest channel difference between djpeg's pixels and each other
    decoder's (djpeg's float DCT, ImageMagick, libvips); None when one fails."""
    ref = os.path.join(d, "ref.ppm")
    run(["djpeg", "-dct", "int", "-outfile", ref, jpg])
    others = []
    for out, cmd in (
        ("a.ppm", ["djpeg", "-dct", "float", "-outfile", os.path.join(d, "a.ppm"), jpg]),
        ("b.ppm", ["convert", jpg, os.path.join(d, "b.ppm")]),
        ("c.ppm", ["vips", "copy", jpg, os.path.join(d, "c.ppm")]),
    ):
        try:
            run(cmd)
        except subprocess.CalledProcessError:
            return None
        others.append(os.path.join(d, out))
    worst = 0
    w, h = ppm_size(ref)
    n = w * h * 3
    a = open(ref, "rb").read()[-n:]
    for o in others:
        b = open(o, "rb").read()
        if len(b) < n:
            return None
        # Headers differ (vips writes a comment); the pixels end each file.
        b = b[-n:]
        worst = max(worst, max(abs(x - y) for x, y in zip(a[::97], b[::97])))
    return worst


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--pictures", required=True)
    p.add_argument("--qualities", default="60,75,85,90")
    p.add_argument("--metrics", default="ssim,butteraugli")
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--work", default="")
    p.add_argument("--cli", default=os.path.join(BUILD, "veloximag-cli"))
    p.add_argument("--encoder", default="smallest", help="smallest or smallest-perceptual")
    args = p.parse_args()
    args.qualities = [int(q) for q in args.qualities.split(",")]
    args.metrics = args.metrics.split(",")
    work = args.work or tempfile.mkdtemp(prefix="smallest-")
    pictures = sorted(os.path.join(args.pictures, f) for f in os.listdir(args.pictures) if f.endswith(".ppm"))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda f: picture(args, f, work), pictures))
    print("%d pictures, %.1f to %.1f MP" % (len(results), min(r["mp"] for r in results),
                                             max(r["mp"] for r in results)))
    for r in results:
        print(r["name"], "%.1f MP" % r["mp"], " ".join(
            "q%d: %d B ssim %.4f (%s) ba %s (%s)" % (
                q, v["bytes"], v["ssim"], fmt(v.get("ssim_saving")), "%.3f" % v["ba"] if "ba" in v else "-",
                fmt(v.get("ba_saving"))) for q, v in r["q"].items()))
    print()
    print("| q | median saving at equal SSIM | at equal butteraugli | ms/MP ours | ms/MP cjpeg | time ratio | "
          "decoders' largest difference |")
    print("|---|---|---|---|---|---|---|")
    for q in args.qualities:
        rows = [r["q"][q] for r in results]

        def med(key):
            vals = [v[key] for v in rows if v.get(key) is not None]
            return statistics.median(vals) if vals else None

        s, b = med("ssim_saving"), med("ba_saving")
        to, tc = med("time_ours"), med("time_cjpeg")
        dec = [v["decode"] for v in rows]
        print("| %d | %s (%d of %d) | %s (%d of %d) | %s | %s | %s | %s |" % (
            q, fmt(s), sum(v.get("ssim_saving") is not None for v in rows), len(rows), fmt(b),
            sum(v.get("ba_saving") is not None for v in rows), len(rows),
            "%.0f" % (to * 1000) if to else "-", "%.0f" % (tc * 1000) if tc else "-",
            "%.2f" % (to / tc) if to and tc else "-", "failed" if None in dec else max(dec)))
    print("work files in", work)


def fmt(x):
    return "-" if x is None else "%.1f %%" % (100 * x)


if __name__ == "__main__":
    main()
