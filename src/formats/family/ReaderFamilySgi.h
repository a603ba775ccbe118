#pragma once

#include <cstdint>

#include "platform/Bitmap.h"

namespace vx {

// The fields of the 512-byte SGI header the reader uses (big-endian).
struct TSgiHeader {
    std::uint16_t Magic = 0;          // 474
    std::uint8_t Storage = 0;         // 1: run-length
    std::uint8_t BytesPerSample = 0;  // 1 or 2
    std::uint16_t Dimension = 0;
    std::uint16_t Width = 0, Height = 0, Channels = 0;
    std::uint64_t Remaining = 0;  // bytes after the header
};

struct TSgiLayout {
    bool Rle = false;
    std::size_t SampleSize = 1;
    unsigned Channels = 1;  // channels read: 3, 4, or the first one of a gray picture
    TPixelFormat Format = TPixelFormat::pf8bit;
    bool Alpha = false;         // a fourth channel: straight alpha
    std::size_t TableEntries = 0;  // run-length files: entries of each of the two row tables
};

TSgiHeader ReadSgiHeader(TStream& stream);

// Judges a header: "Not a valid sgi, bw or rgb(a) image." for another magic
// or sample size, EReadError when the run-length tables do not fit in the
// file, EOutOfMemory above the picture limit.
TSgiLayout CheckSgiHeader(const TSgiHeader& header);

// SGI image files (.sgi, .rgb, .rgba, .bw), uncompressed or run-length, 1- or
// 2-byte samples: 3 channels give 24 bits, 4 give 32 bits with the fourth
// channel as declared alpha, any other count an 8-bit gray picture of the
// first channel.
class TSGIGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TSGIGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
};

}  // namespace vx
