#pragma once

#include <cstdint>

#include "platform/Bitmap.h"

namespace vx {

// The fields of the 740-byte Wavefront RLA header the reader uses
// (big-endian): the active window and the channel counts.
struct TRlaHeader {
    std::int16_t WindowLeft = 0, WindowRight = 0, WindowBottom = 0, WindowTop = 0;
    std::int16_t ActiveLeft = 0, ActiveRight = 0, ActiveBottom = 0, ActiveTop = 0;
    std::int16_t Frame = 0;
    std::int16_t StorageType = 0;
    std::int16_t Channels = 0;  // colour channels
    std::int16_t Matte = 0;     // matte channels
    std::uint64_t Remaining = 0;  // bytes after the header
};

struct TRlaLayout {
    int Width = 0, Height = 0;
    bool BottomUp = false;  // the first file row is the bottom row of the picture
    bool Matte = false;     // a matte channel, kept as the fourth byte of 32 bits
    TPixelFormat Format = TPixelFormat::pf24bit;
};

TRlaHeader ReadRlaHeader(TStream& stream);

// Judges a header: "RLA: image must be RGB(A)." unless there are 3 or 4
// colour channels; an active window whose right edge is left of its left edge
// is an invalid bitmap; EOutOfMemory above the picture limit; EReadError when
// the row offset table does not fit in the file.
TRlaLayout CheckRlaHeader(const TRlaHeader& header);

// Wavefront RLA (.rla, .rpf): run-length red, green, blue channels and an
// optional matte channel, which becomes the fourth byte of a 32-bit picture.
class TRLAGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TRLAGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
};

}  // namespace vx
