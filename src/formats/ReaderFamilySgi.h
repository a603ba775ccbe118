#pragma once

#include "platform/Bitmap.h"

namespace vx {

// SGI image files (.sgi, .rgb, .rgba, .bw), uncompressed or run-length, 1- or
// 2-byte samples: 3 channels give 24 bits, 4 give 32 bits (alpha kept as the
// fourth byte), any other count an 8-bit gray picture of the first channel.
class TSGIGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TSGIGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

}  // namespace vx
