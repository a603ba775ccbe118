#pragma once

#include "platform/Bitmap.h"

namespace vx {

// ZSoft PCX (also .pcc and Word screen captures .scr) of 1, 4, 8 and 24 bits.
class TPCXGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPCXGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

}  // namespace vx
