#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"

namespace vx {

// The 32-byte header of an old-style Animator picture (little-endian) and
// its palette. Reading stops after the magic when it is not 0x9119.
struct TAutodeskHeader {
    std::uint16_t Magic = 0;
    std::uint16_t Width = 0, Height = 0;
    std::uint16_t X = 0, Y = 0;   // position on the screen, not used
    std::vector<std::uint8_t> Palette;  // 256 x red, green, blue in 0..63
    std::uint64_t Remaining = 0;  // bytes after the palette
};

struct TAutodeskLayout {
    int Width = 0, Height = 0;
    TPalette Palette;
};

TAutodeskHeader ReadAutodeskHeader(TStream& stream);

// Judges a header: "Cannot load image. Only old style Autodesk images are
// supported." for another magic, EReadError when the file holds fewer pixels
// than the picture needs, EOutOfMemory above the picture limit.
TAutodeskLayout CheckAutodeskHeader(const TAutodeskHeader& header);

// Old-style Autodesk Animator pictures (.pic, .cel): 8 bits with a 6-bit
// VGA palette.
class TAutodeskGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TAutodeskGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
};

}  // namespace vx
