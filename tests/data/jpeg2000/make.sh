#!/bin/sh
# Rebuilds the JPEG 2000 fixtures of this folder with opj_compress and
# opj_decompress (libopenjp2-tools), ImageMagick's convert and python3 (the
# source pictures come from pictures.py, the palette file's boxes from
# wrap_jp2.py). NAME.ppm is what opj_decompress decodes from the fixture,
# made 8-bit by rounding and flattened over white by ImageMagick where the
# fixture has alpha.
#   lossless.jp2   64 x 48 RGB, reversible 5/3 wavelet
#   lossy.j2k      raw codestream, irreversible 9/7, ratio 12
#   deep.jp2       16 bits a sample, lossless
#   tiled.jp2      16 x 16 tiles, 4 resolutions, lossy; tiled-r1.ppm and
#                  tiled-r2.ppm decoded at 1/2 and 1/4 (opj_decompress -r)
#   alpha.jp2      RGBA, the alpha a left-to-right ramp
#   grey.j2c       one grey component
#   palette.jp2    8 palette entries (pclr, cmap) over one index component
#   sycc.jp2       YCbCr samples coded without a component transform,
#                  declared sYCC (colour space 18)
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 pictures.py "$tmp"
convert "$tmp/alpha.pam" "$tmp/alpha.png"
q() { opj_compress "$@" >/dev/null 2>&1; }
q -i "$tmp/photo.ppm" -o lossless.jp2
q -i "$tmp/photo.ppm" -o lossy.j2k -I -r 12
q -i "$tmp/deep.ppm" -o deep.jp2
q -i "$tmp/photo.ppm" -o tiled.jp2 -t 16,16 -n 4 -r 8
q -i "$tmp/alpha.png" -o alpha.jp2
q -i "$tmp/grey.pgm" -o grey.j2c
q -i "$tmp/index.pgm" -o "$tmp/index.j2k"
python3 wrap_jp2.py "$tmp/index.j2k" "$tmp/palette.txt" palette.jp2
q -i "$tmp/ycc.ppm" -o "$tmp/ycc.jp2" -mct 0
python3 wrap_jp2.py --enumcs 18 "$tmp/ycc.jp2" sycc.jp2

d() { opj_decompress "$@" >/dev/null 2>&1; }
for f in lossless.jp2 lossy.j2k deep.jp2 tiled.jp2 grey.j2c palette.jp2 sycc.jp2; do
  d -i "$f" -o "$tmp/out.ppm" 2>/dev/null || d -i "$f" -o "$tmp/out.pgm"
  [ -f "$tmp/out.ppm" ] && src="$tmp/out.ppm" || src="$tmp/out.pgm"
  convert "$src" -strip -depth 8 -type TrueColor "ppm:${f%.*}.ppm"
  rm -f "$tmp/out.ppm" "$tmp/out.pgm"
done
d -i alpha.jp2 -o "$tmp/alpha-out.png"
convert "$tmp/alpha-out.png" -background white -alpha remove -strip -depth 8 ppm:alpha.ppm
for r in 1 2; do
  d -i tiled.jp2 -r $r -o "$tmp/r.ppm"
  convert "$tmp/r.ppm" -strip -depth 8 "ppm:tiled-r$r.ppm"
done
