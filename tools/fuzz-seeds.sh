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

d=fuzz/corpus/gif
rm -rf "$d" && mkdir -p "$d"
$C "$tmp/grad.ppm" -colors 32 GIF:"$d/plain.gif"
$C "$tmp/grad.ppm" -colors 16 -interlace GIF GIF:"$d/interlaced.gif"
$C "$tmp/check.ppm" -transparent white GIF:"$d/transparent.gif"
$C -delay 10 "$tmp/flat.ppm" \( "$tmp/check.ppm" -resize 9x5! \) -loop 0 GIF:"$d/animated.gif"
$C "$tmp/grad.ppm" -colors 8 -set comment "seed" GIF87:"$d/gif87.gif"

d=fuzz/corpus/png
rm -rf "$d" && mkdir -p "$d"
$C "$tmp/grad.ppm" PNG24:"$d/rgb8.png"
$C "$tmp/grad.ppm" -depth 16 PNG48:"$d/rgb16.png"
$C "$tmp/check.ppm" -colorspace Gray -depth 1 -define png:bit-depth=1 -define png:color-type=0 "$d/gray1.png"
$C "$tmp/grad.ppm" -colorspace Gray -depth 4 -define png:bit-depth=4 -define png:color-type=0 "$d/gray4.png"
$C "$tmp/grad.ppm" -colorspace Gray -depth 16 -define png:bit-depth=16 "$d/gray16.png"
$C "$tmp/grad.ppm" -colors 4 -define png:bit-depth=2 -define png:color-type=3 "$d/pal2.png"
$C "$tmp/grad.ppm" -colors 200 PNG8:"$d/pal8.png"
$C "$tmp/grad.ppm" -alpha set -channel A -evaluate set 60% PNG32:"$d/rgba8.png"
$C "$tmp/grad.ppm" -colorspace Gray -alpha set -channel A -evaluate set 60% -define png:color-type=4 "$d/graya.png"
$C "$tmp/grad.ppm" -interlace PNG PNG24:"$d/adam7.png"
$C "$tmp/check.ppm" -transparent white -define png:color-type=2 "$d/trns.png"
$C "$tmp/flat.ppm" -set comment "a zTXt comment that is long enough to be compressed, compressed, compressed" \
   -define png:compression-level=9 "$d/text.png"

d=fuzz/corpus/targa
rm -rf "$d" && mkdir -p "$d"
$C "$tmp/grad.ppm" TGA:"$d/rgb24.tga"
$C "$tmp/grad.ppm" -compress RLE TGA:"$d/rgb24_rle.tga"
$C "$tmp/grad.ppm" -alpha set -channel A -evaluate set 50% TGA:"$d/rgba32.tga"
$C "$tmp/grad.ppm" -colors 16 -type palette TGA:"$d/cmap8.tga"
$C "$tmp/grad.ppm" -colors 16 -type palette -compress RLE TGA:"$d/cmap8_rle.tga"
$C "$tmp/grad.ppm" -colorspace Gray -compress RLE TGA:"$d/gray8_rle.tga"
$C "$tmp/grad.ppm" -flip TGA:"$d/topdown.tga"
d=fuzz/corpus/pcx
rm -rf "$d" && mkdir -p "$d"
$C "$tmp/grad.ppm" PCX:"$d/rgb24.pcx"
$C "$tmp/grad.ppm" -colors 64 -type palette PCX:"$d/pal8.pcx"
$C "$tmp/check.ppm" -monochrome PCX:"$d/mono1.pcx"

# The reader family reads the same files as the codecs.
# Crafted TGA layouts no writer makes (a colour map starting at entry 16, a
# run-length packet across a row end) and declared alpha, from the fixtures.
for f in cmap8_first16 rle24_across_rows rgba32_alpha; do cp "tests/data/targa/$f.tga" fuzz/corpus/targa/; done

for t in gif pcx targa; do
  rm -rf "fuzz/corpus/${t}_family" && cp -r "fuzz/corpus/$t" "fuzz/corpus/${t}_family"
done
# The reader family also reads 16 colours in four 1-bit planes.
cp tests/data/pcx/planes4.pcx fuzz/corpus/pcx_family/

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

