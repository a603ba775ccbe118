#!/bin/sh
# Decodes every PNG the repository holds (the conformance suite, the reader's
# fixtures, the fuzz seeds and regressions) and any files named, with two
# builds of veloximag-cli, and compares what they give: the same bytes of the
# 24-bit working picture, or the same error message and exit status. Used to
# check that a change to the PNG reader keeps every output byte.
#
#   bench/png_same_pixels.sh OLD_CLI NEW_CLI [FILE.png...]
#
# Exit status 1 when any file differs.
set -eu
if [ $# -lt 2 ]; then
    echo "usage: $0 OLD_CLI NEW_CLI [FILE.png...]" >&2
    exit 2
fi
old=$1
new=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

list=$work/list
find "$root/tests/data" "$root/fuzz/corpus/png" "$root/fuzz/regressions/png" -name '*.png' | sort > "$list"
for f in "$@"; do echo "$f" >> "$list"; done

same=0
differ=0
while IFS= read -r f; do
    a_status=0
    b_status=0
    "$old" decode "$f" "$work/a.ppm" > "$work/a.out" 2>&1 || a_status=$?
    "$new" decode "$f" "$work/b.ppm" > "$work/b.out" 2>&1 || b_status=$?
    if [ "$a_status" != "$b_status" ] || ! cmp -s "$work/a.out" "$work/b.out"; then
        echo "differs (status or message): $f"
        differ=$((differ + 1))
    elif [ "$a_status" = 0 ] && ! cmp -s "$work/a.ppm" "$work/b.ppm"; then
        echo "differs (pixels): $f"
        differ=$((differ + 1))
    else
        same=$((same + 1))
    fi
    rm -f "$work/a.ppm" "$work/b.ppm"
done < "$list"
echo "$same files the same, $differ different"
[ "$differ" = 0 ]
