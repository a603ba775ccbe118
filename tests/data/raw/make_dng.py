#!/usr/bin/env python3
"""Writes a small DNG file: a synthetic scene sampled through a Bayer colour
filter (16-bit samples, uncompressed), with the tags a raw developer needs
(CFA pattern, colour matrix, black and white levels, as-shot neutral,
orientation), the camera's EXIF facts (exposure, lens, date, GPS) and an
optional preview (uncompressed RGB, or a JPEG made with cjpeg).

    make_dng.py OUT.dng [--size WxH] [--pattern RGGB|GRBG|GBRG|BGGR]
                [--orientation 1..8] [--preview WxH] [--jpeg-preview WxH]
                [--white N] [--black N] [--seed N]

Only the standard library is used; the scene is a function of the
coordinates and the seed, so the same arguments give the same bytes.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

# XYZ (D65) to camera RGB, and the camera's response to a neutral grey.
COLOR_MATRIX = [0.6722, -0.0635, -0.0963, -0.4287, 1.2460, 0.2028, -0.0908, 0.2162, 0.5668]
AS_SHOT_NEUTRAL = [0.4700, 1.0, 0.6200]
PATTERN = {"RGGB": [0, 1, 1, 2], "GRBG": [1, 0, 2, 1], "GBRG": [1, 2, 0, 1], "BGGR": [2, 1, 1, 0]}


def scene(x, y, w, h, seed):
    """Linear scene RGB in 0..1 at (x, y): a grey ramp, colour patches, a
    diagonal edge, so that demosaicing and white balance both show."""
    fx, fy = x / max(1, w - 1), y / max(1, h - 1)
    if fy < 0.25:  # grey ramp: neutral after white balance
        v = 0.05 + 0.85 * fx
        return (v, v, v)
    if fy < 0.75:  # six patches
        patches = [(0.7, 0.1, 0.1), (0.1, 0.6, 0.1), (0.1, 0.15, 0.7),
                   (0.75, 0.7, 0.1), (0.6, 0.2, 0.6), (0.1, 0.6, 0.65)]
        i = min(5, int(fx * 6))
        r, g, b = patches[(i + seed) % 6]
        return (r, g, b)
    on = (x + 2 * y) % 16 < 8  # an edge pattern
    v = 0.8 if on else 0.12
    return (v, v * 0.9, v * 0.8)


def mosaic(w, h, pattern, black, white, seed):
    cfa = PATTERN[pattern]
    out = bytearray()
    for y in range(h):
        for x in range(w):
            c = cfa[(y % 2) * 2 + (x % 2)]
            v = scene(x, y, w, h, seed)[c] * AS_SHOT_NEUTRAL[c]
            out += struct.pack("<H", black + int(round(v * (white - black))))
    return bytes(out)


def preview_rgb(w, h, seed):
    out = bytearray()
    for y in range(h):
        for x in range(w):
            r, g, b = scene(x, y, w, h, seed)
            out += bytes(int(255 * (c ** (1 / 2.2))) for c in (r, g, b))
    return bytes(out)


class Ifd:
    TYPES = {1: ("B", 1), 2: ("s", 1), 3: ("H", 2), 4: ("I", 4), 5: ("II", 8), 7: ("B", 1), 10: ("ii", 8)}

    def __init__(self):
        self.entries = {}

    def add(self, tag, typ, values):
        if typ == 2:
            data = values.encode() + b"\0"
            count = len(data)
        elif typ in (5, 10):
            fmt = "<" + ("I" if typ == 5 else "i") * 2
            data = b"".join(struct.pack(fmt, n, d) for n, d in values)
            count = len(values)
        else:
            fmt = "<" + self.TYPES[typ][0]
            data = b"".join(struct.pack(fmt, v) for v in values)
            count = len(values)
        self.entries[tag] = (typ, count, data)

    def size(self):
        n = 2 + 12 * len(self.entries) + 4
        for typ, count, data in self.entries.values():
            if len(data) > 4:
                n += (len(data) + 1) & ~1
        return n

    def write(self, at):
        head, tail = bytearray(), bytearray()
        data_at = at + 2 + 12 * len(self.entries) + 4
        head += struct.pack("<H", len(self.entries))
        for tag in sorted(self.entries):
            typ, count, data = self.entries[tag]
            head += struct.pack("<HHI", tag, typ, count)
            if len(data) <= 4:
                head += data.ljust(4, b"\0")
            else:
                head += struct.pack("<I", data_at + len(tail))
                tail += data
                if len(tail) % 2:
                    tail += b"\0"
        head += struct.pack("<I", 0)
        return bytes(head + tail)


def rational(v, den=10000):
    return (int(round(v * den)), den)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--size", default="96x64")
    p.add_argument("--pattern", default="RGGB", choices=sorted(PATTERN))
    p.add_argument("--orientation", type=int, default=1)
    p.add_argument("--preview", default="")
    p.add_argument("--jpeg-preview", default="")
    p.add_argument("--white", type=int, default=4095)
    p.add_argument("--black", type=int, default=64)
    p.add_argument("--seed", type=int, default=0)
    a = p.parse_args()
    w, h = (int(v) for v in a.size.split("x"))
    raw = mosaic(w, h, a.pattern, a.black, a.white, a.seed)

    preview, pw, ph, jpeg = b"", 0, 0, False
    if a.jpeg_preview:
        pw, ph = (int(v) for v in a.jpeg_preview.split("x"))
        with tempfile.TemporaryDirectory() as tmp:
            ppm = os.path.join(tmp, "p.ppm")
            with open(ppm, "wb") as f:
                f.write(b"P6\n%d %d\n255\n" % (pw, ph) + preview_rgb(pw, ph, a.seed))
            preview = subprocess.run(["cjpeg", "-quality", "85", ppm], check=True, capture_output=True).stdout
        jpeg = True
    elif a.preview:
        pw, ph = (int(v) for v in a.preview.split("x"))
        preview = preview_rgb(pw, ph, a.seed)

    ifd0, sub, exif, gps = Ifd(), Ifd(), Ifd(), Ifd()
    # IFD0: the preview (or a 1 x 1 placeholder when there is none) and
    # the DNG tags that describe the camera.
    if not preview:
        pw, ph, preview = 1, 1, b"\x80\x80\x80"
    ifd0.add(254, 4, [1])
    ifd0.add(256, 4, [pw])
    ifd0.add(257, 4, [ph])
    ifd0.add(258, 3, [8, 8, 8])
    ifd0.add(259, 3, [7 if jpeg else 1])
    ifd0.add(262, 3, [6 if jpeg else 2])
    ifd0.add(271, 2, "Essai")
    ifd0.add(272, 2, "Mosaique %s" % a.pattern)
    ifd0.add(274, 3, [a.orientation])
    ifd0.add(277, 3, [3])
    ifd0.add(278, 4, [ph])
    ifd0.add(284, 3, [1])
    ifd0.add(306, 2, "2026:07:14 10:30:00")
    ifd0.add(50706, 1, [1, 4, 0, 0])
    ifd0.add(50707, 1, [1, 1, 0, 0])
    ifd0.add(50708, 2, "Essai Mosaique")
    ifd0.add(50721, 10, [rational(v) for v in COLOR_MATRIX])
    ifd0.add(50778, 3, [21])
    ifd0.add(50728, 5, [rational(v) for v in AS_SHOT_NEUTRAL])
    # The raw mosaic.
    sub.add(254, 4, [0])
    sub.add(256, 4, [w])
    sub.add(257, 4, [h])
    sub.add(258, 3, [16])
    sub.add(259, 3, [1])
    sub.add(262, 3, [32803])
    sub.add(277, 3, [1])
    sub.add(278, 4, [h])
    sub.add(284, 3, [1])
    sub.add(33421, 3, [2, 2])
    sub.add(33422, 1, PATTERN[a.pattern])
    sub.add(50714, 4, [a.black])
    sub.add(50717, 4, [a.white])
    # The shot.
    exif.add(33434, 5, [(1, 125)])
    exif.add(33437, 5, [(56, 10)])
    exif.add(34855, 3, [200])
    exif.add(36867, 2, "2026:07:14 10:30:00")
    exif.add(37386, 5, [(350, 10)])
    exif.add(42036, 2, "Objectif 35 mm")
    gps.add(0, 1, [2, 2, 0, 0])
    gps.add(1, 2, "N")
    gps.add(2, 5, [(48, 1), (51, 1), (30, 1)])
    gps.add(3, 2, "E")
    gps.add(4, 5, [(2, 1), (21, 1), (7, 1)])

    # Layout: header, IFD0, raw IFD, EXIF IFD, GPS IFD, preview, mosaic.
    for ifd in (ifd0,):
        ifd.add(273, 4, [0])
        ifd.add(279, 4, [len(preview)])
        ifd.add(330, 4, [0])
        ifd.add(34665, 4, [0])
        ifd.add(34853, 4, [0])
    sub.add(273, 4, [0])
    sub.add(279, 4, [len(raw)])
    at0 = 8
    at_sub = at0 + ifd0.size()
    at_exif = at_sub + sub.size()
    at_gps = at_exif + exif.size()
    at_preview = at_gps + gps.size()
    at_raw = at_preview + len(preview) + (len(preview) % 2)
    ifd0.add(273, 4, [at_preview])
    ifd0.add(330, 4, [at_sub])
    ifd0.add(34665, 4, [at_exif])
    ifd0.add(34853, 4, [at_gps])
    sub.add(273, 4, [at_raw])
    out = bytearray(b"II*\0" + struct.pack("<I", at0))
    for ifd, at in ((ifd0, at0), (sub, at_sub), (exif, at_exif), (gps, at_gps)):
        assert len(out) == at
        out += ifd.write(at)
    out += preview + b"\0" * (len(preview) % 2)
    assert len(out) == at_raw
    out += raw
    with open(a.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    sys.exit(main())
