#!/usr/bin/env bash
# Folder conversion against its goals, as ratios measured in one run.
#
# Two corpora made with ImageMagick in a scratch folder, every file a
# differently rolled and tinted copy of one blurred plasma picture (8 bits a
# channel), in the six formats of the batch run (JPEG quality 90, 24-bit PNG,
# 24-bit BMP, 256-colour GIF, uncompressed 24-bit TGA, 24-bit run-length PCX):
#   large  48 pictures of 3000 x 2000 (8 per format);
#   small  300 pictures of 640 x 480 (50 per format).
# Every tool halves the pictures with a box filter and writes JPEG files of
# quality 80: veloximag-cli batch --reduction 50 --quality 80; GraphicsMagick
# gm mogrify -filter Box -resize 50% -quality 80, one thread (OMP_NUM_THREADS=1).
#
# Each comparison runs its two commands in turn, A B A B ..., --rounds times
# (the output folder emptied before each run), times each run as a whole
# process (/usr/bin/time: wall, user and system seconds, peak memory) and
# prints the median of each and the median of the pair-by-pair ratios of wall
# time, which holds when the machine's speed drifts. The load average is
# printed with every comparison: on a shared machine the ratios of job counts
# depend on the cores left free. So is the machine's idle time and, on a
# virtual machine, its stolen time during each run (core-seconds, from
# /proc/stat): a run of several jobs whose user time stays that of one job
# but whose wall time does not fall with the jobs has either waited (idle)
# or had its processors taken by the host (stolen).
#
# The floors: bench_batch_floors (build/bin) times, for each picture, the
# least work of each stage with the same libraries (libjpeg-turbo decoding,
# zlib inflating, the LZW and run-length decompressors alone, an SSE2 2 x 2
# box, the float-DCT encoder, the write); the one-job run is compared with
# their sum, the two measured in turn in every round and the ratio taken as
# the median of the rounds' ratios.
#
# The machine's ceiling: bench_scaling_ceiling (build/bin) does a fixed
# amount of work cut into many equal units with 1 and with N threads
# (arithmetic alone, and libjpeg-turbo decoding a picture held in memory),
# compared the same way; on a virtual machine whose host takes processor time
# from its guests, no program's speed-up with N jobs goes past it at the same
# moment. Each job count's line gives the batch run's speed-up as a share of
# that ceiling (measured just after it: a share above 100 % means the host
# was quieter for the batch's runs).
#
# The batch against this machine's own ceiling (the default run ends with
# it; --only ceiling runs it alone): on the 48 large pictures and on 192
# (32 per format), for each job count N of --jobs, three commands in turn
# every round: one process with --jobs 1 (A), one with --jobs N (B), and N
# independent processes each converting the whole corpus with --jobs 1 into
# a folder of its own (C). The speed-up is A/B; the ceiling N * A/C (the
# combined throughput of the N processes over one's); their ratio, C/(N B),
# is taken round by round and its median printed. Goal: at least 0.95. A
# summary table of speed-up, ceiling and ratio per corpus and N ends the run.
#
# Usage: bench/batch_compare.sh [--rounds N] [--jobs "2 4 8 15"] [--keep]
#                               [--cli PATH] [--scratch DIR]
#                               [--only large|small|ceiling]
set -euo pipefail

ROUNDS=5
JOBS="2 4 8 $(getconf _NPROCESSORS_ONLN)"
KEEP=0
ONLY=""
HERE=$(cd "$(dirname "$0")/.." && pwd)
CLI="$HERE/build/bin/veloximag-cli"
FLOORS="$HERE/build/bin/bench_batch_floors"
CEILING="$HERE/build/bin/bench_scaling_ceiling"
SCRATCH=""
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) ROUNDS=$2; shift 2 ;;
        --jobs) JOBS=$2; shift 2 ;;
        --keep) KEEP=1; shift ;;
        --cli) CLI=$2; shift 2 ;;
        --scratch) SCRATCH=$2; shift 2 ;;
        --only) ONLY=$2; shift 2 ;;
        -h|--help) sed -n '2,55p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
IM=/usr/bin/convert
TIME=/usr/bin/time
for tool in "$IM" "$TIME" "$CLI"; do [ -x "$tool" ] || { echo "needs $tool" >&2; exit 2; }; done
GM=$(command -v gm || true)
[ -n "$GM" ] || echo "GraphicsMagick (gm, package graphicsmagick) is not installed: its comparisons are skipped" >&2

