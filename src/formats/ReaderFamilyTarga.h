#pragma once

#include <string>

#include "platform/Bitmap.h"

namespace vx {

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
