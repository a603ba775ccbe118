#!/bin/sh
# A Display P3 photo for the colour tests: the profile and the patches come
# from make_p3.py (lcms2 2.14 through Python's ctypes); the JPEG is encoded
# by cjpeg (libjpeg-turbo 2.1.5) at quality 95 without chroma subsampling,
# the profile embedded by exiftool 12.57; the PNG is ImageMagick 6's with
# the profile as its iCCP chunk.
# Run from this folder: ./make.sh
set -e
python3 make_p3.py
cjpeg -quality 95 -sample 1x1 p3-patches.ppm > p3-photo.jpg
exiftool -q -overwrite_original "-ICC_Profile<=display-p3.icc" p3-photo.jpg
convert p3-patches.ppm -define png:exclude-chunk=date,time -profile display-p3.icc p3-photo.png
rm p3-patches.ppm
