#!/bin/sh
# Rebuilds the PNG fixtures of this folder. Run from this folder: ./make.sh
# Needs netpbm (pnmtopng, pngtopam), exiftool, a C compiler and liblcms2-dev.
set -e

# 16-bit RGB with the tRNS key (FFFF,0000,0000). Pixels: the key itself,
# (FF00,0000,0000) and (FFFF,0000,0001), which share the key's high bytes but
# are opaque, and (0000,0000,FFFF).
printf 'P6\n4 1\n65535\n\377\377\0\0\0\0\377\0\0\0\0\0\377\377\0\0\0\1\0\0\0\0\377\377' > rgb16.ppm
pnmtopng -transparent =rgb:ffff/0000/0000 rgb16.ppm > rgb16-key.png

# 16-bit gray with the tRNS key 8000. Pixels: 8000 (the key), 80FF (same high
# byte, opaque), 1234, 0000.
printf 'P5\n4 1\n65535\n\200\0\200\377\022\064\0\0' > gray16.pgm
pnmtopng -transparent =rgb:8000/8000/8000 gray16.pgm > gray16-key.png

# A small palette picture with an ICC profile (lcms2's sRGB), an EXIF block
# giving orientation 6 and an XMP packet, as exiftool writes them (iCCP,
# eXIf, iTXt "XML:com.adobe.xmp").
cc make_icc.c -o make_icc -llcms2
./make_icc srgb.icc
printf 'P6\n3 2\n255\n\377\0\0\0\377\0\0\0\377\377\377\0\0\377\377\377\0\377' > base.ppm
pnmtopng base.ppm > base.png
rm -f meta.png
exiftool -q -o meta.png -n -Orientation=6 "-ICC_Profile<=srgb.icc" "-XMP-dc:Title=Essai de métadonnées" base.png

# A fuzz regression (../../../fuzz/regressions/png/): 48 zTXt chunks, each
# 8 MiB of text compressed to 8 KB, 384 MiB in a file of 400 KB.
python3 - ../../../fuzz/regressions/png/ztxt-total.png <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
text = b"Comment\0\0" + zlib.compress(bytes(8 << 20), 9)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
png += chunk(b"zTXt", text) * 48 + chunk(b"IDAT", zlib.compress(b"\0\x80")) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

# Gray and RGB pictures whose tRNS key no sample can take.
python3 make_trns.py

rm -f rgb16.ppm gray16.pgm base.ppm base.png make_icc
