#!/bin/sh
# Fixtures of the Lanczos-3 resampler test: a photo-like source with hard
# edges (a seeded plasma, a disc, bars, a triangle and a thin line; made with
# ImageMagick 6) and its reductions by libvips 8.14 (vips resize, kernel
# lanczos3, default gap).
# The target sides are the source sides times the scale exactly.
# Run from this folder: ./make.sh
set -e
convert -size 160x120 -seed 7 plasma:fractal -blur 0x0.6 \
    -fill '#203080' -draw 'circle 110,40 130,55' \
    -fill white -draw 'rectangle 10,80 60,84' -fill black -draw 'rectangle 10,86 60,90' \
    -fill '#f0e020' -draw 'polygon 20,12 34,12 27,34' -stroke '#102010' -draw 'line 5,100 150,112' \
    -depth 8 source.ppm
for s in 0.5 0.4 0.2 0.125; do
    vips resize source.ppm "vips_$s.ppm" "$s" --kernel lanczos3
done
