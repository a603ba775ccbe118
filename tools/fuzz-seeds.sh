#!/usr/bin/env bash
# Regenerates the seed corpora of the fuzz targets (fuzz/corpus/<target>/):
# small valid files made with ImageMagick and netpbm, a few crafted by hand
# where those tools write no such variant. The seeds are committed; run this
# only to rebuild them.
set -euo pipefail
cd "$(dirname "$0")/.."
C=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

$C -size 16x12 gradient:red-blue "$tmp/grad.ppm"
$C -size 13x7 pattern:checkerboard -colorspace sRGB -type TrueColor "$tmp/check.ppm"
$C -size 9x5 xc:orange "$tmp/flat.ppm"

d=fuzz/corpus/bmp
rm -rf "$d" && mkdir -p "$d"
$C "$tmp/grad.ppm" BMP3:"$d/rgb24.bmp"
$C "$tmp/check.ppm" -monochrome BMP3:"$d/mono1.bmp"
$C "$tmp/grad.ppm" -colors 16 -compress RLE BMP3:"$d/rle8.bmp"
$C "$tmp/grad.ppm" -colors 200 -type palette BMP3:"$d/pal8.bmp"
$C "$tmp/grad.ppm" -define bmp:subtype=RGB565 BMP:"$d/rgb565.bmp"
$C "$tmp/grad.ppm" -alpha set -channel A -evaluate set 50% BMP:"$d/argb32.bmp"
ppmtobmp -bpp=4 "$tmp/grad.ppm" >"$d/pal4.bmp" 2>/dev/null
ppmtobmp -os2 "$tmp/check.ppm" >"$d/os2.bmp" 2>/dev/null

d=fuzz/corpus/jpeg
rm -rf "$d" && mkdir -p "$d"
$C "$tmp/grad.ppm" -quality 80 "$d/baseline.jpg"
$C "$tmp/grad.ppm" -interlace plane "$d/progressive.jpg"
$C "$tmp/check.ppm" -colorspace Gray "$d/gray.jpg"
$C "$tmp/grad.ppm" -colorspace CMYK "$d/cmyk.jpg"
$C "$tmp/grad.ppm" -define jpeg:arithmetic-coding=true "$d/arith.jpg"
$C "$tmp/grad.ppm" -define jpeg:restart-interval=1 -sampling-factor 2x2 "$d/restart.jpg"

d=fuzz/corpus/ico
rm -rf "$d" && mkdir -p "$d"
$C "$tmp/grad.ppm" -resize 16x16! -colors 16 -type palette ICO:"$d/pal.ico"
$C "$tmp/grad.ppm" -alpha set -channel A -evaluate set 70% -resize 16x16! ICO:"$d/alpha.ico"

# Crafted: RLE4 and top-down bitmaps, metafile headers, an icon with a mask.
python3 - "$tmp" <<'PY'
import struct, sys, os
def bmp(path, w, h, bpp, comp, palette, bits):
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, bpp, comp, len(bits), 2835, 2835, len(palette), 0)
    pal = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    off = 14 + len(info) + len(pal)
    open(path, 'wb').write(b'BM' + struct.pack('<IHHI', off + len(bits), 0, 0, off) + info + pal + bits)
pal16 = [(i * 17, 255 - i * 17, (i * 40) % 256) for i in range(16)]
# RLE4: encoded runs, an absolute run, a delta, end of line, end of bitmap.
rle4 = bytes([6, 0x12, 0, 0,  0, 4, 0x34, 0x56, 0, 2, 1, 1, 3, 0x78, 0, 0,  8, 0x9A, 0, 1])
bmp('fuzz/corpus/bmp/rle4.bmp', 8, 4, 4, 2, pal16, rle4)
# Top-down 24-bit rows (negative height).
rows = b''.join(bytes([x * 40, y * 60, 90] * 1)  for y in range(3) for x in range(5))
stride = (5 * 3 + 3) // 4 * 4
bits = b''.join(rows[y * 15:(y + 1) * 15] + b'\0' * (stride - 15) for y in range(3))
bmp('fuzz/corpus/bmp/topdown.bmp', 5, -3, 24, 0, [], bits)

