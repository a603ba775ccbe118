#pragma once

#include "platform/Bitmap.h"

namespace vx {

// Netpbm bitmaps, gray maps and pixel maps, plain (P1-P3) and raw (P4-P6).
// Samples are scaled from 0..maxval to 0..255; raw samples above 255 take two
// bytes, most significant first. Only the magic is read from the first line.
// A non-digit after the "P" raises EConvertError; an unknown digit leaves an
// empty picture.
class TPPMGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPPMGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

}  // namespace vx
