#!/usr/bin/env bash
# --resample lanczos3 from JPEG files decoded at a reduced DCT scale.
#
# Quality: for every fourth JPEG of the corpus (--every K; 1 takes them
# all) and long edges 1600, 800, 400 and 200, `convert --resample lanczos3 --long-edge L --quality 95` of the file
# (decoded at the smallest scale n/8 that keeps twice the target) against
# the same conversion of the fully decoded picture (djpeg's PPM of the
# file: the pixels of a full decode, which flow through the same kernel).
# Printed per long edge: the scale, the median and largest butteraugli
# distance and the median and smallest SSIM (bench_jpeg_ssim, luma) of the
# reduced result against the full one.
#
# Speed: the corpus to a 1600-pixel long edge at quality 80, `batch
# --resample lanczos3 --long-edge 1600 --jobs J` against `vipsthumbnail
# --size 1600` over the same files in one process with VIPS_CONCURRENCY=J,
# for J = 1 and J = all cores (--jobs "1 15" to choose), the two in turn,
# --rounds times after a warm-up; printed: median wall seconds, peak memory
# and the median of the pair-by-pair ratios (goal: at most 1).
#
# The corpus: 48 photo-like JPEG files of 6000 x 4000 at quality 90 (six
# plasma pictures, eight rolled and tinted copies of each), made once in
# the scratch folder; or the JPEG files of --corpus DIR.
#
# Usage: bench/lanczos_prescale.sh [--cli PATH] [--scratch DIR] [--keep]
#                                  [--corpus DIR] [--rounds N] [--jobs "1 15"]
#                                  [--only quality|speed] [--every K]
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
CLI="$HERE/build/bin/veloximag-cli"
SSIM="$HERE/build/bin/bench_jpeg_ssim"
SCRATCH=""
KEEP=0
CORPUS=""
ROUNDS=3
JOBS="1 $(getconf _NPROCESSORS_ONLN)"
ONLY=""
EVERY=4
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) CLI=$2; shift 2 ;;
        --scratch) SCRATCH=$2; shift 2 ;;
        --keep) KEEP=1; shift ;;
        --corpus) CORPUS=$2; shift 2 ;;
        --rounds) ROUNDS=$2; shift 2 ;;
        --jobs) JOBS=$2; shift 2 ;;
        --only) ONLY=$2; shift 2 ;;
        --every) EVERY=$2; shift 2 ;;
        -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
for tool in /usr/bin/convert /usr/bin/time djpeg "$CLI"; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
if [ -z "$SCRATCH" ]; then SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vx-lanczos.XXXXXX"); fi
mkdir -p "$SCRATCH"
cleanup() { if [ "$KEEP" = 0 ]; then rm -rf "$SCRATCH"; else echo "scratch kept in $SCRATCH"; fi; }
trap cleanup EXIT

if [ -z "$CORPUS" ]; then
    CORPUS="$SCRATCH/photos"
    if [ ! -f "$CORPUS/.done" ]; then
        rm -rf "$CORPUS"
        mkdir -p "$CORPUS"
        echo "building 48 JPEG files of 6000x4000 in $CORPUS" >&2
        for b in 1 2 3 4 5 6; do
            /usr/bin/convert -size 6000x4000 -seed "$((b * 17))" plasma:fractal -blur 0x1 -depth 8 "$SCRATCH/base$b.ppm" &
        done
        wait
        for b in 1 2 3 4 5 6; do
            for i in 1 2 3 4 5 6 7 8; do
                /usr/bin/convert "$SCRATCH/base$b.ppm" -roll "+$((i * 397))+$((i * 151))" \
                    -modulate "100,$((90 + i * 3)),$((95 + i * 2))" -quality 90 "$CORPUS/p$b$i.jpg" &
            done
            wait
            rm -f "$SCRATCH/base$b.ppm"
        done
        touch "$CORPUS/.done"
    fi
