#!/bin/sh
# Rebuilds the WebP fixtures of this folder with cwebp, dwebp and img2webp
# (webp), ImageMagick's convert, jpegtran, exiftool and python3 (the source
# pictures come from ../heif/pictures.py). NAME.ppm is what dwebp decodes
# from NAME.webp, flattened over white by ImageMagick.
#   lossy.webp        64 x 48, cwebp -q 80
#   alpha.webp        lossless, with an alpha ramp
#   alpha_lossy.webp  lossy with lossless alpha
#   animated.webp     two lossless frames (img2webp); animated.ppm is the
#                     first frame's source picture
#   metadata.webp     from a JPEG with EXIF (orientation 6), XMP and an sRGB
#                     ICC profile (cwebp -metadata all)
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 ../heif/pictures.py "$tmp"

cwebp -quiet -q 80 "$tmp/photo.png" -o lossy.webp
cwebp -quiet -lossless "$tmp/alpha.png" -o alpha.webp
cwebp -quiet -q 80 "$tmp/alpha.png" -o alpha_lossy.webp
img2webp -lossless "$tmp/photo.png" -d 100 "$tmp/frame2.png" -d 100 -o animated.webp >/dev/null 2>&1
convert "$tmp/photo.png" animated.ppm
convert "$tmp/photo.png" "$tmp/photo.ppm"
cjpeg -quality 95 -outfile "$tmp/plain.jpg" "$tmp/photo.ppm"
jpegtran -copy none -icc "$tmp/srgb.icc" -outfile "$tmp/icc.jpg" "$tmp/plain.jpg"
exiftool -q -n -Orientation=6 -XMP-dc:Title=Essai -o "$tmp/metadata.jpg" "$tmp/icc.jpg"
cwebp -quiet -q 90 -metadata all "$tmp/metadata.jpg" -o metadata.webp

for f in lossy alpha alpha_lossy metadata; do
  dwebp -quiet -pam "$f.webp" -o "$tmp/out.pam"
  convert "$tmp/out.pam" -background white -alpha remove "$f.ppm"
done
