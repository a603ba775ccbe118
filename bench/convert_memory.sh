#!/usr/bin/env bash
# Peak memory and time of whole `veloximag-cli convert` runs on a 6000 x 4000
# photo-like picture (24 megapixels, 72 MB at 24 bits), as BMP and as JPEG
# input, at reductions 100 and 50, and `convert --reduction 100` of the JPEG
# against `djpeg | cjpeg -dct float -quality 80` (libjpeg-turbo's own
# programs, decoding and encoding in two processes at once).
#
# Runs alternate (ours, theirs, ours, ...) for ROUNDS rounds after a warm-up;
# printed: medians of wall, user and system seconds and of the peak memory
# (/usr/bin/time), the peak as a multiple of the 24-bit picture and the
# median of the pair-by-pair ratio of wall times. Goals for the JPEG at
# reduction 100, which flows in bands with decoding on a second thread: at
# most 0.75 of the two libjpeg-turbo programs' wall time, a peak under
# 64 MiB.
#
# Usage: bench/convert_memory.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-7}
cli=build/bin/veloximag-cli
[ -x "$cli" ] || { echo "build first" >&2; exit 1; }
for tool in /usr/bin/convert /usr/bin/time djpeg cjpeg; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A photo-like test picture made by ImageMagick: plasma noise over gradients.
convert -size 6000x4000 -seed 7 plasma:fractal -blur 0x1 "$work/photo.ppm"
convert "$work/photo.ppm" -type TrueColor BMP3:"$work/photo.bmp"
convert "$work/photo.ppm" -quality 90 "$work/photo.jpg"
rm -f "$work/photo.ppm"
picture_kib=$((6000 * 4000 * 3 / 1024))

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
run() {  # RESULT_FILE COMMAND
    /usr/bin/time -f "%e %U %S %M" -o "$work/t" sh -c "$2" >/dev/null 2>&1
    cat "$work/t" >>"$1"
}
summary() {  # LABEL RESULT_FILE
    local w u s m
    w=$(cut -d' ' -f1 "$2" | median); u=$(cut -d' ' -f2 "$2" | median)
    s=$(cut -d' ' -f3 "$2" | median); m=$(cut -d' ' -f4 "$2" | median)
    printf '%-44s wall %6.3f s, user %6.3f, sys %6.3f, peak %6.1f MiB (%.2f x the 24-bit picture)\n' \
        "$1" "$w" "$u" "$s" "$(awk "BEGIN { print $m / 1024 }")" "$(awk "BEGIN { print $m / $picture_kib }")"
}

echo "load $(cut -d' ' -f1-3 /proc/loadavg); $ROUNDS rounds after a warm-up"
for input in photo.bmp photo.jpg; do
    for r in 100 50; do
        : >"$work/a"
        for i in $(seq 0 "$ROUNDS"); do
            run "$work/a" "$cli convert --reduction $r --quality 80 $work/$input $work/out.jpg"
            [ "$i" = 0 ] && : >"$work/a"
        done
        summary "convert --reduction $r $input" "$work/a"
    done
done
: >"$work/a"
: >"$work/b"
for i in $(seq 0 "$ROUNDS"); do
    run "$work/a" "$cli convert --reduction 100 --quality 80 $work/photo.jpg $work/out.jpg"
    run "$work/b" "djpeg $work/photo.jpg | cjpeg -dct float -quality 80 >$work/ref.jpg"
    if [ "$i" = 0 ]; then : >"$work/a"; : >"$work/b"; fi
done
summary "convert --reduction 100 photo.jpg" "$work/a"
summary "djpeg | cjpeg -dct float" "$work/b"
ratio=$(paste -d' ' <(cut -d' ' -f1 "$work/a") <(cut -d' ' -f1 "$work/b") | awk '{ print $1 / $2 }' | median)
cpu=$(paste -d' ' "$work/a" "$work/b" | awk '{ print ($2 + $3) / ($6 + $7) }' | median)
printf 'convert / (djpeg | cjpeg): wall %.2f, cpu %.2f (medians of %d pairs; goal: wall at most 0.75, peak under 64 MiB)\n' "$ratio" "$cpu" "$ROUNDS"
