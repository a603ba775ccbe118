// The reader family: small readers that derive from the bitmap class and
// replace its content, size, pixel format and palette with a file's first
// image. They only load; saving goes through the bitmap class. Errors are
// raised as Exception with a fixed English message.
#pragma once

#include <string>

#include "platform/Bitmap.h"

namespace vx {

// CompuServe GIF, first image only (position, transparency and other
// extensions are ignored).
class TGIFGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TGIFGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

// ZSoft PCX (also .pcc and Word screen captures .scr) of 1, 4, 8 and 24 bits.
class TPCXGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPCXGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

// Truevision TGA, uncompressed and run-length, 8, 15, 16, 24 and 32 bits.
class TTargaGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TTargaGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    void Assign(const TGraphic* source) override;

    // The image identification field of the file read last.
    const std::string& ImageID() const { return imageID_; }

private:
    std::string imageID_;
};

}  // namespace vx
