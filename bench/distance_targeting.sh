#!/usr/bin/env bash
# Per-picture targeting against a fixed quality, over 20 photo-like pictures
# of a few megapixels (bench_photo_corpus, 3 to 8 Mpx; the distance is
# measured on a copy of at most 2 Mpx): for Q in 75, 85, 95, D is the
# largest perceived difference quality Q gives on any of them;
# --max-distance D must keep every picture within D and should write fewer
# bytes in total than -q Q.
# Then our distances against Debian's butteraugli tool (an older version of
# the same metric) on 20 smaller pictures (photo_like.py, 640 x 480, where
# neither side reduces), both fed the same pair: the source and the JPEG file
# convert wrote. Ours is the figure convert -v prints (one decimal).
#   bench/distance_targeting.sh [build/bin] [encoder options...]
# e.g. bench/distance_targeting.sh build/bin --subsampling 444
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin}
shift || true
extra=("$@")
cli=$bin/veloximag-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
"$bin/bench_photo_corpus" "$work/src" 20 2027 3 8 >/dev/null
field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p" "$2"; }
printf '%-4s %-7s %-12s %-12s %-8s %-10s %s\n' Q D "octets -q Q" "octets -D" gain "max D obt." "qualités choisies"
for q in 75 85 95; do
  OMP_NUM_THREADS=3 "$cli" batch -j 3 --quiet --all-formats "${extra[@]}" -q "$q" --measure --report "$work/q$q.jsonl" "$work/src" "$work/q$q" >/dev/null
  d=$(field distance "$work/q$q.jsonl" | sort -g | tail -1)
  OMP_NUM_THREADS=3 "$cli" batch -j 3 --quiet --all-formats "${extra[@]}" --max-distance "$d" --report "$work/d$q.jsonl" "$work/src" "$work/d$q" >/dev/null
  fixed=$(field output_bytes "$work/q$q.jsonl" | paste -sd+ | bc)
  targeted=$(field output_bytes "$work/d$q.jsonl" | paste -sd+ | bc)
  worst=$(field distance "$work/d$q.jsonl" | sort -g | tail -1)
  reduced=$(grep -c '"distance_reduced":true' "$work/d$q.jsonl" || true)
  qualities=$(field quality "$work/d$q.jsonl" | sort -n | paste -sd' ')
  gain=$(echo "scale=1; 100 * ($fixed - $targeted) / $fixed" | bc)
  printf '%-4s %-7s %-12s %-12s %-8s %-10s %s (%s mesurées réduites)\n' "$q" "$d" "$fixed" "$targeted" "$gain %" "$worst" "$qualities" "$reduced"
done
echo
echo "Distance : la nôtre / celle de l'outil butteraugli de Debian, sur les mêmes fichiers"
python3 bench/photo_like.py "$work/small" 20
for q in 75 85 95; do
  for f in "$work"/small/*.ppm; do
    n=$(basename "$f" .ppm)
    [ -f "$work/$n.png" ] || convert "$f" "$work/$n.png"
    ours=$("$cli" convert -v --measure "${extra[@]}" -q "$q" "$f" "$work/$n-$q.jpg" 2>&1 | sed -n 's/.*différence perçue \([0-9]*\),\([0-9]\).*/\1.\2/p')
    theirs=$(butteraugli "$work/$n.png" "$work/$n-$q.jpg" | head -1)
    echo "$q $n $ours $theirs $(echo "scale=3; $ours / $theirs" | bc)"
  done
done | tee "$work/ratio.txt"
for q in 75 85 95; do
  awk -v q="$q" '$1 == q {s += $5; n++; if (min == "" || $5 < min) min = $5; if ($5 > max) max = $5}
    END {printf "q %s : rapport moyen %.3f (de %.3f à %.3f) sur %d images\n", q, s / n, min, max, n}' "$work/ratio.txt"
done
