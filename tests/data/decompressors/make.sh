#!/bin/sh
# Rebuilds the decoder fixtures of this folder (python3, ImageMagick 6).
#   tiff_lzw_strip.raw  48 x 32 RGB bytes of a pattern with little repetition
#   tiff_lzw_strip.bin  the LZW strip ImageMagick's TIFF writer (libtiff)
#                       makes of them: about 4500 codes, so the code width
#                       grows at 511, 1023 and 2047 and the full table is
#                       cleared.
set -e
cd "$(dirname "$0")"
python3 - <<'PY'
raw = bytes(v & 255 for y in range(32) for x in range(48)
            for v in (x * 23 + y * 7, x * x * 19 + y * 3, (x * y * 13) ^ (y * 41)))
open('tiff_lzw_strip.raw', 'wb').write(raw)
PY
convert -size 48x32 -depth 8 rgb:tiff_lzw_strip.raw -compress lzw -define tiff:predictor=1 -define tiff:rows-per-strip=32 strip.tmp.tif
python3 - <<'PY'
import struct
b = open('strip.tmp.tif', 'rb').read()
order = '<' if b[:2] == b'II' else '>'
ifd = struct.unpack(order + 'I', b[4:8])[0]
n = struct.unpack(order + 'H', b[ifd:ifd + 2])[0]
tags = {}
for i in range(n):
    tag, typ, count, value = struct.unpack(order + 'HHII', b[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
    if typ == 3 and count == 1:
        value &= 0xFFFF if order == '<' else 0xFFFFFFFF
        if order == '>': value >>= 16
    tags[tag] = value
assert tags[259] == 5 and tags[273] and tags[279]
open('tiff_lzw_strip.bin', 'wb').write(b[tags[273]:tags[273] + tags[279]])
PY
rm -f strip.tmp.tif
