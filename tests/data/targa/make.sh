#!/bin/sh
# Rebuilds the TGA fixtures of this folder and their reference pictures.
# netpbm's pamtotga writes the plain files (it names each file's image ID
# after its input file), ImageMagick the file with transparency and the
# references of the crafted files, and printf crafts the layouts no writer
# makes: a colour map that starts at entry 16, a run-length packet that
# crosses a row end. Run it from anywhere; it writes into its own folder.
set -eu
cd "$(dirname "$0")"
out=$(pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# 16 x 12: red grows to the right, green downwards, blue in steps of 51.
awk 'BEGIN { printf "P3\n16 12\n255\n";
             for (y = 0; y < 12; y++) for (x = 0; x < 16; x++)
               printf "%d %d %d\n", int(255 * x / 16), int(255 * y / 12), 51 * ((x + y) % 5) }' |
  pnmtopnm >src16.ppm
cp src16.ppm "$out/reference.ppm"
pamtotga -rgb -norle src16.ppm >"$out/rgb24_raw_bottomup.tga"
pamtotga -rgb src16.ppm >"$out/rgb24_rle_bottomup.tga"

# 16 colours, colour-mapped.
pnmquant 16 src16.ppm >q16.ppm 2>/dev/null
cp q16.ppm "$out/cmap8_reference.ppm"
pamtotga -cmap -norle q16.ppm >"$out/cmap8_raw.tga" 2>/dev/null
pamtotga -cmap q16.ppm >"$out/cmap8_rle.tga" 2>/dev/null

# Grey, run-length.
ppmtopgm src16.ppm >g.pgm
pamtotga g.pgm >"$out/gray8_rle.tga"
pgmtoppm white g.pgm >"$out/gray8_reference.ppm"

# 32 bits: the colours of reference.ppm, alpha 16 x column. pamtotga
# declares no alpha bits in the descriptor, yet the fourth byte is alpha;
# the reference is the picture over white, composited by ImageMagick (whose
# rounding may differ by one).
awk 'BEGIN { printf "P2\n16 12\n255\n"; for (y = 0; y < 12; y++) for (x = 0; x < 16; x++) printf "%d\n", 16 * x }' |
  pnmtopnm >alpha.pgm
pamstack -tupletype=RGB_ALPHA src16.ppm alpha.pgm >a.pam 2>/dev/null
pamtotga -norle a.pam >"$out/rgba32_raw.tga"
/usr/bin/convert src16.ppm alpha.pgm -alpha off -compose CopyOpacity -composite -background white -compose over \
  -flatten -depth 8 "$out/rgba32_raw_reference.ppm"

# 32 bits with 8 alpha bits declared (descriptor 8): a red rectangle and a
# half-transparent blue pixel on a transparent picture; the reference is
# the picture over white. ImageMagick keeps a TGA's row order as an
# orientation attribute, which -auto-orient applies (without it, it shows
# bottom-up files upside down); its writer stores this picture's rows top
# first under a bottom-up descriptor, so the blue pixel is in the top row.
/usr/bin/convert -size 6x4 xc:none -fill red -draw 'rectangle 1,1 3,2' -fill 'rgba(0,0,255,0.5)' -draw 'point 5,3' \
  TGA:"$out/rgba32_alpha.tga"
/usr/bin/convert "$out/rgba32_alpha.tga" -auto-orient -background white -flatten "$out/rgba32_alpha_reference.ppm"

# Colour-mapped, uncompressed, 4 x 1: the map starts at entry 16 and holds
# 16 entries of 24 bits (entry k: blue 16k, green 255 - 16k, red 8k); the
# pixels are 16, 17, 18 and 19, the map's first four entries.
{
  printf '\000\001\001\020\000\020\000\030\000\000\000\000\004\000\001\000\010\040'
  for k in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
    printf "\\$(printf %03o $((16 * k)))\\$(printf %03o $((255 - 16 * k)))\\$(printf %03o $((8 * k)))"
  done
  printf '\020\021\022\023'
} >"$out/cmap8_first16.tga"
/usr/bin/convert "$out/cmap8_first16.tga" -auto-orient "$out/cmap8_first16_reference.ppm"

# Run-length true colour, 24 bits, 4 x 2, top to bottom: one run packet of
# 8 red pixels across the end of the first row.
printf '\000\000\012\000\000\000\000\000\000\000\000\000\004\000\002\000\030\040\207\000\000\377' \
  >"$out/rle24_across_rows.tga"
/usr/bin/convert "$out/rle24_across_rows.tga" -auto-orient "$out/rle24_across_rows_reference.ppm"