fi
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
echo "$(getconf _NPROCESSORS_ONLN) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$ONLY" != speed ]; then
    command -v butteraugli >/dev/null || echo "butteraugli is not installed: distances skipped" >&2
    [ -x "$SSIM" ] || echo "$SSIM not built: SSIM skipped" >&2
    printf '%-10s %-8s %6s %10s %10s %10s %10s\n' "long edge" scale files "BA median" "BA max" "SSIM med" "SSIM min"
    for edge in 1600 800 400 200; do
        : >"$SCRATCH/ba"
        : >"$SCRATCH/ssim"
        files=0
        scale=""
        k=0
        for f in "$CORPUS"/*.jpg; do
            k=$((k + 1))
            [ $(((k - 1) % EVERY)) = 0 ] || continue
            files=$((files + 1))
            djpeg "$f" >"$SCRATCH/full.ppm"
            "$CLI" convert --quiet --resample lanczos3 --long-edge "$edge" --quality 95 "$f" "$SCRATCH/reduced.jpg"
            "$CLI" convert --quiet --resample lanczos3 --long-edge "$edge" --quality 95 "$SCRATCH/full.ppm" "$SCRATCH/full.jpg"
            if [ -z "$scale" ]; then
                read -r w h < <(head -c 64 "$SCRATCH/full.ppm" | tr -s ' \n' ' ' | cut -d' ' -f2,3)
                tw=$(identify -format '%w' "$SCRATCH/full.jpg"); th=$(identify -format '%h' "$SCRATCH/full.jpg")
                for n in 1 2 3 4 5 6 7 8; do
                    if [ "$n" = 8 ] || { [ $(((w * n + 7) / 8)) -ge $((2 * tw)) ] && [ $(((h * n + 7) / 8)) -ge $((2 * th)) ]; }; then
                        scale="$n/8"
                        break
                    fi
                done
            fi
            if command -v butteraugli >/dev/null; then
                butteraugli "$SCRATCH/full.jpg" "$SCRATCH/reduced.jpg" | head -n 1 | awk '{ print $1 }' >>"$SCRATCH/ba"
            fi
            if [ -x "$SSIM" ]; then
                djpeg "$SCRATCH/full.jpg" >"$SCRATCH/full-out.ppm"
                "$SSIM" "$SCRATCH/full-out.ppm" "$SCRATCH/reduced.jpg" | awk '{ print $2 }' >>"$SCRATCH/ssim"
            fi
        done
        printf '%-10s %-8s %6d %10s %10s %10s %10s\n' "$edge" "$scale" "$files" \
            "$(median <"$SCRATCH/ba")" "$(sort -g "$SCRATCH/ba" | tail -n 1)" \
            "$(median <"$SCRATCH/ssim")" "$(sort -g "$SCRATCH/ssim" | head -n 1)"
    done
fi

if [ "$ONLY" != quality ]; then
    command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail is not installed: speed skipped" >&2; exit 0; }
    run() {  # RESULT_FILE COMMAND
        rm -rf "$SCRATCH/out"
        mkdir -p "$SCRATCH/out"
        /usr/bin/time -f "%e %U %S %M" -o "$SCRATCH/t" sh -c "$2" >/dev/null 2>&1 || true
        cat "$SCRATCH/t" >>"$1"
    }
    for j in $JOBS; do
        : >"$SCRATCH/a"
        : >"$SCRATCH/b"
        ours="$CLI batch --quiet --resample lanczos3 --long-edge 1600 --quality 80 --jobs $j $CORPUS $SCRATCH/out"
        theirs="cd $CORPUS && VIPS_CONCURRENCY=$j vipsthumbnail --size 1600 -o $SCRATCH/out/%s.jpg[Q=80] *.jpg"
        load=$(cut -d' ' -f1-3 /proc/loadavg)
        for r in $(seq 0 "$ROUNDS"); do
            run "$SCRATCH/a" "$ours"
            run "$SCRATCH/b" "$theirs"
            if [ "$r" = 0 ]; then : >"$SCRATCH/a"; : >"$SCRATCH/b"; fi
        done
        ratio=$(paste -d' ' <(cut -d' ' -f1 "$SCRATCH/a") <(cut -d' ' -f1 "$SCRATCH/b") | awk '{ print ($2 > 0 ? $1 / $2 : 0) }' | median)
        printf '%d jobs / VIPS_CONCURRENCY=%d (load %s): ours %.2f s, %.1f MiB; vipsthumbnail %.2f s, %.1f MiB; ratio %.2f (median of %d pairs; goal <= 1)\n' \
            "$j" "$j" "$load" "$(cut -d' ' -f1 "$SCRATCH/a" | median)" "$(awk '{ print $4 / 1024 }' "$SCRATCH/a" | median)" \
            "$(cut -d' ' -f1 "$SCRATCH/b" | median)" "$(awk '{ print $4 / 1024 }' "$SCRATCH/b" | median)" "$ratio" "$ROUNDS"
    done
fi
