#!/bin/sh
# Rebuilds the files of the endings the format registry lists for formats
# its readers already read: each is 4 x 3 pixels (the cursor 2 x 2). Needs
# ImageMagick's convert and python3. Run from anywhere. png-saved-as.jpg is
# a PNG file under a JPEG ending.
set -eu
cd "$(dirname "$0")"
# A JPEG under the two other JPEG endings.
convert -size 4x3 xc:'#3060c0' -quality 95 picture.jpe
cp picture.jpe picture.jfif
# A multi-picture file: two JPEG streams one after the other (the first is
# the picture, 4 x 3; the second is 8 x 6).
convert -size 8x6 xc:'#c06030' -quality 95 second.tmp.jpg
cat picture.jpe second.tmp.jpg >picture.mpo
rm second.tmp.jpg
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
# Animated PNG: the default image (IHDR/IDAT, RGB 4 x 3 of 0x30 0x60 0xC0)
# is also the first frame; one further 4 x 3 frame (fdAT) in red.
row = b"\0" + bytes([0x30, 0x60, 0xC0]) * 4
red = b"\0" + bytes([0xFF, 0, 0]) * 4
fctl = lambda seq: struct.pack(">IIIIIHHBB", seq, 4, 3, 0, 0, 1, 10, 0, 0)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 3, 8, 2, 0, 0, 0))
png += chunk(b"acTL", struct.pack(">II", 2, 0)) + chunk(b"fcTL", fctl(0))
png += chunk(b"IDAT", zlib.compress(row * 3)) + chunk(b"fcTL", fctl(1))
png += chunk(b"fdAT", struct.pack(">I", 2) + zlib.compress(red * 3)) + chunk(b"IEND", b"")
open("picture.apng", "wb").write(png)
# Netpbm: a PNM (binary pixmap) and a PAM (RGB tuples), same colour.
open("picture.pnm", "wb").write(b"P6\n4 3\n255\n" + bytes([0x30, 0x60, 0xC0]) * 12)
open("picture.pam", "wb").write(b"P7\nWIDTH 4\nHEIGHT 3\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" +
                                bytes([0x30, 0x60, 0xC0]) * 12)
# Cursor: directory type 2, one 2 x 2 32-bit DIB entry (hot spot 1, 1), all
# pixels opaque 0x30 0x60 0xC0 (blue, green, red in the file: C0 60 30 FF).
dib = struct.pack("<IiiHHIIiiII", 40, 2, 4, 1, 32, 0, 0, 0, 0, 0, 0)
dib += bytes([0xC0, 0x60, 0x30, 0xFF]) * 4 + bytes(8)  # colour rows, then the mask rows (4 bytes each)
cur = struct.pack("<HHH", 0, 2, 1) + struct.pack("<BBBBHHII", 2, 2, 0, 0, 1, 1, len(dib), 22) + dib
open("picture.cur", "wb").write(cur)
# A PNG saved under a JPEG ending (as downloads often are): RGB 4 x 3 of the
# same colour.
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 3, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(row * 3)) + chunk(b"IEND", b"")
open("png-saved-as.jpg", "wb").write(png)
PY
