#!/bin/sh
# Rebuilds the GIF fixtures and their references with ImageMagick's convert
# (6.9 or later). Each reference .ppm is the first frame as ImageMagick
# renders it (a transparent pixel keeps its colour-table entry);
# offset_transparent.ppm is the first frame at its offset on a white
# logical screen (the renderer leaves the screen outside the frame white), and
# transparent_white.ppm and offset_transparent_white.ppm are those frames
# over white on their logical screens.
set -e
cd "$(dirname "$0")"
convert -size 24x16 gradient:red-blue -colors 16 gradient.gif
convert -size 19x13 gradient:yellow-navy -colors 16 -interlace GIF interlaced.gif
convert -size 16x12 xc:none -fill blue -draw 'rectangle 4,3 11,8' transparent.gif
convert -size 14x10 xc:red xc:lime xc:blue -loop 0 animated.gif
convert -size 10x6 xc:none -fill blue -draw 'rectangle 2,1 7,4' -repage 24x20+5+4 offset_transparent.gif
convert -seed 7 -size 64x48 plasma:fractal -colors 256 photo256.gif
convert -seed 3 -size 16x12 plasma:fractal -colors 256 family_plain.gif
convert family_plain.gif -interlace GIF family_interlaced.gif
for f in gradient interlaced transparent animated photo256; do convert "$f.gif[0]" "$f.ppm"; done
convert family_plain.gif family_reference.ppm
convert transparent.gif -background white -flatten transparent_white.ppm
convert offset_transparent.gif -background white -flatten offset_transparent_white.ppm
convert -size 24x20 xc:white \( "offset_transparent.gif[0]" -alpha off +repage \) -geometry +5+4 -composite -depth 8 \
  offset_transparent.ppm