if [ -z "$SCRATCH" ]; then SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vx-batch-bench.XXXXXX"); fi
mkdir -p "$SCRATCH"
cleanup() { if [ "$KEEP" = 0 ]; then rm -rf "$SCRATCH"; else echo "scratch kept in $SCRATCH"; fi; }
trap cleanup EXIT

make_corpus() {  # DIR WIDTH HEIGHT FILES_PER_FORMAT
    local dir=$1 w=$2 h=$3 n=$4
    [ -f "$dir/.done" ] && return
    rm -rf "$dir"
    mkdir -p "$dir"
    echo "building $((n * 6)) pictures of ${w}x${h} in $dir" >&2
    "$IM" -size "${w}x${h}" -seed 11 plasma:fractal -blur 0x1.2 -depth 8 "$dir/.base.ppm"
    for fmt in jpg png bmp gif tga pcx; do
        for i in $(seq 1 "$n"); do
            local opts=(-roll "+$((i * 397 % w))+$((i * 151 % h))" -modulate "100,$((90 + i % 17 * 3)),$((95 + i % 11 * 2))" -depth 8)
            case "$fmt" in
                jpg) opts+=(-quality 90) ;;
                png) opts+=(-define png:color-type=2) ;;
                bmp|tga|pcx) opts+=(-type TrueColor) ;;
                gif) opts+=(-colors 256) ;;
            esac
            "$IM" "$dir/.base.ppm" "${opts[@]}" "$dir/$(printf '%s%03d' "$fmt" "$i").$fmt" &
            [ $((i % 8)) = 0 ] && wait
        done
        wait
    done
    rm -f "$dir/.base.ppm"
    touch "$dir/.done"
}

# The command lines of the runs; OUT is the output folder.
vx_cmd() {  # JOBS IN OUT
    echo "$CLI batch --quiet --reduction 50 --quality 80 --jobs $1 $2 $3"
}
gm_cmd() {  # IN OUT
    # GraphicsMagick joins -output-directory and the names as given: it runs
    # inside the folder with bare names.
    echo "cd $1 && OMP_NUM_THREADS=1 $GM mogrify -output-directory $2 -format jpg -filter Box -resize 50% -quality 80 *.*"
}

# The machine's idle and stolen time so far, in seconds of one core: the
# fourth and eighth figures of /proc/stat's first line, in clock ticks. Stolen
# time is what the host of a virtual machine ran elsewhere while this one's
# processors were ready to run.
cpu_idle_steal() {
    awk -v hz="$(getconf CLK_TCK)" '$1 == "cpu" { printf "%.2f %.2f\n", $5 / hz, $9 / hz; exit }' /proc/stat
}

run_once() {  # COMMAND OUT RESULT_FILE: wall user sys peak idle stolen
    rm -rf "$2"
    mkdir -p "$2"
    local before after
    before=$(cpu_idle_steal)
    "$TIME" -f "%e %U %S %M" -o "$3" sh -c "$1" >/dev/null 2>&1 || true
    after=$(cpu_idle_steal)
    local line
    line=$(tail -n 1 "$3")
    echo "$line $(echo "$before $after" | awk '{ printf "%.2f %.2f", $3 - $1, $4 - $2 }')" >"$3"
}

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# compare LABEL COMMAND_A COMMAND_B: A and B in turn, medians and the ratio A/B.
compare() {
    local label=$1 a=$2 b=$3
    local ra="$SCRATCH/ra" rb="$SCRATCH/rb"
    : >"$ra"
    : >"$rb"
    local load
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    for r in $(seq 0 "$ROUNDS"); do
        run_once "$a" "$SCRATCH/out-a" "$SCRATCH/t"
        [ "$r" -gt 0 ] && cat "$SCRATCH/t" >>"$ra"
        run_once "$b" "$SCRATCH/out-b" "$SCRATCH/t"
        [ "$r" -gt 0 ] && cat "$SCRATCH/t" >>"$rb"
    done  # round 0 is a warm-up
    local wa wb ua ub sa sb ma mb ratio
    wa=$(cut -d' ' -f1 "$ra" | median); wb=$(cut -d' ' -f1 "$rb" | median)
    ua=$(cut -d' ' -f2 "$ra" | median); ub=$(cut -d' ' -f2 "$rb" | median)
    sa=$(cut -d' ' -f3 "$ra" | median); sb=$(cut -d' ' -f3 "$rb" | median)
    ma=$(cut -d' ' -f4 "$ra" | median); mb=$(cut -d' ' -f4 "$rb" | median)
    local ia ib ta tb
    ia=$(cut -d' ' -f5 "$ra" | median); ib=$(cut -d' ' -f5 "$rb" | median)
    ta=$(cut -d' ' -f6 "$ra" | median); tb=$(cut -d' ' -f6 "$rb" | median)
    ratio=$(paste -d' ' <(cut -d' ' -f1 "$ra") <(cut -d' ' -f1 "$rb") | awk '{ print ($2 > 0 ? $1 / $2 : 0) }' | median)
    printf '%s (load %s)\n' "$label" "$load"
    printf '  A: wall %6.3f s, user %6.3f, sys %6.3f, peak %7.1f MiB; machine idle %6.2f, stolen %6.2f core-s\n' \
        "$wa" "$ua" "$sa" "$(awk "BEGIN { print $ma / 1024 }")" "$ia" "$ta"
    printf '  B: wall %6.3f s, user %6.3f, sys %6.3f, peak %7.1f MiB; machine idle %6.2f, stolen %6.2f core-s\n' \
        "$wb" "$ub" "$sb" "$(awk "BEGIN { print $mb / 1024 }")" "$ib" "$tb"
    printf '  speed-up of B, A/B wall (median of %d pairs): %.2f\n' "$ROUNDS" "$ratio"
    LAST_RATIO=$ratio
}

