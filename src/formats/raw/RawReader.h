// Camera RAW pictures through LibRaw (DNG and the makers' own formats): the
// picture developed as LibRaw develops it by default (its demosaicing, the
// camera's white balance, the camera's matrix to sRGB, 8 bits), turned
// upright by the orientation the file records when AutoOrient() is on. The
// header probe is LibRaw's identification alone; thumbnails come from the
// embedded preview when it is large enough. The camera's facts (maker,
// model, lens, exposure, date, GPS) land in Metadata as an EXIF block.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Bitmap.h"

namespace vx {

// What identification tells about the shot, for the EXIF block.
struct TRawShotFacts {
    std::string Make, Model, Lens, Artist;
    int Orientation = 1;       // EXIF 1..8
    float Shutter = 0;         // seconds
    float Aperture = 0;        // f-number
    float Iso = 0;
    float FocalLength = 0;     // millimetres
    long long Timestamp = 0;   // seconds since 1970, 0 when unknown
    bool HasGps = false;
    float Latitude[3] = {}, Longitude[3] = {}, GpsTime[3] = {};  // degrees, minutes, seconds
    float Altitude = 0;
    char LatitudeRef = 'N', LongitudeRef = 'E';
    bool BelowSeaLevel = false;
};

// A little-endian EXIF block (TIFF header, IFD0 with the camera and the
// orientation, the EXIF sub-IFD with the exposure, a GPS IFD when known).
std::vector<std::uint8_t> BuildRawExif(const TRawShotFacts& facts);

class TRawImage : public TBitmap {
    VX_GRAPHIC_CLASS(TRawImage)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    void Assign(const TGraphic* source) override;

    // A picture for a thumbnail or a preview, at least minWidth x minHeight
    // (upright) where the file allows: the embedded preview when it is that
    // large (much faster than developing), else the picture developed at
    // half size, else in full.
    static TBitmap DecodeReduced(std::span<const std::uint8_t> bytes, int minWidth, int minHeight);
    // The same from a file that LibRaw reads itself, only as far as it
    // needs (a thumbnail reads the header and the preview, not the mosaic).
    static TBitmap DecodeReducedFile(const std::string& path, int minWidth, int minHeight);
};

}  // namespace vx
