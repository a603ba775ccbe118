// WebP pictures through libwebp: lossy and lossless stills (WebPDecode) and
// the first frame of an animation, composed on its canvas (the demux
// library's animation decoder). Alpha is kept as a 32-bit bitmap's fourth
// byte, composited over white when the picture becomes 24-bit. The EXIF,
// XMP and ICC chunks land in Metadata; the EXIF orientation turns the
// pixels upright when AutoOrient() is on.
#pragma once

#include "platform/Bitmap.h"

namespace vx {

class TWebPImage : public TBitmap {
    VX_GRAPHIC_CLASS(TWebPImage)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    // A copy keeps the source's metadata with its pixels.
    void Assign(const TGraphic* source) override;
};

}  // namespace vx
