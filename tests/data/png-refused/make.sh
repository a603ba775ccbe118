#!/bin/sh
# PNG files the reader refuses (kept apart from ../png, whose files all
# load). bad-depth.png: a header of bit depth 3, which no colour type
# allows, 4 x 1 gray; the reader's message has two lines.
set -eu
cd "$(dirname "$0")"
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
ihdr = struct.pack(">IIBBBBB", 4, 1, 3, 0, 0, 0, 0)
open("bad-depth.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IEND", b""))
PY
