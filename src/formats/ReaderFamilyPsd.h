#pragma once

#include "platform/Bitmap.h"

namespace vx {

// Photoshop documents: the merged composite image only (layers, masks and
// image resources are skipped); bitmap, gray, indexed, duotone, RGB, CMYK
// and L*a*b* modes, raw or PackBits.
class TPSDGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPSDGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

}  // namespace vx
