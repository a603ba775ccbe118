#!/bin/sh
# Rebuilds the Netpbm fixtures of this folder (ImageMagick 6 and netpbm).
# The three references are the pictures the fixtures were made from:
#   colour_reference.ppm  a 23 x 17 photo-like RGB picture
#   gray_reference.ppm    its gray version, stored as RGB
#   bw_reference.ppm      a 23 x 17 black and white picture, stored as RGB
set -e
cd "$(dirname "$0")"

# P1 to P6 written by ImageMagick; plain_netpbm.pbm by netpbm, whose plain
# bitmaps have no blanks between the pixels.
convert colour_reference.ppm -compress none PPM:plain.ppm
convert colour_reference.ppm PPM:raw.ppm
convert gray_reference.ppm -colorspace Gray -compress none PGM:plain.pgm
convert gray_reference.ppm -colorspace Gray PGM:raw.pgm
convert bw_reference.ppm -monochrome -compress none PBM:plain.pbm
convert bw_reference.ppm -monochrome PBM:raw.pbm
ppmtopgm bw_reference.ppm | pgmtopbm -threshold | pnmtoplainpnm >plain_netpbm.pbm

# PAM (P7) written by netpbm: gray, RGB, and both with an alpha plane, one
# of them with 16-bit samples. The alpha is the picture's inverted gray, so
# that every level of transparency occurs.
ppmtopgm colour_reference.ppm | pnminvert >alpha.tmp.pgm
ppmtopgm gray_reference.ppm | pamtopam >gray.pam
pamtopam <colour_reference.ppm >rgb.pam
pamstack -tupletype=RGB_ALPHA colour_reference.ppm alpha.tmp.pgm >rgb_alpha.pam
ppmtopgm gray_reference.ppm | pamdepth 65535 >gray16.tmp.pgm
pamdepth 65535 alpha.tmp.pgm >alpha16.tmp.pgm
pamstack -tupletype=GRAYSCALE_ALPHA gray16.tmp.pgm alpha16.tmp.pgm >gray_alpha16.pam
rm -f alpha.tmp.pgm gray16.tmp.pgm alpha16.tmp.pgm

# The PAM pictures with alpha composited over white, by ImageMagick.
convert rgb_alpha.pam -background white -alpha remove -alpha off PPM:rgb_alpha_reference.ppm
convert gray_alpha16.pam -background white -alpha remove -alpha off -depth 8 -type TrueColor PPM:gray_alpha16_reference.ppm
