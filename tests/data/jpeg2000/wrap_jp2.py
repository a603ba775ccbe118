#!/usr/bin/env python3
"""Wraps a one-component codestream into a JP2 file with a palette:
    wrap_jp2.py IN.j2k PALETTE.txt OUT.jp2
(pclr with the palette's RGB entries, cmap mapping its three columns,
colr sRGB), or rewrites the colour space of a JP2 file:
    wrap_jp2.py --enumcs N IN.jp2 OUT.jp2
(18 declares sYCC)."""
import struct
import sys


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def siz(cs):
    assert cs[:4] == b"\xff\x4f\xff\x51"
    xsiz, ysiz, xo, yo = struct.unpack(">IIII", cs[8:24])
    csiz = struct.unpack(">H", cs[40:42])[0]
    ssiz = cs[42]
    return xsiz - xo, ysiz - yo, csiz, ssiz


def palette_jp2(cs, palette):
    w, h, nc, ssiz = siz(cs)
    assert nc == 1
    entries = [tuple(int(v) for v in line.split()) for line in palette if line.strip()]
    ihdr = struct.pack(">IIHBBBB", h, w, 1, ssiz, 7, 0, 0)
    colr = struct.pack(">BBBI", 1, 0, 0, 16)
    pclr = struct.pack(">HB", len(entries), 3) + bytes((7, 7, 7)) + bytes(c for e in entries for c in e)
    cmap = b"".join(struct.pack(">HBB", 0, 1, i) for i in range(3))
    jp2h = box(b"ihdr", ihdr) + box(b"colr", colr) + box(b"pclr", pclr) + box(b"cmap", cmap)
    return (box(b"jP  ", b"\r\n\x87\n") + box(b"ftyp", b"jp2 " + struct.pack(">I", 0) + b"jp2 ")
            + box(b"jp2h", jp2h) + box(b"jp2c", cs))


def set_enumcs(data, enumcs):
    i = data.find(b"colr")
    assert i > 0 and data[i + 4] == 1
    return data[:i + 7] + struct.pack(">I", enumcs) + data[i + 11:]


if __name__ == "__main__":
    if sys.argv[1] == "--enumcs":
        data = open(sys.argv[3], "rb").read()
        open(sys.argv[4], "wb").write(set_enumcs(data, int(sys.argv[2])))
    else:
        cs = open(sys.argv[1], "rb").read()
        open(sys.argv[3], "wb").write(palette_jp2(cs, open(sys.argv[2]).read().splitlines()))
