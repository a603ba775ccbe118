#!/usr/bin/env bash
# Peak memory and time of one whole `veloximag-cli convert` run on a
# 6000 x 4000 photo-like picture, as BMP and as JPEG input.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=build/bin/veloximag-cli
[ -x "$cli" ] || { echo "build first: tools/build.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A photo-like test picture made by ImageMagick: plasma noise over gradients.
convert -size 6000x4000 -seed 7 plasma:fractal -blur 0x1 "$work/photo.ppm"
convert "$work/photo.ppm" -type TrueColor BMP3:"$work/photo.bmp"
convert "$work/photo.ppm" -quality 90 "$work/photo.jpg"
budget=$((6000 * 4000 * 3 * 4 / 1024))  # KiB: four times the 24-bit picture
for input in photo.bmp photo.jpg; do
  /usr/bin/time -f "%M %e" -o "$work/time.txt" "$cli" convert --reduction 50 --quality 80 "$work/$input" "$work/out.jpg"
  read -r peak secs < "$work/time.txt"
  mp=$(awk -v s="$secs" 'BEGIN { printf "%.1f", 24 / (s > 0 ? s : 0.001) }')
  verdict="under"
  [ "$peak" -lt "$budget" ] || verdict="OVER"
  echo "$input: peak ${peak} KiB (${verdict} the budget of ${budget} KiB = 4 x 24-bit size), ${secs} s, ${mp} MP/s"
done
