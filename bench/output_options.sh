#!/usr/bin/env bash
# What --optimize and --progressive save on a set of photo-like pictures, and
# how long a --max-size conversion takes against a plain one. The pictures
# are made with ImageMagick in a scratch folder: its built-in rose and logo,
# a plasma, and camera-like JPEG files (plasma under sensor-like noise, saved
# at quality 92) at three sizes. Every file is converted at quality 80, full
# size, with bench_output_convert (the engine's output path as a process).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/bin/bench_output_convert
[ -x "$tool" ] || { echo "build first: cmake --build build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert rose: "$work/rose.png"
convert logo: "$work/logo.png"
convert -size 1600x1200 -seed 3 plasma:fractal -blur 0x1 "$work/plasma.png"
convert -size 6000x4000 -seed 7 plasma:fractal -blur 0x3 -seed 5 -attenuate 0.4 +noise Gaussian \
    -quality 92 "$work/camera24mp.jpg"
convert "$work/camera24mp.jpg" -resize 3000x2000 -quality 92 "$work/camera6mp.jpg"
convert "$work/camera24mp.jpg" -resize 1600x1067 -quality 92 "$work/camera2mp.jpg"

size() { stat -c %s "$1"; }
pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f %%", 100 * (b - a) / b }'; }

echo "| Picture | Size | Baseline | --optimize | --progressive | both |"
echo "|---|---|---|---|---|---|"
for f in rose.png logo.png plasma.png camera2mp.jpg camera6mp.jpg camera24mp.jpg; do
    in="$work/$f"
    "$tool" "$in" "$work/base.jpg" 2>/dev/null
    "$tool" --optimize "$in" "$work/opt.jpg" 2>/dev/null
    "$tool" --progressive "$in" "$work/prog.jpg" 2>/dev/null
    "$tool" --progressive --optimize "$in" "$work/both.jpg" 2>/dev/null
    dims=$(identify -format '%w x %h' "$work/base.jpg")
    b=$(size "$work/base.jpg")
    echo "| $f | $dims | $b | $(size "$work/opt.jpg") ($(pct "$(size "$work/opt.jpg")" "$b")) |" \
         "$(size "$work/prog.jpg") ($(pct "$(size "$work/prog.jpg")" "$b")) |" \
         "$(size "$work/both.jpg") ($(pct "$(size "$work/both.jpg")" "$b")) |"
done

echo
echo "Time of one conversion (best of 5, /usr/bin/time):"
best() {
    local t best=999999
    for _ in 1 2 3 4 5; do
        t=$( { /usr/bin/time -f %e "$@" 2>&1 >/dev/null; } | tail -1)
        best=$(awk -v a="$t" -v b="$best" 'BEGIN { print (a < b ? a : b) }')
    done
    echo "$best"
}
for f in camera6mp.jpg camera24mp.jpg; do
    in="$work/$f"
    plain=$(best "$tool" "$in" "$work/a.jpg")
    maxed=$(best "$tool" --max-size 500k "$in" "$work/b.jpg")
    "$tool" --max-size 500k "$in" "$work/b.jpg"
    echo "$f: plain ${plain} s, --max-size 500k ${maxed} s"
done
