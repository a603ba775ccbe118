#pragma once

#include <cstdint>

#include "platform/Bitmap.h"

namespace vx {

// Kodak Photo CD image packs: one of the three low resolutions stored
// uncompressed, converted from luma and chroma to RGB and turned upright.
class TPCDGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPCDGraphic)
public:
    // 0: Base/16 (192 x 128), 1: Base/4 (384 x 256), 2: Base (768 x 512).
    std::uint8_t Resolution = 2;
    void LoadFromStream(TStream& stream) override;
};

}  // namespace vx
