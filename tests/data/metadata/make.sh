#!/bin/sh
# Metadata blocks as other programs write them, for the metadata copy tests:
# EXIF blocks (TIFF structures) and an XMP packet written by exiftool 12.57
# into small ImageMagick 6 JPEG files and extracted again, and ICC profiles
# embedded by libvips 8.14 (its built-in sRGB and Display P3 profiles).
# Run from this folder: ./make.sh
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 64x48 gradient:red-blue "$tmp/base.jpg"
convert -size 16x12 gradient:green-yellow "$tmp/thumb.jpg"
for order in II MM; do
    cp "$tmp/base.jpg" "$tmp/$order.jpg"
    exiftool -q -overwrite_original -n -ExifByteOrder=$order -Orientation=6 -Make=Camera -Model=X1 \
        -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E \
        -ExifImageWidth=4000 -ExifImageHeight=3000 -XResolution=72 -YResolution=72 -ResolutionUnit=2 \
        -DateTimeOriginal='2024:05:01 12:00:00' "-ThumbnailImage<=$tmp/thumb.jpg" "$tmp/$order.jpg"
    exiftool -b -EXIF "$tmp/$order.jpg" > "exif_$order.tif"
done
exiftool -q -overwrite_original -n -XMP-tiff:Orientation=6 -XMP-exif:GPSLatitude=48.8566 \
    -XMP-exif:GPSLongitude=2.3522 -XMP-exif:ExifImageWidth=4000 -XMP-dc:Title=Voyage "$tmp/base.jpg"
exiftool -b -XMP "$tmp/base.jpg" > packet.xmp
convert rose: "$tmp/rose.png"
for p in srgb p3; do
    vips icc_transform "$tmp/rose.png" "$tmp/$p.jpg" $p
    exiftool -b -ICC_Profile "$tmp/$p.jpg" > "$p.icc"
done
