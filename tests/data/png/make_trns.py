#!/usr/bin/env python3
# Writes the gray and RGB pictures whose tRNS key lies outside the samples'
# range (no pixel can match it), with one whose key is in range beside them.
# Each picture is 4 x 1, black and white pixels alternating: 0, max, 0, max.
# Run from this folder: python3 make_trns.py
import struct, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def png(name, depth, colour, row, key):
    ihdr = struct.pack(">IIBBBBB", 4, 1, depth, colour, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"tRNS", key)
    data += chunk(b"IDAT", zlib.compress(b"\0" + row)) + chunk(b"IEND", b"")
    open(name, "wb").write(data)

# Packed gray rows 0, max, 0, max.
png("gray1-key-out.png", 1, 0, bytes([0b01010000]), struct.pack(">H", 2))
png("gray2-key-out.png", 2, 0, bytes([0b00110011]), struct.pack(">H", 4))
png("gray4-key-out.png", 4, 0, bytes([0x0F, 0x0F]), struct.pack(">H", 16))
png("gray8-key-out.png", 8, 0, bytes([0, 255, 0, 255]), struct.pack(">H", 256))
png("rgb8-key-out.png", 8, 2, bytes([0, 0, 0, 255, 255, 255] * 2), struct.pack(">HHH", 256, 0, 0))
# In range: the black pixels are transparent (white in the working picture).
png("gray1-key-black.png", 1, 0, bytes([0b01010000]), struct.pack(">H", 0))