LARGE="$SCRATCH/large"
SMALL="$SCRATCH/small"
echo "$(getconf _NPROCESSORS_ONLN) cores; $ROUNDS rounds after a warm-up; load $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$ONLY" != small ] && [ "$ONLY" != ceiling ]; then
    make_corpus "$LARGE" 3000 2000 8
    if [ -n "$GM" ]; then
        compare "large, one job: GraphicsMagick (A) against veloximag-cli (B); goal: speed-up of B >= 3.5" \
            "$(gm_cmd "$LARGE" "$SCRATCH/out-a")" "$(vx_cmd 1 "$LARGE" "$SCRATCH/out-b")"
    fi
    if [ -x "$FLOORS" ]; then
        # The floors and the one-job run in turn, as the other comparisons:
        # each round's ratio is taken between neighbouring measurements, so a
        # drift of the machine's speed between rounds does not enter it.
        load=$(cut -d' ' -f1-3 /proc/loadavg)
        : >"$SCRATCH/pairs"
        for r in $(seq 0 "$ROUNDS"); do
            "$FLOORS" "$LARGE" "$SCRATCH" >"$SCRATCH/floors-$r.txt"
            run_once "$(vx_cmd 1 "$LARGE" "$SCRATCH/out-a")" "$SCRATCH/out-a" "$SCRATCH/t"
            [ "$r" -gt 0 ] && echo "$(awk '$1 == "all" { print $NF }' "$SCRATCH/floors-$r.txt") $(cut -d' ' -f1 "$SCRATCH/t")" >>"$SCRATCH/pairs"
        done
        cat "$SCRATCH/floors-1.txt"
        floor=$(cut -d' ' -f1 "$SCRATCH/pairs" | median)
        one=$(cut -d' ' -f2 "$SCRATCH/pairs" | median)
        ratio=$(awk '{ print $2 / $1 }' "$SCRATCH/pairs" | median)
        printf 'large, one job against the summed floors (load %s): %.3f s against %.3f s (medians), ratio %.2f (median of %d pairs; goal <= 1.10)\n' \
            "$load" "$one" "$floor" "$ratio" "$ROUNDS"
    else
        echo "bench_batch_floors not built (needs Google Benchmark's package for bench/): floors skipped" >&2
    fi
    for j in $JOBS; do
        goal="no goal"
        [ "$j" -ge 8 ] && goal="goal: speed-up of B >= 7"
        [ "$j" -ge 15 ] && goal="goal: speed-up of B >= 11"
        compare "large: --jobs 1 (A) against --jobs $j (B); $goal" \
            "$(vx_cmd 1 "$LARGE" "$SCRATCH/out-a")" "$(vx_cmd "$j" "$LARGE" "$SCRATCH/out-b")"
        batch=$LAST_RATIO
        if [ -x "$CEILING" ]; then
            for kind in spin jpeg; do
                compare "the machine's ceiling, $kind: 1 thread (A) against $j threads (B)" \
                    "$CEILING $kind 1" "$CEILING $kind $j"
                printf '  the batch run'"'"'s speed-up with %d jobs is %.0f %% of this ceiling\n' \
                    "$j" "$(awk -v b="$batch" -v c="$LAST_RATIO" 'BEGIN { print (c > 0 ? 100 * b / c : 0) }')"
            done
        fi
    done
