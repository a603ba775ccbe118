#!/usr/bin/env python3
# A Display P3 profile built with lcms2 from its primaries (D65 white, the
# sRGB tone curve), and a photo under it: three 32 x 32 patches whose P3
# numbers are sRGB's pure red, sRGB's pure green and a warm mid tone, so
# that a program that drops the profile shows them dull. Writes
# display-p3.icc, p3-patches.ppm (the P3 numbers) and prints the numbers.
# Run from this folder through ./make.sh.
import ctypes

lcms = ctypes.CDLL("liblcms2.so.2")


class XyY(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double), ("Y", ctypes.c_double)]


class Triple(ctypes.Structure):
    _fields_ = [("Red", XyY), ("Green", XyY), ("Blue", XyY)]


lcms.cmsBuildParametricToneCurve.restype = ctypes.c_void_p
lcms.cmsBuildParametricToneCurve.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_double)]
lcms.cmsCreateRGBProfile.restype = ctypes.c_void_p
lcms.cmsCreateRGBProfile.argtypes = [ctypes.POINTER(XyY), ctypes.POINTER(Triple), ctypes.c_void_p * 3]
lcms.cmsCreate_sRGBProfile.restype = ctypes.c_void_p
lcms.cmsCreateTransform.restype = ctypes.c_void_p
lcms.cmsCreateTransform.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32,
                                    ctypes.c_uint32, ctypes.c_uint32]
lcms.cmsDoTransform.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]
lcms.cmsSaveProfileToFile.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
lcms.cmsSetProfileVersion.argtypes = [ctypes.c_void_p, ctypes.c_double]
lcms.cmsMLUalloc.restype = ctypes.c_void_p
lcms.cmsMLUalloc.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
lcms.cmsMLUsetASCII.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
lcms.cmsWriteTag.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]

# The sRGB curve: Y = (aX + b)^g for X >= d, cX below.
params = (ctypes.c_double * 5)(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)
curve = lcms.cmsBuildParametricToneCurve(None, 4, params)
white = XyY(0.3127, 0.3290, 1.0)
primaries = Triple(XyY(0.680, 0.320, 1.0), XyY(0.265, 0.690, 1.0), XyY(0.150, 0.060, 1.0))
p3 = lcms.cmsCreateRGBProfile(ctypes.byref(white), ctypes.byref(primaries), (ctypes.c_void_p * 3)(curve, curve, curve))
lcms.cmsSetProfileVersion(p3, 4.3)
desc = lcms.cmsMLUalloc(None, 1)
lcms.cmsMLUsetASCII(desc, b"en", b"US", b"Display P3 (lcms2)")
lcms.cmsWriteTag(p3, 0x64657363, desc)  # 'desc'
lcms.cmsSaveProfileToFile(p3, b"display-p3.icc")

TYPE_RGB_8 = (4 << 16) | (3 << 3) | 1  # PT_RGB, three channels, one byte each
srgb = lcms.cmsCreate_sRGBProfile()
to_p3 = lcms.cmsCreateTransform(srgb, TYPE_RGB_8, p3, TYPE_RGB_8, 1, 0)  # relative colorimetric
wanted = [(255, 0, 0), (0, 255, 0), (200, 120, 60)]
patches = []
for rgb in wanted:
    src = (ctypes.c_uint8 * 3)(*rgb)
    dst = (ctypes.c_uint8 * 3)()
    lcms.cmsDoTransform(to_p3, src, dst, 1)
    patches.append(tuple(dst))
    print("sRGB", rgb, "is P3", tuple(dst))

w, h = 32 * len(patches), 32
with open("p3-patches.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    for _ in range(h):
        for p in patches:
            f.write(bytes(p) * 32)
