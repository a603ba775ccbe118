#!/usr/bin/env python3
"""Source pictures of the JPEG 2000 fixtures, written into the folder given:
photo.ppm (64 x 48 RGB), deep.ppm (the same at 16 bits), grey.pgm,
alpha.pam (RGBA with an alpha ramp), index.pgm (palette indices 0..7) with
palette.txt (its 8 RGB entries), and ycc.ppm (photo.ppm as full-range
BT.601 YCbCr samples). Standard library only."""
import os
import sys

W, H = 64, 48
PALETTE = [(0, 0, 0), (255, 255, 255), (200, 30, 40), (30, 160, 60),
           (40, 60, 200), (240, 220, 20), (160, 40, 160), (20, 180, 190)]


def rgb(x, y):
    r = (x * 255) // (W - 1)
    g = (y * 255) // (H - 1)
    b = ((x + y) * 4) % 256 if (x // 8 + y // 8) % 2 else 128
    return r, g, b


def main(out):
    os.makedirs(out, exist_ok=True)
    pix = [rgb(x, y) for y in range(H) for x in range(W)]
    with open(os.path.join(out, "photo.ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H) + bytes(c for p in pix for c in p))
    with open(os.path.join(out, "deep.ppm"), "wb") as f:
        data = bytearray()
        for i, p in enumerate(pix):
            for c in p:
                v = c * 257 + (i * 37) % 200 - 100  # low bits that the rounding sees
                v = max(0, min(65535, v))
                data += bytes((v >> 8, v & 255))
        f.write(b"P6\n%d %d\n65535\n" % (W, H) + bytes(data))
    with open(os.path.join(out, "grey.pgm"), "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (W, H) + bytes((r * 3 + g * 6 + b) // 10 for r, g, b in pix))
    with open(os.path.join(out, "alpha.pam"), "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (W, H))
        f.write(bytes(c for i, p in enumerate(pix) for c in p + ((i % W) * 255 // (W - 1),)))
    with open(os.path.join(out, "index.pgm"), "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (W, H) + bytes(((x // 8) + (y // 12)) % 8 for y in range(H) for x in range(W)))
    with open(os.path.join(out, "palette.txt"), "w") as f:
        for p in PALETTE:
            f.write("%d %d %d\n" % p)
    with open(os.path.join(out, "ycc.ppm"), "wb") as f:
        data = bytearray()
        for r, g, b in pix:
            y = 0.299 * r + 0.587 * g + 0.114 * b
            cb = 128 + (b - y) / 1.772
            cr = 128 + (r - y) / 1.402
            data += bytes(max(0, min(255, int(round(v)))) for v in (y, cb, cr))
        f.write(b"P6\n%d %d\n255\n" % (W, H) + bytes(data))


if __name__ == "__main__":
    main(sys.argv[1])
