#!/usr/bin/env python3
# Three copies of a JPEG, each with one metadata block broken and the
# segment lengths intact: d1-exif.jpg (IFD0's entry count far beyond the
# block), d2-iptc.jpg (an IPTC record longer than its resource),
# d3-xmp.jpg (the packet's XML cut in the middle, the rest spaces).
import sys

data = bytearray(open(sys.argv[1], "rb").read())


def segment(marker, ident):
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        m, length = data[pos + 1], data[pos + 2] << 8 | data[pos + 3]
        body = pos + 4
        if m == marker and data[body:body + len(ident)] == ident:
            return body, pos + 2 + length
        if m == 0xDA:
            break
        pos += 2 + length
    raise SystemExit("no segment " + ident.decode(errors="replace"))


out = bytearray(data)
body, end = segment(0xE1, b"Exif\0\0")
tiff = body + 6
little = out[tiff:tiff + 2] == b"II"
ifd0 = int.from_bytes(out[tiff + 4:tiff + 8], "little" if little else "big")
out[tiff + ifd0:tiff + ifd0 + 2] = (0xFFF0).to_bytes(2, "little" if little else "big")
open("d1-exif.jpg", "wb").write(out)

out = bytearray(data)
body, end = segment(0xED, b"Photoshop 3.0\0")
rec = out.find(b"\x1c\x02", body)
out[rec + 3:rec + 5] = b"\x7f\xf0"  # the first record's length
open("d2-iptc.jpg", "wb").write(out)

out = bytearray(data)
ident = b"http://ns.adobe.com/xap/1.0/\0"
body, end = segment(0xE1, ident)
start = body + len(ident)
content = out.find(b"</x:xmpmeta>", start)  # before the packet's padding
cut = start + (content - start) // 2
out[cut:end] = b" " * (end - cut)
open("d3-xmp.jpg", "wb").write(out)
