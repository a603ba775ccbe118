#!/bin/sh
# Rebuilds the Photoshop fixtures of this folder with ImageMagick 6. The
# references are the pictures the documents were made from, 37 x 23:
#   rgb_reference.ppm, gray_reference.ppm (gray stored as RGB),
#   indexed_reference.ppm (at most 256 colours).
set -e
cd "$(dirname "$0")"
R=rgb_reference.ppm

convert $R -compress none rgb8_raw.psd
convert $R -compress rle rgb8_rle.psd
convert $R -depth 16 -compress none rgb16_raw.psd
convert $R -depth 16 -compress rle rgb16_rle.psd
convert $R -colorspace CMYK -compress rle cmyk8_rle.psd
convert gray_reference.ppm -colorspace Gray -compress none gray8_raw.psd
convert gray_reference.ppm -colorspace Gray -compress rle gray8_rle.psd
convert indexed_reference.ppm -type palette -compress rle indexed_rle.psd
# The composite is the first picture; the half-size copy is a layer.
convert $R \( $R -resize 50% \) -compress rle layered.psd
# A transparency channel (the layer count is negative): an alpha ramp from 0
# at the left to 248. ImageMagick stores the colours unblended; the
# reference is the same picture composited over white by ImageMagick.
convert $R -alpha set -channel A -fx 'i/w' +channel -compress rle rgba8_rle.psd
convert $R -alpha set -channel A -fx 'i/w' +channel -background white -alpha remove -alpha off \
  rgba_over_white_reference.ppm

# Crafted: an RGB header of width 0 and height 2,000,000,000, empty
# sections and raw data (40 bytes): refused at the header.
printf '8BPS\000\001\000\000\000\000\000\000\000\003\167\065\224\000\000\000\000\000\000\010\000\003' >zero_width.psd
printf '\000\000\000\000\000\000\000\000\000\000\000\000\000\000' >>zero_width.psd
