#!/usr/bin/env bash
# Same bytes as a reference build: converts one corpus with two builds of
# veloximag-cli and compares every output file byte for byte. Run it before
# committing any change made for speed.
#
# The corpus holds every format the batch run and `convert` read: pictures
# made with ImageMagick (photo-like and noise content, odd and tiny sizes that
# reach every remainder of the resampler's loops, paletted, gray, alpha and
# run-length variants) and every fixture under tests/data with an extension
# a reader knows. It is converted
#  - by `batch` at many reductions (0, 1, 10, 25, 33, 50, 67, 75, 99, 100 at
#    quality 80, and qualities 0, 50, 100 at reduction 50), the reference
#    with one job, the build under test with each of --jobs (default
#    "1 4 15"): any job count must write the reference's files;
#  - by `convert` of every file at three (quality, reduction) pairs;
#  - by both with a list of output options (resamplers, resize modes,
#    encoder settings, a size target, metadata); OPTS= in the environment
#    leaves these out.
# Exit codes, the set of files written and their bytes must agree, with one
# exception: --resample lanczos3 decodes a JPEG in bands at a reduced DCT
# scale when the target is below half its size, so under lanczos3 the
# JPEG files are a corpus of their own whose outputs must have the
# reference's size and come within 30 dB PSNR of its pixels ("near"); every
# other file is still compared byte for byte.
#
# Usage: bench/same_bytes.sh --ref PATH [--cli PATH] [--jobs "1 4 15"]
#                            [--scratch DIR] [--keep] [--big]
# --ref is the reference veloximag-cli (a build of the commit before the
# change); --cli defaults to build/bin/veloximag-cli; --big adds 3000 x 2000
# pictures of the six fixed formats (slower, but the sizes of real photos).
set -euo pipefail

HERE=$(cd "$(dirname "$0")/.." && pwd)
CLI="$HERE/build/bin/veloximag-cli"
REF=""
JOBS="1 4 15"
SCRATCH=""
KEEP=0
BIG=0
while [ $# -gt 0 ]; do
    case "$1" in
        --ref) REF=$2; shift 2 ;;
        --cli) CLI=$2; shift 2 ;;
        --jobs) JOBS=$2; shift 2 ;;
        --scratch) SCRATCH=$2; shift 2 ;;
        --keep) KEEP=1; shift ;;
        --big) BIG=1; shift ;;
        -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
[ -n "$REF" ] && [ -x "$REF" ] || { echo "needs --ref PATH to a reference veloximag-cli" >&2; exit 2; }
[ -x "$CLI" ] || { echo "veloximag-cli not found at $CLI" >&2; exit 2; }
IM=/usr/bin/convert
[ -x "$IM" ] || { echo "needs ImageMagick ($IM)" >&2; exit 2; }

if [ -z "$SCRATCH" ]; then SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vx-same-bytes.XXXXXX"); fi
mkdir -p "$SCRATCH"
cleanup() { if [ "$KEEP" = 0 ]; then rm -rf "$SCRATCH"; else echo "scratch kept in $SCRATCH"; fi; }
trap cleanup EXIT

# --- Corpus -------------------------------------------------------------------
C="$SCRATCH/corpus"
rm -rf "$C"
mkdir -p "$C"
base="$SCRATCH/base.ppm"
"$IM" -size 641x479 -seed 5 plasma:fractal -blur 0x1 -depth 8 "$base"
noise="$SCRATCH/noise.ppm"
"$IM" -size 203x151 xc:gray -seed 9 +noise Random -depth 8 "$noise"
alpha="$SCRATCH/alpha.png"
"$IM" "$base" -resize 50% \( +clone -fx 'i/w' \) -alpha off -compose CopyOpacity -composite "$alpha"

