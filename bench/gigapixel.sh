#!/usr/bin/env bash
# Pictures far above the picture limit: peak memory and time of whole
# `veloximag-cli convert` runs on one 40000 x 25000 picture (a gigapixel,
# 3 GB at 24 bits) as JPEG, PNG, TIFF and PPM, against `vips resize` on the
# same file, in one run (and as a bottom-up 24-bit BMP, whose rows are read
# from the end of the file backwards; vips reads BMP only through
# ImageMagick, which holds the picture, so it runs alone there):
#   convert --reduction 50            against vips resize FILE out.jpg 0.5
#   convert --long-edge 4000 --resample lanczos3
#                                     against vips resize FILE out.jpg 0.1
# The picture is made here (a small generator writes the PPM row by row,
# vips turns it into the other formats) and deleted at the end; everything
# runs under `ulimit -v` (4 GB). Printed per file and command: wall seconds
# and peak resident memory (/usr/bin/time), or the exit status and the first
# error line when a command fails.
#
# Usage: bench/gigapixel.sh [--size WxH] [--formats "jpg png tif ppm bmp"] [--scratch DIR]
#                           [--cli PATH]
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE=40000x25000
FORMATS="jpg png tif ppm bmp"
SCRATCH=""
CLI=$PWD/build/bin/veloximag-cli
while [ $# -gt 0 ]; do
    case "$1" in
        --size) SIZE=$2; shift 2 ;;
        --formats) FORMATS=$2; shift 2 ;;
        --scratch) SCRATCH=$2; shift 2 ;;
        --cli) CLI=$2; shift 2 ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
cli=$CLI
[ -x "$cli" ] || { echo "build first" >&2; exit 1; }
for tool in vips c++ /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
ulimit -v 4000000
# vips takes as many threads as the machine gives this run (nproc honours OMP_NUM_THREADS).
export VIPS_CONCURRENCY=${VIPS_CONCURRENCY:-$(nproc)}
work=${SCRATCH:-$(mktemp -d)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
W=${SIZE%x*}
H=${SIZE#*x}

# A photo-like picture: slow waves in each channel plus a little texture.
cat >"$work/gen.cpp" <<'CPP'
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
// gen W H > big.ppm; gen W H bmp < big.ppm > big.bmp (bottom-up, 24 bits).
static void put32(unsigned char* p, unsigned v) { for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i)); }
int main(int argc, char** argv) {
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    if (argc > 3 && std::strcmp(argv[3], "bmp") == 0) {
        char magic[3]; int pw, ph, maxv;
        if (std::scanf("%2s %d %d %d", magic, &pw, &ph, &maxv) != 4 || pw != w || ph != h) return 1;
        std::getchar();
        const unsigned stride = (unsigned(w) * 3 + 3) & ~3u;
        unsigned char head[54] = {'B', 'M'};
        put32(head + 2, 0);  // the size: a gigapixel file passes 4 GB
        put32(head + 10, 54);
        put32(head + 14, 40);
        put32(head + 18, unsigned(w));
        put32(head + 22, unsigned(h));
        head[26] = 1;
        head[28] = 24;
        std::fwrite(head, 1, sizeof head, stdout);
        std::vector<unsigned char> in(std::size_t(w) * 3), out(stride, 0);
        for (int y = 0; y < h; ++y) {
            if (std::fread(in.data(), 1, in.size(), stdin) != in.size()) return 1;
            for (int x = 0; x < w; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
            // Bottom-up: the picture's row y is the file's row h - 1 - y.
            std::fseek(stdout, long(54 + std::size_t(h - 1 - y) * stride), SEEK_SET);
            std::fwrite(out.data(), 1, stride, stdout);
        }
        return 0;
    }
    std::printf("P6\n%d %d\n255\n", w, h);
    std::vector<unsigned char> row(std::size_t(w) * 3);
    unsigned state = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int t = int(state >> 28) - 8;
            const double fx = x * 0.0007, fy = y * 0.0011;
            const int r = int(128 + 90 * std::sin(fx + 2 * std::sin(fy))) + t;
            const int g = int(128 + 90 * std::sin(fy * 1.3 + std::cos(fx * 0.7))) + t;
            const int b = int(128 + 90 * std::cos(fx * 0.5 - fy * 0.9)) + t;
            row[3 * x] = (unsigned char)(r < 0 ? 0 : r > 255 ? 255 : r);
            row[3 * x + 1] = (unsigned char)(g < 0 ? 0 : g > 255 ? 255 : g);
            row[3 * x + 2] = (unsigned char)(b < 0 ? 0 : b > 255 ? 255 : b);
        }
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
}
CPP
c++ -O2 -o "$work/gen" "$work/gen.cpp"
"$work/gen" "$W" "$H" >"$work/big.ppm"
for f in $FORMATS; do
    case $f in
        ppm) ;;
        jpg) vips copy "$work/big.ppm" "$work/big.jpg[Q=90]" ;;
        png) vips copy "$work/big.ppm" "$work/big.png[compression=6]" ;;
        tif) vips copy "$work/big.ppm" "$work/big.tif[strip]" ;;
        bmp) "$work/gen" "$W" "$H" bmp <"$work/big.ppm" >"$work/big.bmp" ;;
    esac
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg); picture $SIZE; files: $(cd "$work" && ls -la big.* | awk '{ printf "%s %d MB, ", $NF, $5 / 1000000 }')"

measure() {  # LABEL COMMAND...
    local label=$1
    shift
    local status=0
    /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>"$work/err" || status=$?
    read -r wall peak <"$work/t" || true
    if [ "$status" = 0 ]; then
        printf '%-52s wall %7.2f s, peak %7.1f MiB\n' "$label" "$wall" "$(awk "BEGIN { print $peak / 1024 }")"
    else
        printf '%-52s exit %d: %s\n' "$label" "$status" "$(grep -v '^Command exited' "$work/err" | head -1)"
    fi
}
for f in $FORMATS; do
    in="$work/big.$f"
    measure "convert --reduction 50 big.$f" "$cli" convert --quiet -r 50 "$in" "$work/o.jpg"
    [ "$f" = bmp ] || measure "vips resize big.$f 0.5" vips resize "$in" "$work/v.jpg" 0.5
    measure "convert --long-edge 4000 --resample lanczos3 big.$f" \
        "$cli" convert --quiet --long-edge 4000 --resample lanczos3 "$in" "$work/o.jpg"
    [ "$f" = bmp ] || measure "vips resize big.$f 0.1" vips resize "$in" "$work/v.jpg" 0.1
done
