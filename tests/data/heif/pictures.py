"""Writes the source pictures of the HEIF, WebP and JPEG XL fixtures.

usage: pictures.py FOLDER

  photo.png   64 x 48 RGB: four coloured quadrants with a gradient
  alpha.png   the same with alpha falling from 255 (left) to 0 (right)
  deep.png    the photo as 16-bit samples (for 10- and 12-bit encodings)
  frame2.png  a second frame for animations: the photo's quadrants swapped
  srgb.icc    lcms2's built-in sRGB profile (a valid ICC profile to embed)
"""
import ctypes
import struct
import sys
import zlib

W, H = 64, 48


def png(path, pixel, channels, depth=8):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = bytearray()
    for y in range(H):
        raw.append(0)
        for x in range(W):
            for v in pixel(x, y):
                raw += struct.pack(">H", v) if depth == 16 else bytes([v])
    colour = {3: 2, 4: 6}[channels]
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, depth, colour, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))
    open(path, "wb").write(data)


def photo(x, y):
    q = (x >= W // 2) + 2 * (y >= H // 2)
    base = [(220, 30, 30), (30, 200, 40), (40, 50, 210), (230, 220, 40)][q]
    return [min(255, c + x + y) for c in base]


def srgb_profile(path):
    lcms = ctypes.CDLL("liblcms2.so.2")
    lcms.cmsCreate_sRGBProfile.restype = ctypes.c_void_p
    lcms.cmsSaveProfileToMem.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)]
    profile = lcms.cmsCreate_sRGBProfile()
    size = ctypes.c_uint32(0)
    lcms.cmsSaveProfileToMem(profile, None, ctypes.byref(size))
    buf = ctypes.create_string_buffer(size.value)
    lcms.cmsSaveProfileToMem(profile, buf, ctypes.byref(size))
    open(path, "wb").write(buf.raw)


d = sys.argv[1]
png(d + "/photo.png", photo, 3)
png(d + "/alpha.png", lambda x, y: photo(x, y) + [max(0, 255 - 4 * x)], 4)
png(d + "/deep.png", lambda x, y: [v * 257 for v in photo(x, y)], 3, 16)
png(d + "/frame2.png", lambda x, y: photo(W - 1 - x, H - 1 - y), 3)
srgb_profile(d + "/srgb.icc")
