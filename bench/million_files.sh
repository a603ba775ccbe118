#!/usr/bin/env bash
# Streaming enumeration of veloximag-cli batch: a tree of a million tiny
# pictures (1000 folders of 1000 4 x 4 BMP files) converted with -R, with
# the peak memory and the files per second of the whole run.
#
#   bench/million_files.sh [SCRATCH] [JOBS] [FOLDERS] [FILES_PER_FOLDER]
#
# SCRATCH (default /tmp/vx-million) keeps the source tree between runs; the
# destination is removed before each run. Needs about 9 GB and 2.1 million
# inodes for the default size.
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
CLI="$HERE/build/bin/veloximag-cli"
SCRATCH=${1:-/tmp/vx-million}
JOBS=${2:-4}
FOLDERS=${3:-1000}
PER=${4:-1000}
[ -x "$CLI" ] || { echo "veloximag-cli not found at $CLI (build first)" >&2; exit 2; }

SRC="$SCRATCH/src-${FOLDERS}x${PER}"
if [ ! -f "$SRC/.complete" ]; then
  rm -rf "$SRC"
  python3 - "$SRC" "$FOLDERS" "$PER" <<'PY'
import os, struct, sys
root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
w = h = 4
row = (w * 3 + 3) // 4 * 4
pixels = bytes((x * 40 + y * 7) % 256 for y in range(h) for x in range(row))
header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
data = header + info + pixels
for f in range(folders):
    d = os.path.join(root, "f%04d" % f)
    os.makedirs(d)
    for i in range(per):
        fd = os.open(os.path.join(d, "p%04d.bmp" % i), os.O_WRONLY | os.O_CREAT, 0o644)
        os.write(fd, data)
        os.close(fd)
open(os.path.join(root, ".complete"), "w").close()
PY
fi
DEST="$SCRATCH/out-${FOLDERS}x${PER}"
rm -rf "$DEST"
TOTAL=$((FOLDERS * PER))
/usr/bin/time -v -o "$SCRATCH/time.txt" "$CLI" batch -R -j "$JOBS" --quiet "$SRC" "$DEST"
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$SCRATCH/time.txt")
rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$SCRATCH/time.txt")
secs=$(python3 -c "import sys; p=sys.argv[1].split(':'); print(sum(float(x)*60**i for i,x in enumerate(reversed(p))))" "$wall")
written=$(find "$DEST" -name '*.jpg' | wc -l)
echo "files: $TOTAL, written: $written, jobs: $JOBS"
echo "wall: ${secs} s, files/s: $(python3 -c "print(round($TOTAL / $secs))"), peak RSS: $((rss / 1024)) MiB"
