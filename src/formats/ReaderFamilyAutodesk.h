#pragma once

#include "platform/Bitmap.h"

namespace vx {

// Old-style Autodesk Animator pictures (.pic, .cel): 8 bits with a 6-bit
// VGA palette.
class TAutodeskGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TAutodeskGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

}  // namespace vx
