#!/usr/bin/env python3
"""Writes two small valid files that declare a large picture.

    bench/large_declared/make.py FOLDER [SIDE]

FOLDER/solid.webp: a lossless WebP of SIDE x SIDE (default 16000) in one
colour, 32 bytes: every one of its five prefix codes holds a single symbol,
so no pixel takes a bit. FOLDER/solid.tga: a run-length TGA of 24 bits,
same size and colour, one 128-pixel run packet (4 bytes) after another,
about 8 MB for 16000 x 16000. Both are within the picture limit (1 GiB at
4 bytes a pixel); converting them costs what their pixels cost.
"""
import os
import struct
import sys


class Bits:
    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, v, n):
        self.value |= v << self.count
        self.count += n

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def webp(side, rgb):
    b = Bits()
    b.put(0x2F, 8)
    b.put(side - 1, 14)
    b.put(side - 1, 14)
    b.put(0, 1)  # no alpha used
    b.put(0, 3)  # version
    b.put(0, 1)  # no transform
    b.put(0, 1)  # no colour cache
    b.put(0, 1)  # one prefix code group for the whole picture
    # Green, red, blue, alpha, distance: simple codes of one 8-bit symbol
    # (the distance's one-bit symbol 0).
    for symbol in (rgb[1], rgb[0], rgb[2], 0xFF):
        b.put(1, 1)
        b.put(0, 1)
        b.put(1, 1)
        b.put(symbol, 8)
    b.put(1, 1)
    b.put(0, 1)
    b.put(0, 1)
    b.put(0, 1)
    data = b.bytes()
    if len(data) % 2:
        data += b"\0"
    chunk = b"VP8L" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def tga(side, rgb):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, side, side, 24, 0x20)
    packet = bytes([0x80 | 127, rgb[2], rgb[1], rgb[0]])
    per_row, rest = divmod(side, 128)
    row = packet * per_row + (bytes([0x80 | (rest - 1), rgb[2], rgb[1], rgb[0]]) if rest else b"")
    return header + row * side


def main():
    folder = sys.argv[1]
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 16000
    os.makedirs(folder, exist_ok=True)
    rgb = (0x40, 0x80, 0x20)
    with open(os.path.join(folder, "solid.webp"), "wb") as f:
        f.write(webp(side, rgb))
    with open(os.path.join(folder, "solid.tga"), "wb") as f:
        f.write(tga(side, rgb))


if __name__ == "__main__":
    main()
