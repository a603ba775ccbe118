#!/usr/bin/env bash
# Two goals of the RAW and JPEG 2000 readers, as whole processes:
#  1. thumbnails of a folder of 100 RAW files (DNG, a 3000 x 2000 16-bit
#     mosaic with a 1620 x 1080 JPEG preview, from
#     tests/data/raw/make_dng.py) against a folder of 100 JPEGs of the
#     preview's size (the same preview's bytes): bench_thumbnail_folder
#     reads every file into a batch-window tile;
#  2. a 24-megapixel JPEG 2000 (6000 x 4000, lossy 9/7 at ratio 20, and
#     lossless) converted by `veloximag-cli convert` against opj_decompress
#     to PPM followed by cjpeg at the same quality (80), outputs in /dev/shm.
# Prints the median wall time of RUNS runs of each command and the ratio.
#   bench/raw_jpeg2000.sh [RUNS]   (default 5; needs python3, cjpeg,
#   ImageMagick, opj_compress, opj_decompress, simple_dcraw, bc and the build's
#   veloximag-cli and bench_thumbnail_folder)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
root=$PWD
cli=$root/build/bin/veloximag-cli
thumbs=$root/build/bin/bench_thumbnail_folder
work=$(mktemp -d)
out=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work" "$out"' EXIT
cd "$work"

median() {  # runs "$@" $runs times, prints the median wall time in seconds
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}
row() {  # name, ours, theirs
  printf '%-34s %9.3f %9.3f %7.3f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"
}

python3 "$root/tests/data/raw/make_dng.py" shot.dng --size 3000x2000 --jpeg-preview 1620x1080
simple_dcraw -e shot.dng
mv shot.dng.thumb.jpg preview.jpg
mkdir raw jpeg
for i in $(seq -w 0 99); do cp shot.dng "raw/r$i.dng"; cp preview.jpg "jpeg/j$i.jpg"; done

convert -seed 7 -size 6000x4000 plasma:fractal -blur 0x2 -attenuate 0.6 +noise Gaussian -depth 8 photo.ppm
opj_compress -i photo.ppm -o lossy.jp2 -I -r 20 >/dev/null
opj_compress -i photo.ppm -o lossless.jp2 >/dev/null
reference() { opj_decompress -i "$1" -o "$out/ref.ppm" && cjpeg -quality 80 -outfile "$out/ref.jpg" "$out/ref.ppm"; }

printf '%-34s %9s %9s %7s\n' case ours peer ratio
row "100 RAW thumbnails / 100 JPEGs" "$(median "$thumbs" raw)" "$(median "$thumbs" jpeg)"
for f in lossy lossless; do
  row "24 MP JPEG 2000 ($f)" "$(median "$cli" convert "$f.jp2" "$out/ours.jpg")" "$(median reference "$f.jp2")"
done
