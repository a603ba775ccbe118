#!/usr/bin/env bash
# Decode time of a 12-megapixel photo-like picture (4032 x 3024, a blurred
# plasma with Gaussian noise, as a phone writes it) in HEIC, AVIF, WebP,
# JPEG XL and JPEG: `veloximag-cli decode` to a PPM next to each library's
# own command-line decoder (heif-convert to Y4M, which skips the RGB
# conversion; dwebp, djxl and djpeg to PPM). Every output goes to /dev/shm.
# Prints the median wall time of RUNS runs of each command, then runs
# build/bin/bench_library_decode on the same files (the readers against the
# libraries called directly, in one process).
#   bench/decode_compare.sh [RUNS]   (default 9; needs ImageMagick, heif-enc,
#   cwebp, cjxl, cjpeg and the build's veloximag-cli)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
cli=$PWD/build/bin/veloximag-cli
work=$(mktemp -d)
out=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work" "$out"' EXIT
cd "$work"
convert -seed 7 -size 4032x3024 plasma:fractal -blur 0x2 -depth 8 -attenuate 0.6 +noise Gaussian -depth 8 photo.png
heif-enc -q 50 -o photo.heic photo.png >/dev/null
heif-enc -A -q 60 -o photo.avif photo.png >/dev/null
cwebp -quiet -q 80 photo.png -o photo.webp
cjxl -q 85 photo.png photo.jxl >/dev/null 2>&1
convert photo.png photo.ppm && cjpeg -quality 90 -outfile photo.jpg photo.ppm

median() {  # runs "$@" $runs times, prints the median wall time in seconds
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

printf '%-6s %10s %10s %8s\n' format ours library ratio
for f in heic avif webp jxl jpg; do
  case $f in
    heic|avif) lib=(heif-convert "photo.$f" "$out/lib.y4m") ;;
    webp) lib=(dwebp "photo.$f" -ppm -o "$out/lib.ppm") ;;
    jxl) lib=(djxl "photo.$f" "$out/lib.ppm") ;;
    jpg) lib=(djpeg -outfile "$out/lib.ppm" "photo.$f") ;;
  esac
  a=$(median "$cli" decode "photo.$f" "$out/ours.ppm")
  b=$(median "${lib[@]}")
  printf '%-6s %10.3f %10.3f %8.2f\n' "$f" "$a" "$b" "$(echo "$a / $b" | bc -l)"
done

bench="$(dirname "$cli")/bench_library_decode"
if [ -x "$bench" ]; then
  VX_BENCH_PHOTOS=$work "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
fi
