#!/usr/bin/env bash
# Folder conversion throughput: veloximag-cli batch against the mogrify of
# GraphicsMagick and ImageMagick and against libvips, on one corpus of large
# mixed pictures (JPEG, PNG, BMP, GIF, TGA, PCX) made with ImageMagick.
#
# Every tool halves the pictures with a box filter and writes JPEG files of
# quality 80: veloximag-cli batch --reduction 50 --quality 80, mogrify
# -filter Box -resize 50% -quality 80 (one thread per process), vips shrink 2 2.
# Each is run with one job and with all cores (veloximag-cli --jobs N; the
# others as N single-thread processes over slices of the corpus, libvips with
# its own threads). Tools that are not installed are reported and skipped.
#
# Reported per run: files per second, input megapixels per second, the peak
# resident memory (/usr/bin/time -v) and that peak per job. Each figure is the
# best of --repeat runs, since the machine is shared.
#
# Usage: bench/batch_compare.sh [--files N] [--size WxH] [--jobs N] [--repeat R]
#                               [--per-format] [--keep] [--cli PATH] [--scratch DIR]
# --jobs takes one count or a quoted list ("4 8 15"); the default is all cores.
set -euo pipefail

FILES=6            # pictures per format
SIZE=2400x1600     # 3.84 megapixels
JOBS=$(nproc)
REPEAT=3
PER_FORMAT=0
KEEP=0
HERE=$(cd "$(dirname "$0")/.." && pwd)
CLI="$HERE/build/bin/veloximag-cli"
SCRATCH=""

while [ $# -gt 0 ]; do
    case "$1" in
        --files) FILES=$2; shift 2 ;;
        --size) SIZE=$2; shift 2 ;;
        --jobs) JOBS=$2; shift 2 ;;
        --repeat) REPEAT=$2; shift 2 ;;
        --per-format) PER_FORMAT=1; shift ;;
        --keep) KEEP=1; shift ;;
        --cli) CLI=$2; shift 2 ;;
        --scratch) SCRATCH=$2; shift 2 ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

IM_CONVERT=/usr/bin/convert
TIME=/usr/bin/time
for tool in "$IM_CONVERT" "$TIME"; do
    [ -x "$tool" ] || { echo "needs $tool" >&2; exit 2; }
done
[ -x "$CLI" ] || { echo "veloximag-cli not found at $CLI (build first or pass --cli)" >&2; exit 2; }

if [ -z "$SCRATCH" ]; then SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vx-batch-bench.XXXXXX"); fi
mkdir -p "$SCRATCH"
cleanup() { if [ "$KEEP" = 0 ]; then rm -rf "$SCRATCH"; else echo "scratch kept in $SCRATCH"; fi; }
trap cleanup EXIT

W=${SIZE%x*}
H=${SIZE#*x}
FORMATS="jpg png bmp gif tga pcx"

# --- Corpus ---------------------------------------------------------------
# One smooth photo-like base picture (plasma, blurred, 8 bits a channel);
# every file is a differently rolled and tinted copy, so no two files are
# the same. The mixed folder holds hard links to all of them.
CORPUS="$SCRATCH/corpus"
if [ ! -f "$CORPUS/.done-$SIZE-$FILES" ]; then
    rm -rf "$CORPUS"
    mkdir -p "$CORPUS/mixed"
    echo "building the corpus: $FILES pictures of $SIZE per format in $CORPUS" >&2
    "$IM_CONVERT" -size "${W}x${H}" -seed 11 plasma:fractal -blur 0x1.2 -depth 8 "$CORPUS/base.ppm"
    for fmt in $FORMATS; do
        mkdir -p "$CORPUS/$fmt"
        for i in $(seq 1 "$FILES"); do
            name=$(printf '%s%02d' "$fmt" "$i")
            opts=(-roll "+$((i * 397))+$((i * 151))" -modulate "100,$((90 + i * 3)),$((95 + i * 2))" -depth 8)
            case "$fmt" in
                jpg) opts+=(-quality 90) ;;
                png) opts+=(-define png:color-type=2) ;;
                bmp) opts+=(-type TrueColor) ;;
                gif) opts+=(-colors 256) ;;
                tga) opts+=(-type TrueColor) ;;
                pcx) opts+=(-type TrueColor) ;;
            esac
            "$IM_CONVERT" "$CORPUS/base.ppm" "${opts[@]}" "$CORPUS/$fmt/$name.$fmt"
            ln "$CORPUS/$fmt/$name.$fmt" "$CORPUS/mixed/$name.$fmt"
        done
    done
    rm -f "$CORPUS/base.ppm"
    touch "$CORPUS/.done-$SIZE-$FILES"