mk() { "$IM" "$@" 2>/dev/null || echo "skipped: ${*: -1}" >&2; }
for src in base noise; do
    s="$SCRATCH/$src.ppm"
    mk "$s" -quality 90 "$C/$src-q90.jpg"
    mk "$s" -quality 75 -interlace JPEG "$C/$src-prog.JPG"
    mk "$s" -colorspace Gray -quality 85 "$C/$src-gray.jpg"
    mk "$s" -sampling-factor 1x1 -quality 95 "$C/$src-444.jpeg"
    mk "$s" -define png:color-type=2 "$C/$src-rgb.png"
    mk "$s" -depth 16 "$C/$src-rgb16.png"
    mk "$s" -colors 200 -define png:color-type=3 "$C/$src-pal.png"
    mk "$s" -colorspace Gray -define png:color-type=0 "$C/$src-gray.png"
    mk "$s" -interlace PNG "$C/$src-adam7.png"
    mk "$s" -type TrueColor "BMP3:$C/$src-24.bmp"
    mk "$s" -colors 256 -type Palette "BMP3:$C/$src-8.bmp"
    mk "$s" -colors 16 -type Palette "BMP3:$C/$src-4.bmp"
    mk "$s" -monochrome "BMP3:$C/$src-1.bmp"
    mk "$s" -colors 256 "$C/$src-256.gif"
    mk "$s" -colors 7 "$C/$src-7.GIF"
    mk "$s" -type TrueColor "$C/$src-24.tga"
    mk "$s" -type TrueColor -compress RLE "$C/$src-24rle.tga"
    mk "$s" -colors 256 -type Palette "$C/$src-8.tga"
    mk "$s" -type TrueColor "$C/$src-24.pcx"
    mk "$s" -colors 256 -type Palette "$C/$src-8.pcx"
    mk "$s" "$C/$src.tif"
    mk "$s" -compress LZW "$C/$src-lzw.tiff"
    mk "$s" "$C/$src.ppm"
    mk "$s" -colorspace Gray "$C/$src.pgm"
    mk "$s" "$C/$src.psd"
    mk "$s" "$C/$src.sgi"
    mk "$s" -quality 80 "$C/$src.webp"
done
mk "$alpha" "$C/alpha.png"
mk "$alpha" "BMP:$C/alpha-32.bmp"
mk "$alpha" "$C/alpha-32.tga"
mk "$alpha" "$C/alpha.gif"
mk "$alpha" "$C/alpha.webp"
# Sizes that reach every remainder of the resampler's and converters' loops.
for size in 1x1 2x2 3x2 5x7 15x3 16x16 17x9 31x33 33x31 64x1 1x64 127x65; do
    mk "$noise" -resize "${size}!" -type TrueColor "BMP3:$C/n$size.bmp"
    mk "$noise" -resize "${size}!" -quality 92 "$C/n$size.jpg"
    mk "$noise" -resize "${size}!" -define png:color-type=2 "$C/n$size.png"
done
if [ "$BIG" = 1 ]; then
    big="$SCRATCH/big.ppm"
    "$IM" -size 3000x2000 -seed 3 plasma:fractal -blur 0x1.2 -depth 8 "$big"
    mk "$big" -quality 90 "$C/big.jpg"
    mk "$big" -define png:color-type=2 "$C/big.png"
    mk "$big" -type TrueColor "BMP3:$C/big.bmp"
    mk "$big" -colors 256 "$C/big.gif"
    mk "$big" -type TrueColor "$C/big.tga"
    mk "$big" -type TrueColor "$C/big.pcx"