os.makedirs('fuzz/corpus/metafile', exist_ok=True)
# Placeable WMF: key, handle, box 0,0-1440,720 at 1440 units per inch, checksum,
# then the standard header and one end record.
ph = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, 1440, 720, 1440, 0)
cs = 0
for i in range(0, 20, 2): cs ^= struct.unpack('<H', ph[i:i+2])[0]
ph += struct.pack('<H', cs)
wmf = struct.pack('<HHHIHIH', 1, 9, 0x300, 12, 0, 3, 0) + struct.pack('<IH', 3, 0)
open('fuzz/corpus/metafile/placeable.wmf', 'wb').write(ph + wmf)
# EMF: header record (88 bytes) with a 1000 x 500 hundredths-of-mm frame, then EOF.
hdr = struct.pack('<II4i4iIIIIHHIII2i2i', 1, 88, 0, 0, 37, 18, 0, 0, 1000, 500, 0x464D4520, 0x10000,
                  108, 2, 1, 0, 0, 0, 0, 1024, 768, 320, 240)
eof = struct.pack('<IIIII', 14, 20, 0, 16, 20)
open('fuzz/corpus/metafile/plain.emf', 'wb').write(hdr + eof)

# Icon, 8 x 8 at 4 bits with a mask whose left half is transparent.
w = h = 8
xor = b''.join(bytes([(x * 2 % 16) << 4 | (x * 2 + 1) % 16 for x in range(4)]) for _ in range(h))
mask = b''.join(bytes([0xF0, 0, 0, 0]) for _ in range(h))
dib = struct.pack('<IiiHHIIiiII', 40, w, 2 * h, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
dib += b''.join(bytes((b, g, r, 0)) for r, g, b in pal16) + xor + mask
ico = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', w, h, 16, 0, 1, 4, len(dib), 22) + dib
open('fuzz/corpus/ico/masked.ico', 'wb').write(ico)
PY

# Content sniffing: one file of each signature the platform reads.
d=fuzz/corpus/ole
rm -rf "$d" && mkdir -p "$d"
cp fuzz/corpus/bmp/rgb24.bmp fuzz/corpus/bmp/rle8.bmp fuzz/corpus/jpeg/baseline.jpg \
   fuzz/corpus/ico/masked.ico fuzz/corpus/metafile/placeable.wmf fuzz/corpus/metafile/plain.emf "$d/"

# Clipboard bitmaps: the seeds' bitmaps without their 14-byte file header.
d=fuzz/corpus/dib
rm -rf "$d" && mkdir -p "$d"
for f in rgb24 pal4 rle8 rgb565 argb32 os2; do
  tail -c +15 "fuzz/corpus/bmp/$f.bmp" >"$d/$f.dib"
done

# Registry and whole path: "<ext>\n" before the file; the whole path adds a
# reduction percent and a quality byte.
seed_prefixed() {  # dir ext file [extra bytes as printf escapes]
  local out="$1/${2:-noext}-$(basename "$3")"
  { printf '%s\n' "$2"; printf "${4:-}"; cat "$3"; } >"$out"
}
d=fuzz/corpus/registry
rm -rf "$d" && mkdir -p "$d"
seed_prefixed "$d" bmp fuzz/corpus/bmp/rgb24.bmp
seed_prefixed "$d" dib fuzz/corpus/bmp/pal4.bmp
seed_prefixed "$d" rle fuzz/corpus/bmp/rle8.bmp
seed_prefixed "$d" jpg fuzz/corpus/jpeg/baseline.jpg
seed_prefixed "$d" jpeg fuzz/corpus/jpeg/progressive.jpg
seed_prefixed "$d" ico fuzz/corpus/ico/masked.ico
seed_prefixed "$d" wmf fuzz/corpus/metafile/placeable.wmf
seed_prefixed "$d" emf fuzz/corpus/metafile/plain.emf
seed_prefixed "$d" "" fuzz/corpus/bmp/argb32.bmp
d=fuzz/corpus/pipeline
rm -rf "$d" && mkdir -p "$d"
seed_prefixed "$d" bmp fuzz/corpus/bmp/pal4.bmp '\x32\x50'
seed_prefixed "$d" bmp fuzz/corpus/bmp/rgb565.bmp '\x64\x10'
seed_prefixed "$d" jpg fuzz/corpus/jpeg/cmyk.jpg '\x4b\x5a'
seed_prefixed "$d" ico fuzz/corpus/ico/alpha.ico '\x21\x00'
seed_prefixed "$d" emf fuzz/corpus/metafile/plain.emf '\x01\x64'

for t in bmp jpeg ico metafile ole dib registry pipeline; do
  mkdir -p "fuzz/regressions/$t"
  touch "fuzz/regressions/$t/.keep"
done
du -sh fuzz/corpus
