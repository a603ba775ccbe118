#!/bin/sh
# Rebuilds the PCX fixtures of this folder and their reference pictures:
# ImageMagick writes the 24-bit and 8-bit files, netpbm's ppmtopcx the
# 16-colour (four 1-bit planes) and the 1-bit file (which has no palette
# trailer). Run it from anywhere; it writes into its own folder.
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
/usr/bin/convert src16.ppm PCX:"$out/rgb24.pcx"

# 16 colours chosen by ImageMagick, written as an 8-bit file with the
# 769-byte palette trailer.
/usr/bin/convert src16.ppm -colors 16 PPM:"$out/pal8_reference.ppm"
/usr/bin/convert "$out/pal8_reference.ppm" -type Palette PCX:"$out/pal8.pcx"

# 16 colours chosen by netpbm: ppmtopcx writes them as four 1-bit planes.
pnmquant 16 src16.ppm >"$out/planes4_reference.ppm" 2>/dev/null
ppmtopcx "$out/planes4_reference.ppm" >"$out/planes4.pcx" 2>/dev/null

# Black and white, one 1-bit plane and no palette trailer.
ppmtopgm src16.ppm | pgmtopbm -threshold -value 0.5 >"$out/mono1_reference.pbm"
ppmtopcx "$out/mono1_reference.pbm" >"$out/mono1_notrailer.pcx" 2>/dev/null
