#!/bin/sh
# Rebuilds the HEIF and AVIF fixtures of this folder with heif-enc and
# heif-convert (libheif-examples), ImageMagick's convert, jpegtran, exiftool
# and python3. Each NAME.heic / NAME.avif has NAME.ppm beside it: what
# heif-convert decodes, flattened over white by ImageMagick.
#   photo.heic, photo.avif    64 x 48, 8 bits
#   alpha.heic, alpha.avif    with an alpha ramp
#   deep10.heic, deep12.avif  10- and 12-bit samples
#   rotated.heic              photo.heic with irot 90 degrees anticlockwise
#   rotmir.heic               photo.heic with irot 270 and imir (vertical axis)
#   metadata.heic             from a JPEG with EXIF (orientation 6), XMP and an
#                             sRGB ICC profile; its pixels stay as stored
#   solid4096.heic            4096 x 4096 in one colour, one coded image of
#                             5.8 KB (the tests put its coded stream behind a
#                             small size box)
#   gradient4096.avif         a 4096 x 4096 gradient, AV1 4:2:2 (the encoder
#                             fails on 4:2:0 at this size), 5.9 KB; the tests
#                             set its size box to 64 x 64
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 pictures.py "$tmp"

heif-enc -q 90 -o photo.heic "$tmp/photo.png"
heif-enc -q 90 -o alpha.heic "$tmp/alpha.png"
heif-enc -b 10 -q 90 -o deep10.heic "$tmp/deep.png"
heif-enc -A -q 90 -o photo.avif "$tmp/photo.png"
heif-enc -A -q 90 -o alpha.avif "$tmp/alpha.png"
heif-enc -A -b 12 -q 90 -o deep12.avif "$tmp/deep.png"
python3 add_transform.py photo.heic rotated.heic irot=1
python3 add_transform.py photo.heic rotmir.heic irot=3 imir=0
convert "$tmp/photo.png" "$tmp/photo.ppm"
cjpeg -quality 95 -outfile "$tmp/plain.jpg" "$tmp/photo.ppm"
jpegtran -copy none -icc "$tmp/srgb.icc" -outfile "$tmp/icc.jpg" "$tmp/plain.jpg"
exiftool -q -n -Orientation=6 -XMP-dc:Title=Essai -o "$tmp/metadata.jpg" "$tmp/icc.jpg"
heif-enc -q 90 -o metadata.heic "$tmp/metadata.jpg"
convert -size 4096x4096 xc:'#408020' "$tmp/solid.png"
heif-enc -q 50 -o solid4096.heic "$tmp/solid.png"
convert -size 4096x4096 gradient:red-blue "$tmp/gradient.png"
heif-enc -A -q 30 -p chroma=422 -o gradient4096.avif "$tmp/gradient.png"

for f in photo.heic alpha.heic deep10.heic photo.avif alpha.avif deep12.avif rotated.heic rotmir.heic; do
  heif-convert -q 100 "$f" "$tmp/out.png" >/dev/null
  convert "$tmp/out.png" -background white -alpha remove -depth 8 "${f%.*}$( [ "${f#*.}" = avif ] && echo _avif).ppm"
done

# grid_larger_than_image.heic is kept as the fuzzer made it (it is not
# rebuilt here): a primary 'grid' item whose data declares a 16384 x 12544
# output while its size box says 64 x 48.

# large.heic: 2048 x 2048 pixels of gradients in 16 KB (a valid picture
# whose decode needs far more memory than its file: the batch's
# out-of-memory test converts four of them under an address-space limit).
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
heif-enc -q 30 -o large.heic "$tmp/large.png"
