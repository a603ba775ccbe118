#pragma once

#include "platform/Bitmap.h"

namespace vx {

// CompuServe GIF, first image only (position, transparency and other
// extensions are ignored).
class TGIFGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TGIFGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

}  // namespace vx
