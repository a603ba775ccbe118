#!/bin/sh
# Rebuilds the JPEG XL fixtures of this folder with cjxl and djxl
# (libjxl-tools), ImageMagick's convert, cjpeg, jpegtran, exiftool and
# python3 (the source pictures come from ../heif/pictures.py). NAME.ppm is
# what djxl decodes from NAME.jxl, flattened over white by ImageMagick.
#   photo.jxl      64 x 48, cjxl -d 1
#   alpha.jxl      lossless, with an alpha ramp
#   metadata.jxl   a JPEG with EXIF (orientation 6), XMP and an sRGB ICC
#                  profile, transcoded losslessly: the codestream carries
#                  orientation 6, the boxes the EXIF and XMP blocks
#   large.jxl      2048 x 2048 pixels of gradients (the picture of
#                  ../heif/make.sh's large.heic) in 23 KB, cjxl -d 2: a valid
#                  picture whose decode needs far more memory than its file
#                  (the batch's out-of-memory test converts four of them
#                  under an address-space limit)
#   damaged.jxl    alpha.jxl with every seventh byte from offset 20 XORed
#                  with 0x55: the header reads, the decoding fails inside
#                  libjxl, which prints its diagnostic lines
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 ../heif/pictures.py "$tmp"

cjxl -d 1 "$tmp/photo.png" photo.jxl >/dev/null 2>&1
cjxl -d 0 "$tmp/alpha.png" alpha.jxl >/dev/null 2>&1
convert "$tmp/photo.png" "$tmp/photo.ppm"
cjpeg -quality 95 -outfile "$tmp/plain.jpg" "$tmp/photo.ppm"
jpegtran -copy none -icc "$tmp/srgb.icc" -outfile "$tmp/icc.jpg" "$tmp/plain.jpg"
exiftool -q -n -Orientation=6 -XMP-dc:Title=Essai -o "$tmp/metadata.jpg" "$tmp/icc.jpg"
cjxl "$tmp/metadata.jpg" metadata.jxl >/dev/null 2>&1

python3 - "$tmp/large.png" <<'PY'
import struct, sys, zlib
W = H = 2048
def chunk(k, b):
    return struct.pack(">I", len(b)) + k + b + struct.pack(">I", zlib.crc32(k + b) & 0xFFFFFFFF)
raw = bytearray()
for y in range(H):
    row = bytearray(1 + 3 * W)
    for x in range(W):
        row[1 + 3 * x], row[2 + 3 * x], row[3 + 3 * x] = (x // 8) & 255, (y // 8) & 255, 128
    raw += row
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
                              chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))
PY
cjxl -d 2 "$tmp/large.png" large.jxl >/dev/null 2>&1

for f in photo alpha metadata; do
  djxl "$f.jxl" "$tmp/out.png" >/dev/null 2>&1
  convert "$tmp/out.png" -background white -alpha remove "$f.ppm"
done

python3 -c '
import sys
d = bytearray(open("alpha.jxl", "rb").read())
for i in range(20, len(d), 7):
    d[i] ^= 0x55
open("damaged.jxl", "wb").write(d)'
