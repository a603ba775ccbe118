#!/bin/bash
# Small camera-like photos whose EXIF, IPTC and XMP fields the metadata copy
# tests follow through a conversion: ImageMagick 6 draws the pixels, cjpeg
# (libjpeg-turbo 2.1.5) encodes them, exiftool 12.57 writes the fields, and
# damage.py breaks one block of three copies. Each photo's fields are listed
# in fields.txt (file, then exiftool's -G1 name and value, tab-separated),
# which the tests compare with what exiftool reads back.
# Run from this folder: ./make.sh
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: > fields.txt
# photo NAME EXIFTOOL-ARGUMENTS...: a 64 x 48 gradient with these fields.
photo() {
    name=$1
    shift
    case "$name" in
        *.png) convert -size 64x48 gradient:orange-navy -define png:exclude-chunk=date,time "$name" ;;
        *.webp) convert -size 64x48 gradient:orange-navy "$tmp/p.ppm" && cwebp -quiet -q 80 "$tmp/p.ppm" -o "$name" ;;
        *) convert -size 64x48 gradient:orange-navy "$tmp/p.ppm" && cjpeg -quality 90 "$tmp/p.ppm" > "$name" ;;
    esac
    exiftool -q -overwrite_original -n "$@" "$name"
}
# field NAME GROUP:TAG VALUE: a field the copy must keep.
field() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >> fields.txt; }

common=(-Make=Canon "-Model=EOS R6" "-LensModel=RF24-105mm F4L" "-DateTimeOriginal=2024:07:14 18:30:05")
gps=(-GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E)

# All three blocks, little-endian EXIF.
photo p01-all-ii.jpg -ExifByteOrder=II "${common[@]}" "${gps[@]}" -IPTC:CopyrightNotice='(c) Anne Martin' \
    -IPTC:Caption-Abstract='Feu d artifice' -IPTC:City=Paris -XMP-dc:Rights='(c) Anne Martin' \
    -XMP-dc:Description='Feu d artifice' -XMP-photoshop:City=Paris -XMP-exif:GPSLatitude=48.8566 \
    -XMP-exif:GPSLongitude=2.3522
# Big-endian, turned, with a thumbnail.
convert -size 16x12 gradient:red-blue "$tmp/thumb.jpg"
photo p02-turned-mm.jpg -ExifByteOrder=MM -Orientation=6 "${common[@]}" "${gps[@]}" "-ThumbnailImage<=$tmp/thumb.jpg" \
    -IPTC:CopyrightNotice='(c) Paul Roux' -IPTC:Caption-Abstract='Quai' -IPTC:City=Lyon
# IPTC and EXIF, no XMP.
photo p03-iptc.jpg "${common[@]}" -IPTC:CopyrightNotice='(c) Studio Nord' -IPTC:Caption-Abstract='Portrait' \
    -IPTC:City=Lille -IPTC:By-line='Studio Nord'
# XMP alone, GPS included.
photo p04-xmp.jpg -XMP-dc:Rights='(c) Ilse Berg' -XMP-dc:Description='Glacier' -XMP-photoshop:City=Chamonix \
    -XMP-tiff:Make=Nikon -XMP-tiff:Model=Z6 -XMP-aux:Lens='24-70mm f/4' "-XMP-exif:DateTimeOriginal=2023:02:01 09:00:00" \
    -XMP-exif:GPSLatitude=45.9237 -XMP-exif:GPSLongitude=6.8694
# Accented text: UTF-8 IPTC (coded character set) and XMP.
photo p05-accents.jpg "${common[@]}" -IPTC:CodedCharacterSet=UTF8 -IPTC:CopyrightNotice='© Élodie Géraud' \
    -IPTC:Caption-Abstract='Été à Orléans' -IPTC:City='Orléans' -XMP-dc:Description='Été à Orléans'
# Orientation 8, south and west.
photo p06-south-west.jpg -Orientation=8 "${common[@]}" -GPSLatitude=33.8688 -GPSLatitudeRef=S -GPSLongitude=70.6693 \
    -GPSLongitudeRef=W -IPTC:City=Santiago -IPTC:CopyrightNotice='(c) Rosa Diaz'
# A progressive JPEG with everything.
convert -size 64x48 gradient:orange-navy "$tmp/p.ppm"
cjpeg -quality 90 -progressive "$tmp/p.ppm" > p07-progressive.jpg
exiftool -q -overwrite_original -n "${common[@]}" "${gps[@]}" -IPTC:CopyrightNotice='(c) Marc Bel' -IPTC:Caption-Abstract='Port' \
    -IPTC:City=Marseille -XMP-dc:Rights='(c) Marc Bel' p07-progressive.jpg
