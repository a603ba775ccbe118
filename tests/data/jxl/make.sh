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
