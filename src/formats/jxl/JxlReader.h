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

// libjxl 0.7 as Debian builds it prints a line on the standard error for
// every check that fails inside it ("./lib/jxl/dec_bit_reader.h:212:
// JXL_FAILURE: ..."), from its own code (vfprintf to stderr), and its API has
// no switch for them. With this on, the reader points descriptor 2 at
// /dev/null while libjxl decodes and back afterwards. The descriptor is
// shared by every thread of the process, so only a host that knows no other
// thread of its own writes to the standard error meanwhile may turn it on:
// the command line's single-picture commands do; the batch (whose workers
// report files as they go) and the desktop program do not. Off by default.
void SetJxlDiagnosticsSilenced(bool on);

}  // namespace vx
