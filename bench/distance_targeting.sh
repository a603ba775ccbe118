#!/usr/bin/env bash
# Per-picture targeting against a fixed quality, over 20 photo-like pictures
# (photo_like.py): for Q in 75, 85, 95, D is the largest perceived
# difference quality Q gives on any of them; --max-distance D must keep
# every picture within D and should write fewer bytes in total than -q Q.
# Then our distances at quality 85 against Debian's butteraugli tool (an
# older version of the same metric): the ratio per picture.
#   bench/distance_targeting.sh [build/bin/veloximag-cli] [encoder options...]
# e.g. bench/distance_targeting.sh build/bin/veloximag-cli --subsampling 444
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/bin/veloximag-cli}
shift || true
extra=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/photo_like.py "$work/src" 20
field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p" "$2"; }
printf '%-4s %-7s %-12s %-12s %-8s %-10s %s\n' Q D "octets -q Q" "octets -D" gain "max D obt." "qualités choisies"
for q in 75 85 95; do
  OMP_NUM_THREADS=3 "$cli" batch -j 3 --quiet --all-formats "${extra[@]}" -q "$q" --measure --report "$work/q$q.jsonl" "$work/src" "$work/q$q" >/dev/null
  d=$(field distance "$work/q$q.jsonl" | sort -g | tail -1)
  OMP_NUM_THREADS=3 "$cli" batch -j 3 --quiet --all-formats "${extra[@]}" --max-distance "$d" --report "$work/d$q.jsonl" "$work/src" "$work/d$q" >/dev/null
  fixed=$(field output_bytes "$work/q$q.jsonl" | paste -sd+ | bc)
  targeted=$(field output_bytes "$work/d$q.jsonl" | paste -sd+ | bc)
  worst=$(field distance "$work/d$q.jsonl" | sort -g | tail -1)
  qualities=$(field quality "$work/d$q.jsonl" | sort -n | paste -sd' ')
  gain=$(echo "scale=1; 100 * ($fixed - $targeted) / $fixed" | bc)
  printf '%-4s %-7s %-12s %-12s %-8s %-10s %s\n' "$q" "$d" "$fixed" "$targeted" "$gain %" "$worst" "$qualities"
done
echo
echo "Distance à la qualité 85 : la nôtre / celle de l'outil butteraugli de Debian"
for f in "$work"/src/*.ppm; do
  n=$(basename "$f" .ppm)
  convert "$f" "$work/$n.png"
  ours=$(grep "\"$n.ppm\"\|/$n.ppm\"" "$work/q85.jsonl" | sed -n 's/.*"distance":\([0-9.]*\).*/\1/p')
  theirs=$(butteraugli "$work/$n.png" "$work/q85/$n.jpg" | head -1)
  echo "$n $ours $theirs $(echo "scale=3; $ours / $theirs" | bc)"
done | tee "$work/ratio.txt"
awk '{s += $4; if (min == "" || $4 < min) min = $4; if ($4 > max) max = $4} END {printf "rapport moyen %.3f (de %.3f à %.3f) sur %d images\n", s / NR, min, max, NR}' "$work/ratio.txt"
