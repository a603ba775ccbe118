#pragma once

#include "platform/Bitmap.h"

namespace vx {

// Wavefront RLA (.rla, .rpf): run-length red, green, blue channels and an
// optional matte channel, which becomes the fourth byte of a 32-bit picture.
class TRLAGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TRLAGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

}  // namespace vx