# A gray photo.
convert -size 64x48 gradient:white-black -colorspace gray "$tmp/g.pgm"
cjpeg -quality 90 -grayscale "$tmp/g.pgm" > p08-gray.jpg
exiftool -q -overwrite_original -n "${common[@]}" -IPTC:CopyrightNotice='(c) Noir Blanc' -IPTC:City=Brest \
    -XMP-dc:Description='Phare' p08-gray.jpg
# Other containers the readers take EXIF and XMP from.
photo p09-exif-xmp.png "${common[@]}" "${gps[@]}" -XMP-dc:Rights='(c) Lina Ho' -XMP-photoshop:City=Nantes
photo p10-exif-xmp.webp "${common[@]}" "${gps[@]}" -XMP-dc:Rights='(c) Tom Yu' -XMP-photoshop:City=Nice

for f in p01-all-ii.jpg p02-turned-mm.jpg p03-iptc.jpg p05-accents.jpg p06-south-west.jpg p07-progressive.jpg \
         p08-gray.jpg p09-exif-xmp.png p10-exif-xmp.webp; do
    field $f IFD0:Make Canon
    field $f IFD0:Model 'EOS R6'
    field $f ExifIFD:LensModel 'RF24-105mm F4L'
    field $f ExifIFD:DateTimeOriginal '2024:07:14 18:30:05'
done
field p01-all-ii.jpg IPTC:CopyrightNotice '(c) Anne Martin'
field p01-all-ii.jpg IPTC:Caption-Abstract 'Feu d artifice'
field p01-all-ii.jpg IPTC:City Paris
field p01-all-ii.jpg XMP-dc:Rights '(c) Anne Martin'
field p01-all-ii.jpg XMP-dc:Description 'Feu d artifice'
field p01-all-ii.jpg XMP-photoshop:City Paris
field p02-turned-mm.jpg IPTC:CopyrightNotice '(c) Paul Roux'
field p02-turned-mm.jpg IPTC:Caption-Abstract Quai
field p02-turned-mm.jpg IPTC:City Lyon
field p03-iptc.jpg IPTC:CopyrightNotice '(c) Studio Nord'
field p03-iptc.jpg IPTC:Caption-Abstract Portrait
field p03-iptc.jpg IPTC:City Lille
field p03-iptc.jpg IPTC:By-line 'Studio Nord'
field p04-xmp.jpg XMP-dc:Rights '(c) Ilse Berg'
field p04-xmp.jpg XMP-dc:Description Glacier
field p04-xmp.jpg XMP-photoshop:City Chamonix
field p04-xmp.jpg XMP-tiff:Make Nikon
field p04-xmp.jpg XMP-tiff:Model Z6
field p04-xmp.jpg XMP-aux:Lens '24-70mm f/4'
field p04-xmp.jpg XMP-exif:DateTimeOriginal '2023:02:01 09:00:00'
field p05-accents.jpg IPTC:CopyrightNotice '© Élodie Géraud'
field p05-accents.jpg IPTC:Caption-Abstract 'Été à Orléans'
field p05-accents.jpg IPTC:City 'Orléans'
field p05-accents.jpg XMP-dc:Description 'Été à Orléans'
field p06-south-west.jpg IPTC:City Santiago
field p06-south-west.jpg IPTC:CopyrightNotice '(c) Rosa Diaz'
field p07-progressive.jpg IPTC:CopyrightNotice '(c) Marc Bel'
field p07-progressive.jpg IPTC:Caption-Abstract Port
field p07-progressive.jpg IPTC:City Marseille
field p07-progressive.jpg XMP-dc:Rights '(c) Marc Bel'
field p08-gray.jpg IPTC:CopyrightNotice '(c) Noir Blanc'
field p08-gray.jpg IPTC:City Brest
field p08-gray.jpg XMP-dc:Description Phare
field p09-exif-xmp.png XMP-dc:Rights '(c) Lina Ho'
field p09-exif-xmp.png XMP-photoshop:City Nantes
field p10-exif-xmp.webp XMP-dc:Rights '(c) Tom Yu'
field p10-exif-xmp.webp XMP-photoshop:City Nice

# One damaged block in each of three copies of the first photo.
python3 damage.py p01-all-ii.jpg