fi

# --- Tools ------------------------------------------------------------------
GM=$(command -v gm || true)
IM_MOGRIFY=""
if command -v mogrify >/dev/null && mogrify -version 2>/dev/null | grep -q ImageMagick; then
    IM_MOGRIFY=$(command -v mogrify)
fi
VIPS=$(command -v vips || true)
[ -n "$GM" ] || echo "GraphicsMagick (gm) is not installed: skipped" >&2
[ -n "$IM_MOGRIFY" ] || echo "ImageMagick mogrify is not installed: skipped" >&2
[ -n "$VIPS" ] || echo "libvips (vips) is not installed: skipped" >&2

# Splits the files of $1 into $2 lists, written to $SCRATCH/slice.N.
make_slices() {
    local dir=$1 n=$2
    rm -f "$SCRATCH"/slice.*
    local k=0
    for f in "$dir"/*; do
        [ -f "$f" ] || continue
        echo "$f" >>"$SCRATCH/slice.$((k % n))"
        k=$((k + 1))
    done
}

# run_tool TOOL JOBS INPUT OUTPUT: one conversion of the folder.
run_tool() {
    local tool=$1 jobs=$2 in=$3 out=$4
    case "$tool" in
        veloximag)
            "$CLI" batch --reduction 50 --quality 80 --jobs "$jobs" "$in" "$out" >/dev/null ;;
        gm)
            make_slices "$in" "$jobs"
            # GraphicsMagick joins -output-directory and the file name as
            # given, so it is run inside the folder with bare names.
            ls "$SCRATCH"/slice.* | xargs -P "$jobs" -I{} sh -c \
                'sed "s|.*/||" "$2" | (cd "$3" && OMP_NUM_THREADS=1 xargs "$0" mogrify -output-directory "$1" -format jpg -filter Box -resize 50% -quality 80)' \
                "$GM" "$out" {} "$in" ;;
        im)
            make_slices "$in" "$jobs"
            ls "$SCRATCH"/slice.* | xargs -P "$jobs" -I{} sh -c \
                'MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 xargs "$0" -limit thread 1 -path "$1" -format jpg -filter Box -resize 50% -quality 80 <"$2"' \
                "$IM_MOGRIFY" "$out" {} ;;
        vips)
            local conc=1
            [ "$jobs" -gt 1 ] && conc=$jobs
            for f in "$in"/*; do
                [ -f "$f" ] || continue
                local b
                b=$(basename "$f")
                VIPS_CONCURRENCY=$conc "$VIPS" shrink "$f" "$out/${b%.*}.jpg[Q=80]" 2 2 || true
            done ;;
    esac
}

# measure TOOL JOBS SET: prints one result row.
measure() {
    local tool=$1 jobs=$2 set=$3
    local in="$CORPUS/$set"
    local nfiles
    nfiles=$(find "$in" -maxdepth 1 -type f | wc -l)
    local best_t="" best_m=0 written=0 status=0
    for r in $(seq 1 "$REPEAT"); do
        local out="$SCRATCH/out-$tool"
        rm -rf "$out"
        mkdir -p "$out"
        status=0
        export -f run_tool make_slices
        export CLI GM IM_MOGRIFY VIPS SCRATCH
        # Wall time from the clock in nanoseconds (time -v rounds to 10 ms);
        # the peak memory from time -v.
        local t0 t1 t m
        t0=$(date +%s.%N)
        "$TIME" -v -o "$SCRATCH/time.txt" bash -c "run_tool $tool $jobs '$in' '$out'" || status=$?
        t1=$(date +%s.%N)
        t=$(awk "BEGIN { printf \"%.4f\", $t1 - $t0 }")
        m=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$SCRATCH/time.txt")
        written=$(find "$out" -maxdepth 1 -name '*.jpg' | wc -l)
        if [ -z "$best_t" ] || awk "BEGIN { exit !($t < $best_t) }"; then best_t=$t; fi
        [ "$m" -gt "$best_m" ] && best_m=$m
    done
    local mp
    mp=$(awk "BEGIN { printf \"%.2f\", $nfiles * $W * $H / 1e6 }")
    # Peak per job: veloximag's jobs share one process; the others run one
    # process per job and time reports the largest of them.
    # veloximag-cli's jobs share one process: per job is the peak above the
    # process's own footprint (a run over an empty folder), divided by the
    # workers it starts (no more than there are files).
    local per_job=$best_m workers=$jobs
    [ "$workers" -gt "$nfiles" ] && workers=$nfiles
    [ "$tool" = veloximag ] && [ "$workers" -gt 0 ] && per_job=$(((best_m - VX_BASE_KB) / workers))
    awk -v tool="$tool" -v jobs="$jobs" -v set="$set" -v n="$nfiles" -v w="$written" -v t="$best_t" \
        -v mp="$mp" -v m="$best_m" -v pj="$per_job" -v st="$status" 'BEGIN {
        if (t <= 0) t = 0.001;
        if (st != 0)
            printf "%-10s %-6s %4d %6d/%-4d %8.3f %9s %9s %10.1f %10.1f  (exit %d: no rate)\n",
                tool, set, jobs, w, n, t, "-", "-", m / 1024, pj / 1024, st;
        else
            printf "%-10s %-6s %4d %6d/%-4d %8.3f %9.2f %9.1f %10.1f %10.1f\n",
                tool, set, jobs, w, n, t, n / t, mp / t, m / 1024, pj / 1024
    }'
}

# The footprint of veloximag-cli itself: a run over an empty folder.
mkdir -p "$SCRATCH/empty"
"$TIME" -v -o "$SCRATCH/time.txt" "$CLI" batch "$SCRATCH/empty" "$SCRATCH/empty-out" >/dev/null
VX_BASE_KB=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$SCRATCH/time.txt")

TOOLS="veloximag"
[ -n "$GM" ] && TOOLS="$TOOLS gm"
[ -n "$IM_MOGRIFY" ] && TOOLS="$TOOLS im"
[ -n "$VIPS" ] && TOOLS="$TOOLS vips"
SETS="mixed"
[ "$PER_FORMAT" = 1 ] && SETS="$FORMATS mixed"

echo "veloximag-cli's own footprint: $((VX_BASE_KB / 1024)) MiB (not counted in its MiB/job)"
echo "corpus: $FILES x $SIZE per format ($(awk "BEGIN { printf \"%.2f\", $W * $H / 1e6 }") MP each), largest picture 24-bit: $(awk "BEGIN { printf \"%.1f\", $W * $H * 3 / 1048576 }") MiB; $(nproc) cores, parallel runs use $JOBS jobs; best of $REPEAT"
printf "%-10s %-6s %4s %11s %8s %9s %9s %10s %10s\n" tool set jobs written seconds files/s MP/s "peak MiB" "MiB/job"
for set in $SETS; do
    for tool in $TOOLS; do
        measure "$tool" 1 "$set"
        for j in $JOBS; do
            if [ "$j" -gt 1 ]; then measure "$tool" "$j" "$set"; fi
        done
    done
done