fi
# The repository's fixtures, named after their folder.
exts="bmp dib rle jpg jpeg gif png pcx pcc tga tif tiff ppm pgm pbm pam psd sgi rgb bw rla cut pic cel pcd webp heic heif avif jxl ico wmf emf"
for d in "$HERE"/tests/data/*/; do
    dn=$(basename "$d")
    for f in "$d"*; do
        [ -f "$f" ] || continue
        name=$(basename "$f")
        ext=${name##*.}
        case " $exts " in *" ${ext,,} "*) ;; *) continue ;; esac
        [ "$(stat -c %s "$f")" -le 40000000 ] || continue
        cp "$f" "$C/${dn}_$name"
    done
done
nfiles=$(find "$C" -type f | wc -l)
echo "corpus: $nfiles files in $C"

# --- Runs -----------------------------------------------------------------------
fail=0
compare_dirs() {  # LABEL REF_DIR CAND_DIR [near]
    local label=$1 a=$2 b=$3 near=${4:-}
    if ! diff <(cd "$a" && find . -type f | sort) <(cd "$b" && find . -type f | sort) >/dev/null; then
        echo "DIFFERENT FILE SETS: $label" >&2
        diff <(cd "$a" && find . -type f | sort) <(cd "$b" && find . -type f | sort) | head -5 >&2
        fail=1
        return
    fi
    local n=0 bad=0 close=0
    while IFS= read -r f; do
        n=$((n + 1))
        if ! cmp -s "$a/$f" "$b/$f"; then
            if [ -n "$near" ] && [ "$("$IDENTIFY" -format '%wx%h' "$a/$f" 2>/dev/null)" = "$("$IDENTIFY" -format '%wx%h' "$b/$f" 2>/dev/null)" ] &&
                awk -v p="$("$COMPARE" -metric PSNR "$a/$f" "$b/$f" null: 2>&1 | cut -d' ' -f1)" 'BEGIN { exit !(p == "inf" || p + 0 >= 30) }'; then
                close=$((close + 1))
                continue
            fi
            [ "$bad" -lt 5 ] && echo "DIFFERENT BYTES: $label $f" >&2
            bad=$((bad + 1))
        fi
    done < <(cd "$a" && find . -type f)
    [ "$bad" = 0 ] || fail=1
    if [ -n "$near" ]; then
        echo "$label: $n files, $close near (same size, PSNR >= 30 dB), $bad different"
    else
        echo "$label: $n files, $bad different"
    fi
}
IDENTIFY=$(command -v identify || echo identify)
COMPARE=$(command -v compare || echo compare)

batch_configs="80:0 80:1 80:10 80:25 80:33 80:50 80:67 80:75 80:99 80:100 0:50 50:50 100:50"
total=0
for cfg in $batch_configs; do
    q=${cfg%:*}
    r=${cfg#*:}
    refout="$SCRATCH/ref-batch"
    rm -rf "$refout"
    rs=0
    "$REF" batch --quiet --keep-going -q "$q" -r "$r" --jobs 1 "$C" "$refout" >/dev/null 2>"$SCRATCH/ref.err" || rs=$?
    for j in $JOBS; do
        out="$SCRATCH/cand-batch"
        rm -rf "$out"
        cs=0
        "$CLI" batch --quiet --keep-going -q "$q" -r "$r" --jobs "$j" "$C" "$out" >/dev/null 2>"$SCRATCH/cand.err" || cs=$?
        if [ "$rs" != "$cs" ]; then
            echo "DIFFERENT EXIT CODE: batch q$q r$r jobs $j: $rs against $cs" >&2
            fail=1
        fi
        if ! diff <(sort "$SCRATCH/ref.err") <(sort "$SCRATCH/cand.err") >/dev/null; then
            echo "DIFFERENT MESSAGES: batch q$q r$r jobs $j" >&2
            fail=1
        fi
        compare_dirs "batch q$q r$r jobs $j" "$refout" "$out"
        total=$((total + 1))
    done
done

convert_configs="80:100 50:50 95:33"
for cfg in $convert_configs; do
    q=${cfg%:*}
    r=${cfg#*:}
    a="$SCRATCH/ref-convert"
    b="$SCRATCH/cand-convert"
    rm -rf "$a" "$b"
    mkdir -p "$a" "$b"
    for f in "$C"/*; do
        n=$(basename "$f")
        rs=0
        cs=0
        "$REF" convert --quiet -q "$q" -r "$r" "$f" "$a/$n.jpg" >/dev/null 2>&1 || rs=$?
        "$CLI" convert --quiet -q "$q" -r "$r" "$f" "$b/$n.jpg" >/dev/null 2>&1 || cs=$?
        if [ "$rs" != "$cs" ]; then
            echo "DIFFERENT EXIT CODE: convert q$q r$r $n: $rs against $cs" >&2
            fail=1
        fi
    done
    compare_dirs "convert q$q r$r" "$a" "$b"
done

# The output options, through both hosts (OPTS="" keeps the plain runs above).
option_configs=(
    "--resample lanczos3 --long-edge 97"
    "--resample box --fit 120x90"
    "--resample lanczos3 -r 50"
    "--width 301 --no-enlarge"
    "--height 77 --progressive --optimize"
    "--subsampling 444 -r 67"
    "--max-size 9k -r 50"
    "--keep-metadata --icc srgb -r 50"
    "--keep-metadata --strip-gps --no-auto-orient"
)
[ -n "${OPTS+x}" ] && option_configs=()
# Under lanczos3: the JPEG files apart (compared "near"), the others byte for byte.
CJ="$SCRATCH/corpus-jpeg"
CN="$SCRATCH/corpus-other"
rm -rf "$CJ" "$CN"
mkdir -p "$CJ" "$CN"
for f in "$C"/*; do
    case "${f,,}" in
        *.jpg|*.jpeg|*.jpe|*.jfif) ln "$f" "$CJ/" 2>/dev/null || cp "$f" "$CJ/" ;;
        *) ln "$f" "$CN/" 2>/dev/null || cp "$f" "$CN/" ;;
    esac
done
run_options() {  # OPTIONS CORPUS LABEL [near]
    local opts=$1 corpus=$2 label=$3 near=${4:-}
    # shellcheck disable=SC2086
    {
        refout="$SCRATCH/ref-batch"
        out="$SCRATCH/cand-batch"
        rm -rf "$refout" "$out"
        rs=0
        cs=0
        "$REF" batch --quiet --keep-going $opts --jobs 1 "$corpus" "$refout" >/dev/null 2>"$SCRATCH/ref.err" || rs=$?
        "$CLI" batch --quiet --keep-going $opts --jobs 4 "$corpus" "$out" >/dev/null 2>"$SCRATCH/cand.err" || cs=$?
        [ "$rs" = "$cs" ] || { echo "DIFFERENT EXIT CODE: batch $opts$label: $rs against $cs" >&2; fail=1; }
        compare_dirs "batch $opts$label" "$refout" "$out" $near
        a="$SCRATCH/ref-convert"
        b="$SCRATCH/cand-convert"
        rm -rf "$a" "$b"
        mkdir -p "$a" "$b"
        for f in "$corpus"/*; do
            n=$(basename "$f")
            rs=0
            cs=0
            "$REF" convert --quiet $opts "$f" "$a/$n.jpg" >/dev/null 2>&1 || rs=$?
            "$CLI" convert --quiet $opts "$f" "$b/$n.jpg" >/dev/null 2>&1 || cs=$?
            [ "$rs" = "$cs" ] || { echo "DIFFERENT EXIT CODE: convert $opts $n: $rs against $cs" >&2; fail=1; }
        done
        compare_dirs "convert $opts$label" "$a" "$b" $near
    }
}
for opts in "${option_configs[@]}"; do
    case "$opts" in
        *lanczos3*)
            run_options "$opts" "$CN" " (files other than JPEG)"
            run_options "$opts" "$CJ" " (JPEG files)" near
            ;;
        *) run_options "$opts" "$C" "" ;;
    esac
done

if [ "$fail" = 0 ]; then
    echo "same bytes: every output equal to the reference's"
else
    echo "NOT THE SAME BYTES" >&2
fi
exit "$fail"
