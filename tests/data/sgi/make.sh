#!/bin/sh
# Rebuilds the SGI fixtures of this folder (ImageMagick 6 and netpbm). The
# references are the pictures the files were made from, 23 x 17:
#   reference.ppm, gray_reference.ppm (its gray, stored as RGB),
#   rgba_alpha.ppm (the alpha plane of rgba_rle.rgba, a vertical ramp).
set -e
cd "$(dirname "$0")"
R=reference.ppm

convert $R -compress none SGI:rgb_raw.sgi
convert $R -compress rle SGI:rgb_rle.sgi
convert $R -depth 16 -compress none SGI:rgb16_raw.rgb
pamdepth 65535 $R | pnmtosgi -rle >rgb16_rle.sgi
convert gray_reference.ppm -colorspace Gray -compress rle SGI:gray_rle.bw
convert $R \( rgba_alpha.ppm -colorspace gray \) -alpha off -compose copy_opacity -composite -compress rle SGI:rgba_rle.rgba
# The four-channel picture composited over white.
convert rgba_rle.rgba -background white -alpha remove -alpha off rgba_over_white_reference.ppm
