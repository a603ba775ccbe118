#pragma once

#include <cstdint>

#include "platform/Bitmap.h"

namespace vx {

// What the reader takes from a Photo CD image pack: the signature at 2048
// and the orientation byte at 194635 (read only when the signature is there).
struct TPcdHeader {
    char Signature[7] = {};
    std::uint8_t Orientation = 0;  // the whole byte; its two low bits are used
    std::uint64_t FileBytes = 0;   // from the start of the pack to the end of the stream
};

struct TPcdLayout {
    int Width = 0, Height = 0;  // the landscape image
    int BitmapWidth = 0, BitmapHeight = 0;
    std::int64_t DataOffset = 0;  // the image's first row pair, from the start of the pack
    unsigned Orientation = 0;     // 0 landscape, 1 and 3 quarter turns, 2 a half turn
};

TPcdHeader ReadPcdHeader(TStream& stream);

// Judges a header for the resolution setting (0: Base/16, 1: Base/4,
// 2: Base): "PCD: wrong image format." without the signature, "PCD: image
// size currently not supported" for another setting, EReadError for a file
// too short for the image.
TPcdLayout CheckPcdHeader(const TPcdHeader& header, unsigned resolution);

// Kodak Photo CD image packs: one of the three low resolutions stored
// uncompressed, converted from luma and chroma to RGB and turned upright.
class TPCDGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPCDGraphic)
public:
    // 0: Base/16 (192 x 128), 1: Base/4 (384 x 256), 2: Base (768 x 512).
    std::uint8_t Resolution = 2;
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
};

}  // namespace vx
