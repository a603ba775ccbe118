#pragma once

#include "platform/Bitmap.h"

namespace vx {

// Tagged Image File Format, first image only: strips, uncompressed, LZW or
// PackBits, bilevel, gray, palette, RGB(A), CMYK, CIE L*a*b* and
// unsubsampled YCbCr.
class TTIFFGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TTIFFGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

}  // namespace vx
