#!/bin/sh
# Rebuilds the RAW fixtures of this folder: DNG files written by
# make_dng.py (our own generator: a Bayer mosaic with its CFA pattern,
# colour matrix, black and white levels, as-shot neutral, orientation, EXIF
# and GPS facts, and a preview) and, beside each, NAME.ppm: what dcraw_emu
# (libraw-bin) develops from it with the camera's white balance (-w) and
# its defaults otherwise (AHD demosaicing, sRGB, 8 bits, the file's
# orientation applied). JPEG previews are made with cjpeg.
#   rggb.dng           96 x 64, RGGB, orientation 1, 48 x 32 RGB preview
#   grbg-turned.dng    96 x 64, GRBG, orientation 6, 160 x 120 JPEG preview
#   bggr-turned.dng    80 x 60, BGGR, orientation 8, 14-bit white level, no
#                      preview of its own (a 1 x 1 placeholder)
set -e
cd "$(dirname "$0")"
python3 make_dng.py rggb.dng --pattern RGGB --preview 48x32
python3 make_dng.py grbg-turned.dng --pattern GRBG --orientation 6 --jpeg-preview 160x120 --seed 1
python3 make_dng.py bggr-turned.dng --size 80x60 --pattern BGGR --orientation 8 --white 16383 --black 256 --seed 2
for f in rggb grbg-turned bggr-turned; do
  dcraw_emu -w "$f.dng"
  mv "$f.dng.ppm" "$f.ppm"
done
