// HEIF and AVIF pictures through libheif (its HEVC and AV1 decoder
// plugins): the primary image, with the file's transformations (rotation,
// mirror, clean-aperture crop) applied as the library applies them by
// default. Samples of 10 or 12 bits are reduced to 8 with rounding; alpha is
// kept as a 32-bit bitmap's fourth byte, composited over white when the
// picture becomes 24-bit. The EXIF and XMP items and the ICC profile land in
// Metadata.
#pragma once

#include "platform/Bitmap.h"

namespace vx {

class THEIFImage : public TBitmap {
    VX_GRAPHIC_CLASS(THEIFImage)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    // A copy keeps the source's metadata with its pixels.
    void Assign(const TGraphic* source) override;
};

}  // namespace vx
