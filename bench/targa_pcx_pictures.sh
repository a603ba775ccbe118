#!/usr/bin/env bash
# Makes the 6-megapixel TGA and PCX pictures that bench_TargaPcxRead reads,
# with ImageMagick, in the folder given (default: a new scratch folder, whose
# name is printed): 3000 x 2000 from one blurred plasma picture, as
# uncompressed and run-length 24-bit TGA, 32-bit TGA with alpha, 8-bit
# colour-mapped TGA, 24-bit and 8-bit PCX.
set -euo pipefail
C=/usr/bin/convert
DIR=${1:-$(mktemp -d)}
mkdir -p "$DIR"
cd "$DIR"
$C -seed 7 -size 3000x2000 plasma:wheat-navy -blur 0x1 -depth 8 photo.ppm
$C photo.ppm TGA:raw24.tga
$C photo.ppm -compress RLE TGA:rle24.tga
$C photo.ppm -alpha set -channel A -fx '0.5+0.5*sin(i/40)' +channel TGA:rgba32.tga
$C photo.ppm -colors 256 -type palette TGA:cmap8.tga
$C photo.ppm -colors 256 -type palette -compress RLE TGA:cmap8_rle.tga
$C photo.ppm PCX:rgb24.pcx
$C photo.ppm -colors 256 -type palette PCX:pal8.pcx
rm photo.ppm
echo "$DIR"
