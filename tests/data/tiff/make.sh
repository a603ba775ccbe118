#!/bin/sh
# Rebuilds the TIFF fixtures of this folder (ImageMagick 6 and the libtiff
# tools). The references are the pictures the fixtures were made from, 37 x 23:
#   rgb_reference.ppm, gray_reference.ppm, mono_reference.ppm,
#   pal8_reference.ppm (200 colours), pal4_reference.ppm (16 colours).
# Run from anywhere; it writes into this folder (and one regression file into
# fuzz/regressions/tiff).
set -e
cd "$(dirname "$0")"
R=rgb_reference.ppm G=gray_reference.ppm M=mono_reference.ppm

# Layouts of the reader's own: strips, uncompressed, LZW or PackBits.
convert $R -compress none rgb8_none.tif
convert $R -compress lzw -define tiff:predictor=1 rgb8_lzw.tif
convert $R -compress lzw -define tiff:predictor=2 rgb8_lzw_pred.tif
convert $R -compress rle rgb8_packbits.tif
convert $R -compress none -define tiff:endian=msb rgb8_be.tif
convert $R -compress lzw -define tiff:predictor=2 -define tiff:endian=msb -define tiff:rows-per-strip=4 rgb8_lzw_be_strips.tif
convert $R -depth 16 -compress none -define tiff:endian=msb rgb16_be.tif
convert $R -depth 16 -compress lzw -define tiff:predictor=2 rgb16_lzw_pred.tif
convert $R -colorspace CMYK -compress none cmyk8.tif
convert $R pal4_reference.ppm -compress none multipage.tif
convert $G -colorspace Gray -compress none gray8_none.tif
# The gray bytes as they are, declared white-is-zero: it shows as the negative.
convert $G -colorspace Gray -compress none -define quantum:polarity=min-is-white gray8_miniswhite.tif
convert $G -colorspace Gray -depth 16 -compress lzw -define tiff:predictor=1 -define tiff:endian=msb gray16_lzw_be.tif
convert $G -colorspace Gray -compress rle -define tiff:endian=msb -define tiff:rows-per-strip=5 gray8_packbits_be_strips.tif
convert $M -monochrome -depth 1 -compress none mono1.tif
convert $M -monochrome -depth 1 -compress rle -define quantum:polarity=min-is-white mono1_miniswhite_packbits.tif
convert pal8_reference.ppm -type palette -compress none pal8.tif
convert pal4_reference.ppm -type palette -compress lzw pal4_lzw.tif
# A 4-bit gray ramp, 0 to 15: the reference holds i x 17.
printf 'P5 16 1 255\n' >ramp.tmp.pgm
for i in 0 17 34 51 68 85 102 119 136 153 170 187 204 221 238 255; do printf "\\$(printf %o $i)" >>ramp.tmp.pgm; done
convert ramp.tmp.pgm -depth 4 -compress none gray4.tif
convert ramp.tmp.pgm -type TrueColor PPM:gray4_reference.ppm
rm -f ramp.tmp.pgm
# Alpha, unassociated (the alpha a ramp from 0 at the left to 248) and
# associated; the references are the pictures composited over white.
convert $R -alpha set -channel A -fx 'i/w' +channel -compress lzw -define tiff:predictor=2 rgba8_lzw.tif
convert $R -alpha set -channel A -fx 'i/w' +channel -define tiff:alpha=associated -compress none rgba8_assoc.tif
convert rgba8_lzw.tif -background white -alpha remove -alpha off rgba_over_white_reference.ppm
convert rgba8_assoc.tif -background white -alpha remove -alpha off rgba_assoc_over_white_reference.ppm

# Layouts read through libtiff.
tiffcp -c zip:2 rgb8_none.tif deflate_pred.tif
tiffcp -t -w 16 -l 16 rgb8_none.tif tiled.tif
tiffcp -p separate rgb8_none.tif planar.tif
tiffcp -8 rgb8_none.tif bigtiff.tif
tiffcp -c g4 mono1_miniswhite_packbits.tif g4.tif
tiffcp -c g3 mono1_miniswhite_packbits.tif g3.tif
tiffcp -c jpeg:90 rgb8_none.tif jpeg.tif
tiff2rgba -c none jpeg.tif jpeg.tmp.tif && convert jpeg.tmp.tif -alpha off jpeg_reference.ppm && rm -f jpeg.tmp.tif
convert $R \( $R -colorspace Gray -negate \) -alpha off -compose copy_opacity -composite -depth 16 -compress zip rgba16.tif
convert rgba16.tif -background white -alpha remove -alpha off -depth 8 rgba16_reference.ppm
# Samples libtiff's RGBA conversion does not read: floating-point (16, 32 and
# 64 bits, one with alpha), 32-bit integers, 12-bit gray. The references are
# ImageMagick's reading, composited over white. (ImageMagick 6 exits with 1
# after warning that libtiff has no predictor for these; the files are whole.)
float() { out=$1; shift; convert "$@" -define quantum:format=floating-point "$out" 2>/dev/null || test -s "$out"; }
float float32.tif $R -depth 32
float float16.tif $R -depth 16
float float64.tif $R -depth 64 -compress zip
float float32_alpha.tif $R -alpha set -channel A -fx 'i/w' +channel -depth 32 -compress zip
convert $R -depth 32 -compress zip int32.tif
convert $G -colorspace Gray -depth 12 gray12.tif
for f in float32 float16 float64 float32_alpha int32 gray12; do
  convert $f.tif -background white -alpha remove -alpha off -depth 8 -type TrueColor PPM:${f}_reference.ppm 2>/dev/null
done
# A Deflate file turned a quarter clockwise by its orientation tag.
tiffcp -c zip rgb8_none.tif oriented6.tif && tiffset -s 274 6 oriented6.tif
convert oriented6.tif -auto-orient oriented6_reference.ppm

# FillOrder 2 (bits of each byte stored lowest first): libtiff reverses the
# bits as it writes.
for f in gray4 gray8_none rgb8_none rgb16_be; do tiffcp -f lsb2msb $f.tif ${f%_*}_fillorder2.tif; done

# Limits: 240 bytes declaring an 18000 x 19000 RGB strip, most of
# which lies beyond the end of the file.
python3 - <<'PY'
import struct
entries = [(256, 4, 1, 18000), (257, 4, 1, 19000), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 2),
           (273, 4, 1, 8), (277, 3, 1, 3), (278, 4, 1, 19000), (279, 4, 1, 18000 * 19000 * 3)]
ifd = struct.pack('<H', len(entries)) + b''.join(struct.pack('<HHII', *e) for e in entries) + struct.pack('<I', 0)
head = b'II' + struct.pack('<HI', 42, 240 - len(ifd))
data = head + b'\x80' * (240 - len(ifd) - len(head)) + ifd
assert len(data) == 240
open('../../../fuzz/regressions/tiff/strip_beyond_the_file.tif', 'wb').write(data)
PY
