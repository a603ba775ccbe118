#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"

namespace vx {

// What the reader takes from a Photoshop document before its image data:
// the 26-byte file header, the colour table of an indexed picture, the ICC
// profile among the image resources, and the layer count (its sign tells
// whether the composite has a transparency channel). Reading stops after the
// file header when its signature is not "8BPS".
struct TPsdHeader {
    char Signature[4] = {};
    std::uint16_t Version = 0;  // not tested
    std::uint16_t Channels = 0;
    std::uint32_t Height = 0, Width = 0;
    std::uint16_t Depth = 0;  // bits per channel
    std::uint16_t Mode = 0;   // colour mode
    std::vector<std::uint8_t> ColourTable;  // indexed pictures: at most 768 bytes, reds, greens, blues
    std::vector<std::uint8_t> Icc;          // image resource 1039, empty when absent or damaged
    // Layer count of the layer info; negative: the first channel after the
    // colour channels is the composite's transparency.
    int LayerCount = 0;
    bool HasCompression = false;  // the file goes on to the image data
    std::uint16_t Compression = 0;  // 1: PackBits rows; anything else is read as raw
};

struct TPsdLayout {
    TPixelFormat Format = TPixelFormat::pf24bit;
    TPalette Palette;
    bool Pixels = false;   // false: a mode without pixels of its own, or no pixels at all
    bool Planar = false;   // RGB, CMYK, L*a*b*: colour planes combined per pixel
    bool Alpha = false;    // the composite's transparency channel is read after the colour ones
    unsigned Channels = 0;  // channels read: the colour channels, and the transparency
    std::size_t RowBytes = 0;    // one row of one channel
    std::size_t PlaneBytes = 0;  // one channel
    std::size_t DataBytes = 0;   // the channels read, decoded
    bool Rle = false;
};

// Reads the header and the sections before the image data; a stream that
// ends early raises EReadError.
TPsdHeader ReadPsdHeader(TStream& stream);

// Judges a header without the file: "Not a valid psd file." for another
// signature, "PSD: Unsupported sample format (...)" naming what it does not
// read, EOutOfMemory above the picture limit, EReadError when a mode with
// pixels lacks its image data.
TPsdLayout CheckPsdHeader(const TPsdHeader& header);

// Photoshop documents: the merged composite image only (layers, masks and
// image resources are skipped, but for the ICC profile); bitmap, gray,
// indexed, duotone, RGB, CMYK and L*a*b* modes, raw or PackBits. A composite
// with a transparency channel is a 32-bit picture with declared alpha.
class TPSDGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPSDGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
};

}  // namespace vx
