// JPEG XL pictures through libjxl: the first frame (composed as shown), with
// the codestream's orientation applied by the library when AutoOrient() is
// on. Samples come out as 8 bits; alpha is kept as a 32-bit bitmap's fourth
// byte (straight, not premultiplied), composited over white when the
// picture becomes 24-bit. The Exif and XMP boxes before the codestream and
// an embedded ICC profile land in Metadata.
#pragma once

#include "platform/Bitmap.h"

namespace vx {

class TJXLImage : public TBitmap {
    VX_GRAPHIC_CLASS(TJXLImage)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    // A copy keeps the source's metadata with its pixels.
    void Assign(const TGraphic* source) override;
};

}  // namespace vx
