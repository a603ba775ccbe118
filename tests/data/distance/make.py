#!/usr/bin/env python3
"""Makes the perceptual-distance fixtures and their expected values.

reference.ppm  96 x 72, photo-like: colour gradients, a fine texture, hard
               edges and a little deterministic noise; not symmetric, so a
               swapped channel or a flipped row order changes every figure.
distorted.ppm  the same, blurred on its left half and its red channel raised
               on the lower right quarter.
expected.txt   what the JPEG XL library (libjxl.so.0.7, called here through
               ctypes on the files' own RGB rows, top row first) answers:
               the maximum distance, then the map's value at three pixels
               "x y value".
Run: python3 make.py (needs only the library).
"""
import ctypes, math

W, H = 96, 72

def lcg():
    s = 12345
    while True:
        s = (s * 1103515245 + 12345) & 0x7FFFFFFF
        yield s

def reference():
    rnd = lcg()
    px = []
    for y in range(H):
        for x in range(W):
            r = 40 + 150 * x / W + 30 * math.sin(x * 0.9) * math.sin(y * 0.7)
            g = 60 + 120 * y / H + (50 if (x // 12 + y // 12) % 2 else 0)
            b = 200 - 140 * (x + y) / (W + H)
            if 20 <= x < 44 and 10 <= y < 30:
                r, g, b = 240, 230, 40
            n = next(rnd) % 13 - 6
            px.append(tuple(max(0, min(255, int(round(v + n)))) for v in (r, g, b)))
    return px

def distorted(px):
    out = list(px)
    for y in range(H):
        for x in range(W // 2):
            acc = [0, 0, 0]
            k = 0
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    xx, yy = min(W - 1, max(0, x + dx)), min(H - 1, max(0, y + dy))
                    p = px[yy * W + xx]
                    acc = [a + c for a, c in zip(acc, p)]
                    k += 1
            out[y * W + x] = tuple(int(round(a / k)) for a in acc)
    for y in range(H // 2, H):
        for x in range(W // 2, W):
            r, g, b = out[y * W + x]
            out[y * W + x] = (min(255, r + 24), g, b)
    return out

def save(name, px):
    with open(name, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H))
        f.write(bytes(c for p in px for c in p))

class PixelFormat(ctypes.Structure):
    _fields_ = [("num_channels", ctypes.c_uint32), ("data_type", ctypes.c_int),
                ("endianness", ctypes.c_int), ("align", ctypes.c_size_t)]

def measure(a, b):
    lib = ctypes.CDLL("libjxl.so.0.7")
    lib.JxlButteraugliApiCreate.restype = ctypes.c_void_p
    lib.JxlButteraugliCompute.restype = ctypes.c_void_p
    lib.JxlButteraugliCompute.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                                          ctypes.POINTER(PixelFormat), ctypes.c_char_p, ctypes.c_size_t,
                                          ctypes.POINTER(PixelFormat), ctypes.c_char_p, ctypes.c_size_t]
    lib.JxlButteraugliResultGetMaxDistance.restype = ctypes.c_float
    lib.JxlButteraugliResultGetMaxDistance.argtypes = [ctypes.c_void_p]
    lib.JxlButteraugliResultGetDistmap.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_float)),
                                                   ctypes.POINTER(ctypes.c_uint32)]
    api = lib.JxlButteraugliApiCreate(None)
    fmt = PixelFormat(3, 2, 0, 0)  # 3 channels, JXL_TYPE_UINT8, native endianness
    ba = bytes(c for p in a for c in p)
    bb = bytes(c for p in b for c in p)
    res = lib.JxlButteraugliCompute(ctypes.c_void_p(api), W, H, ctypes.byref(fmt), ba, len(ba), ctypes.byref(fmt), bb, len(bb))
    d = lib.JxlButteraugliResultGetMaxDistance(ctypes.c_void_p(res))
    buf = ctypes.POINTER(ctypes.c_float)()
    stride = ctypes.c_uint32()
    lib.JxlButteraugliResultGetDistmap(ctypes.c_void_p(res), ctypes.byref(buf), ctypes.byref(stride))
    samples = [(x, y, buf[y * stride.value + x]) for x, y in ((5, 3), (70, 60), (30, 20))]
    return d, samples

ref = reference()
dis = distorted(ref)
save("reference.ppm", ref)
save("distorted.ppm", dis)
d, samples = measure(ref, dis)
with open("expected.txt", "w") as f:
    f.write("%.6f\n" % d)
    for x, y, v in samples:
        f.write("%d %d %.6f\n" % (x, y, v))
print(open("expected.txt").read())
