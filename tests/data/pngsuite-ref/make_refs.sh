#!/bin/sh
# Reference decodings of the PNG conformance files: the raw samples (no gamma
# applied, alpha always present) as netpbm's pngtopam gives them.
# Run from this folder: ./make_refs.sh /path/to/pngsuite
set -e
src=${1:-../pngsuite}
for f in "$src"/*.png; do
    pngtopam -alphapam "$f" > "$(basename "$f" .png).pam" 2>/dev/null
done