# Metafiles with drawing records: pens, brushes, shapes, text, a bitmap, paths.
def wrec(func, *words, raw=b''):
    body = struct.pack('<%dh' % len(words), *words) + raw
    if len(body) % 2: body += b'\0'
    return struct.pack('<IH', 3 + len(body) // 2, func) + body
def wmf_file(records, objects):
    body = b''.join(records) + struct.pack('<IH', 3, 0)
    hdr = struct.pack('<HHHIHIH', 1, 9, 0x300, 9 + len(body) // 2, objects, 64, 0)
    return ph + hdr + body
tiny_dib = struct.pack('<IiiHHIIiiII', 40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0) + bytes([0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0])
text = b'Hi'
wrecs = [
    wrec(0x020B, 0, 0), wrec(0x020C, 720, 1440),
    wrec(0x02FA, 0, 3, 0, raw=struct.pack('<I', 0x0000FF)),           # pen, 3 units wide, red
    wrec(0x02FC, 0, raw=struct.pack('<IH', 0x00FF00, 0)),             # solid green brush
    wrec(0x012D, 0), wrec(0x012D, 1),
    wrec(0x041B, 600, 1200, 100, 100),                                # rectangle
    wrec(0x0418, 700, 1400, 300, 800),                                # ellipse
    wrec(0x0324, 3, 10, 10, 700, 50, 300, 650),                       # polygon
    wrec(0x0214, 0, 0), wrec(0x0213, 720, 1440),                      # move, line
    wrec(0x0521, len(text), raw=text + struct.pack('<hh', 200, 200)),  # text
    wrec(0x0F43, raw=struct.pack('<IHhhhhhhhh', 0x00CC0020, 0, 2, 2, 0, 0, 300, 300, 400, 1000) + tiny_dib),
    wrec(0x01F0, 0), wrec(0x01F0, 1),
]
open('fuzz/corpus/metafile/shapes.wmf', 'wb').write(wmf_file(wrecs, 2))

def erec(kind, payload):
    return struct.pack('<II', kind, 8 + len(payload)) + payload
def rectl(l, t, r, b): return struct.pack('<4i', l, t, r, b)
erecs = [
    erec(9, struct.pack('<ii', 100, 50)), erec(10, struct.pack('<ii', 0, 0)),
    erec(38, struct.pack('<IIiiI', 1, 0, 2, 0, 0x0000FF)),
    erec(39, struct.pack('<IIII', 2, 0, 0xFF8000, 0)),
    erec(37, struct.pack('<I', 1)), erec(37, struct.pack('<I', 2)),
    erec(33, b''),
    erec(30, rectl(5, 5, 95, 45)),
    erec(43, rectl(10, 10, 60, 40)),
    erec(42, rectl(40, 5, 95, 45)),
    erec(86, rectl(0, 0, 90, 45) + struct.pack('<I3h3h', 3, 0, 0, 90, 20, 30, 45)[:4] + struct.pack('<6h', 0, 0, 90, 20, 30, 45)),
    erec(34, struct.pack('<i', -1)),
    erec(27, struct.pack('<ii', 0, 0)), erec(54, struct.pack('<ii', 100, 50)),
    erec(59, b''), erec(27, struct.pack('<ii', 10, 40)), erec(54, struct.pack('<ii', 50, 5)),
    erec(54, struct.pack('<ii', 90, 40)), erec(60, b''), erec(62, rectl(0, 0, 100, 50)),
    erec(81, rectl(0, 0, 20, 20) + struct.pack('<4i2iIIIIIIii', 70, 30, 0, 0, 2, 2, 80, 40, 120, 16, 0, 0x00CC0020, 20, 15) + tiny_dib),
    erec(40, struct.pack('<I', 1)), erec(40, struct.pack('<I', 2)),
]
body = b''.join(erecs) + eof
ehdr = struct.pack('<II4i4iIIIIHHIII2i2i', 1, 88, 0, 0, 100, 50, 0, 0, 2646, 1323, 0x464D4520, 0x10000,
                   88 + len(body), len(erecs) + 2, 3, 0, 0, 0, 0, 1024, 768, 320, 240)
open('fuzz/corpus/metafile/shapes.emf', 'wb').write(ehdr + body)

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
   fuzz/corpus/ico/masked.ico fuzz/corpus/metafile/placeable.wmf fuzz/corpus/metafile/shapes.emf \
   fuzz/corpus/gif/plain.gif fuzz/corpus/png/rgba8.png fuzz/corpus/pcx/pal8.pcx "$d/"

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
seed_prefixed "$d" emf fuzz/corpus/metafile/shapes.emf
seed_prefixed "$d" wmf fuzz/corpus/metafile/shapes.wmf
seed_prefixed "$d" "" fuzz/corpus/bmp/argb32.bmp
seed_prefixed "$d" gif fuzz/corpus/gif/transparent.gif
seed_prefixed "$d" png fuzz/corpus/png/adam7.png
seed_prefixed "$d" pcx fuzz/corpus/pcx/rgb24.pcx
seed_prefixed "$d" pcc fuzz/corpus/pcx/mono1.pcx
seed_prefixed "$d" tga fuzz/corpus/targa/cmap8_rle.tga
seed_prefixed "$d" icb fuzz/corpus/targa/rgba32.tga
d=fuzz/corpus/pipeline
rm -rf "$d" && mkdir -p "$d"
seed_prefixed "$d" bmp fuzz/corpus/bmp/pal4.bmp '\x32\x50'
seed_prefixed "$d" bmp fuzz/corpus/bmp/rgb565.bmp '\x64\x10'
seed_prefixed "$d" jpg fuzz/corpus/jpeg/cmyk.jpg '\x4b\x5a'
seed_prefixed "$d" ico fuzz/corpus/ico/alpha.ico '\x21\x00'
seed_prefixed "$d" emf fuzz/corpus/metafile/plain.emf '\x01\x64'
seed_prefixed "$d" wmf fuzz/corpus/metafile/shapes.wmf '\x64\x50'
seed_prefixed "$d" emf fuzz/corpus/metafile/shapes.emf '\x64\x50'
seed_prefixed "$d" gif fuzz/corpus/gif/animated.gif '\x64\x50'
seed_prefixed "$d" png fuzz/corpus/png/graya.png '\x32\x40'
seed_prefixed "$d" tga fuzz/corpus/targa/rgb24_rle.tga '\x10\x20'
seed_prefixed "$d" pcx fuzz/corpus/pcx/pal8.pcx '\x64\x64'

# Photo CD: no writer makes image packs any more, so the seed is built from
# the layout: the signature at 2048, orientation 1 (a quarter turn) at 194635,
# and the Base image's row pairs from 196608 (a luma ramp, chroma varying
# across the picture).
python3 - <<'PY'
w, h = 768, 512
data = bytearray(196608 + 3 * w * (h // 2))
data[2048:2055] = b'PCD_IPI'
data[194635] = 0x01
for pair in range(h // 2):
    at = 196608 + pair * 3 * w
    for x in range(w):
        data[at + x] = data[at + w + x] = (x + 2 * pair) * 255 // (w + h)
    for k in range(w // 2):
        data[at + 2 * w + k] = 156 + (k * 64 // (w // 2)) - 32
        data[at + 2 * w + w // 2 + k] = 137 + (pair * 64 // (h // 2)) - 32
open('fuzz/corpus/pcd/base_quarter_turn.pcd', 'wb').write(bytes(data))
PY

# The metadata copy: "<flags><block>" (MetadataTarget.cpp), the blocks of
# tests/data/metadata (exiftool's EXIF and XMP, libvips' profiles).
d=fuzz/corpus/metadata
rm -rf "$d" && mkdir -p "$d"
m=tests/data/metadata
{ printf '\x08'; cat "$m/exif_II.tif"; } >"$d/exif_ii_upright"
{ printf '\x0c'; cat "$m/exif_MM.tif"; } >"$d/exif_mm_strip_gps"
{ printf '\x00'; cat "$m/exif_MM.tif"; } >"$d/exif_mm"
{ printf '\x0d'; cat "$m/packet.xmp"; } >"$d/xmp_strip_gps"
{ printf '\x02'; cat "$m/srgb.icc"; } >"$d/icc_srgb"
{ printf '\x0a'; cat "$m/p3.icc"; } >"$d/icc_p3"

for t in bmp jpeg ico metafile ole gif png targa pcx gif_family pcx_family targa_family dib registry pipeline metadata; do
  mkdir -p "fuzz/regressions/$t"
  touch "fuzz/regressions/$t/.keep"
done
du -sh fuzz/corpus

# The icon and metafile seeds are also the tests' fixtures.
for d in ico metafile; do
  rm -rf "tests/data/$d"/*.ico "tests/data/$d"/*.wmf "tests/data/$d"/*.emf
  mkdir -p "tests/data/$d"
  cp "fuzz/corpus/$d"/* "tests/data/$d/"
done