fi
if [ "$ONLY" != large ] && [ "$ONLY" != ceiling ]; then
    make_corpus "$SMALL" 640 480 50
    if [ -n "$GM" ]; then
        compare "small, one job: GraphicsMagick (A) against veloximag-cli (B); goal: speed-up of B >= 1.6" \
            "$(gm_cmd "$SMALL" "$SCRATCH/out-a")" "$(vx_cmd 1 "$SMALL" "$SCRATCH/out-b")"
    fi
fi

# The batch against N independent one-job processes (the machine's ceiling).
independent_cmd() {  # N IN OUT: N processes, each the whole corpus into OUT/k
    local n=$1 in=$2 out=$3 cmd="" k
    for k in $(seq 1 "$n"); do
        cmd+="mkdir -p $out/$k && $CLI batch --quiet --reduction 50 --quality 80 --jobs 1 $in $out/$k & "
    done
    echo "${cmd}wait"
}
ceiling() {  # LABEL DIR N
    local label=$1 dir=$2 n=$3 load r
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    : >"$SCRATCH/ceil"
    for r in $(seq 0 "$ROUNDS"); do
        run_once "$(vx_cmd 1 "$dir" "$SCRATCH/out-a")" "$SCRATCH/out-a" "$SCRATCH/ta"
        run_once "$(vx_cmd "$n" "$dir" "$SCRATCH/out-b")" "$SCRATCH/out-b" "$SCRATCH/tb"
        run_once "$(independent_cmd "$n" "$dir" "$SCRATCH/out-c")" "$SCRATCH/out-c" "$SCRATCH/tc"
        [ "$r" -gt 0 ] && echo "$(cut -d' ' -f1 "$SCRATCH/ta") $(cut -d' ' -f1 "$SCRATCH/tb") $(cut -d' ' -f1 "$SCRATCH/tc")" >>"$SCRATCH/ceil"
    done  # round 0 is a warm-up
    local a b c up top share
    a=$(cut -d' ' -f1 "$SCRATCH/ceil" | median)
    b=$(cut -d' ' -f2 "$SCRATCH/ceil" | median)
    c=$(cut -d' ' -f3 "$SCRATCH/ceil" | median)
    up=$(awk '{ print ($2 > 0 ? $1 / $2 : 0) }' "$SCRATCH/ceil" | median)
    top=$(awk -v n="$n" '{ print ($3 > 0 ? n * $1 / $3 : 0) }' "$SCRATCH/ceil" | median)
    share=$(awk -v n="$n" '{ print ($2 > 0 ? $3 / (n * $2) : 0) }' "$SCRATCH/ceil" | median)
    printf '%s, %d jobs (load %s): one job %.3f s, %d jobs %.3f s, %d independent processes %.3f s\n' \
        "$label" "$n" "$load" "$a" "$n" "$b" "$n" "$c"
    printf '  speed-up %.2f, ceiling %.2f, ratio %.3f (medians of %d rounds; goal >= 0.95)\n' "$up" "$top" "$share" "$ROUNDS"
    SUMMARY+=$(printf '%-22s %4d %9.2f %9.2f %7.3f %s' "$label" "$n" "$up" "$top" "$share" \
        "$(awk -v s="$share" 'BEGIN { if (s != s + 0 || s == "nan") print "not measured"; else print (s >= 0.95 ? "met" : "not met") }')")$'\n'
}
if [ -z "$ONLY" ] || [ "$ONLY" = ceiling ]; then
    HUGE="$SCRATCH/large192"
    make_corpus "$LARGE" 3000 2000 8
    make_corpus "$HUGE" 3000 2000 32
    SUMMARY=""
    for j in $JOBS; do
        ceiling "48 files of 3000x2000" "$LARGE" "$j"
        ceiling "192 files of 3000x2000" "$HUGE" "$j"
    done
    echo
    echo "Summary: the batch's speed-up over --jobs 1 against the machine's ceiling (load $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
    printf '%-22s %4s %9s %9s %7s %s\n' corpus jobs speed-up ceiling ratio "goal >= 0.95"
    printf '%s' "$SUMMARY"
fi
