#!/bin/sh
# Rebuilds the JPEG fixtures of this folder with python3, cjpeg, jpegtran
# (libjpeg-turbo-progs) and exiftool (libimage-exiftool-perl).
#   orient1.jpg .. orient8.jpg  one 4:4:4 picture of 48 x 32 pixels whose EXIF
#                               orientation tag is 1 .. 8 (exiftool)
#   turned2.jpg .. turned8.jpg  the same picture turned by jpegtran as each
#                               orientation asks, without EXIF: what the
#                               reader must show for orientN.jpg
#   metadata.jpg                orientation 6, an XMP packet, and a 70 000-byte
#                               ICC block spread over two APP2 segments
#   many-scans.jpg              a 2048 x 2048 progressive picture whose last
#                               scan is repeated 490 times (500 scans)
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
w, h = 48, 32
rows = []
for y in range(h):
    for x in range(w):
        # Four quadrants of distinct colours with a gradient, so that every
        # mirror and turn gives a different picture.
        q = (x >= w // 2) + 2 * (y >= h // 2)
        base = [(220, 30, 30), (30, 200, 40), (40, 50, 210), (230, 220, 40)][q]
        rows += [min(255, c + x + y) for c in base]
open(d + "/picture.ppm", "wb").write(b"P6 %d %d 255\n" % (w, h) + bytes(rows))
open(d + "/flat.ppm", "wb").write(b"P6 2048 2048 255\n" + bytes([128]) * (2048 * 2048 * 3))
# A stand-in ICC block: the reader keeps the bytes as they are.
open(d + "/profile.icc", "wb").write(bytes((i * 7 + i // 251) & 0xFF for i in range(70000)))
PY

cjpeg -quality 95 -sample 1x1 -outfile "$tmp/upright.jpg" "$tmp/picture.ppm"
for n in 1 2 3 4 5 6 7 8; do
  exiftool -q -n -Orientation=$n -o orient$n.jpg "$tmp/upright.jpg"
done
jpegtran -perfect -copy none -flip horizontal -outfile turned2.jpg "$tmp/upright.jpg"
jpegtran -perfect -copy none -rotate 180      -outfile turned3.jpg "$tmp/upright.jpg"
jpegtran -perfect -copy none -flip vertical   -outfile turned4.jpg "$tmp/upright.jpg"
jpegtran -perfect -copy none -transpose       -outfile turned5.jpg "$tmp/upright.jpg"
jpegtran -perfect -copy none -rotate 90       -outfile turned6.jpg "$tmp/upright.jpg"
jpegtran -perfect -copy none -transverse      -outfile turned7.jpg "$tmp/upright.jpg"
jpegtran -perfect -copy none -rotate 270      -outfile turned8.jpg "$tmp/upright.jpg"

jpegtran -copy none -icc "$tmp/profile.icc" -outfile "$tmp/icc.jpg" "$tmp/upright.jpg"
exiftool -q -n -Orientation=6 -XMP-dc:Title=Essai -o metadata.jpg "$tmp/icc.jpg"

cjpeg -quality 75 -progressive -outfile "$tmp/flat.jpg" "$tmp/flat.ppm"
python3 - "$tmp/flat.jpg" many-scans.jpg <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
last = data.rindex(b"\xff\xda")
scan = data[last:-2]
open(sys.argv[2], "wb").write(data[:-2] + scan * 490 + b"\xff\xd9")
PY

# whole.jpg: 64 x 48, 4:2:0, three rows of 16 x 16 blocks; cut.jpg is its
# first 833 bytes: the entropy-coded data (from byte 623) ends inside the
# second row of blocks, so the first row decodes and the rest is missing.
python3 - "$tmp" <<'PY'
import sys
w, h = 64, 48
rows = []
for y in range(h):
    for x in range(w):
        rows += [(x * 4) % 256, (y * 5) % 256, 200]
open(sys.argv[1] + "/cut.ppm", "wb").write(b"P6 %d %d 255\n" % (w, h) + bytes(rows))
PY
cjpeg -quality 90 -sample 2x2 "$tmp/cut.ppm" >whole.jpg
head -c 833 whole.jpg >cut.jpg
