// The bitmap builder of the GIF rendering: a bitmap made from rows of colour
// indices (8 bits, colour table padded with black to 256 entries) or of
// blue, green, red bytes (24 bits).
#pragma once

#include <memory>

#include "formats/gif/GifTypes.h"
#include "platform/Bitmap.h"

namespace vx {

class TDIBWriter {
public:
    TDIBWriter(int width, int height, TPixelFormat pf, const TPalette& colorTable);
    std::uint8_t* Row(int y);
    std::unique_ptr<TBitmap> Release();

private:
    std::unique_ptr<TBitmap> bitmap_;
};

}  // namespace vx
