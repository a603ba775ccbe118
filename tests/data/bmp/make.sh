#!/bin/sh
# Rebuilds the BMP fixtures with ImageMagick's convert (6.9 or later). Every
# file has a BITMAPV5HEADER with bit fields and an alpha mask; each *_white.ppm
# is the file composited over white by ImageMagick, the reference for the
# working picture. The 16-bit files have no such reference: ImageMagick 6.9
# reads their 4-bit alpha as a x 16 and a set 1-bit alpha as one half, so the
# test states their expected colours itself.
set -e
cd "$(dirname "$0")"
convert -size 33x21 xc:none -fill red -draw 'rectangle 5,5 20,15' BMP:alpha_v5.bmp
convert -size 16x4 gradient:red-none BMP:gradient_alpha.bmp
convert -size 16x4 gradient:red-none -define bmp:subtype=ARGB1555 BMP:argb1555.bmp
convert -size 16x4 gradient:red-none -define bmp:subtype=ARGB4444 BMP:argb4444.bmp
for f in alpha_v5 gradient_alpha; do
  convert "$f.bmp" -background white -flatten "${f}_white.ppm"
done
