#pragma once

#include <cstdint>
#include <string>

#include <memory>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Rows.h"
#include "platform/Streams.h"

namespace vx {

// The header of a Netpbm file as its text gives it: the magic "P" and a
// digit, then for P1 to P6 width, height and (but for bitmaps) the maximum
// value as decimal numbers, for P7 (PAM) the lines WIDTH, HEIGHT, DEPTH,
// MAXVAL and TUPLTYPE up to ENDHDR. Reading stops after the magic when it
// is not one this reader knows.
struct TNetpbmHeader {
    int First = -1;    // the first byte, -1 for an empty file
    int Second = -1;   // the byte after it, -1 at the end of the file
    int Variant = 0;   // 1 to 7 when the magic is known
    std::uint64_t Width = 0, Height = 0, MaxValue = 1, Depth = 0;  // saturated above 2^32
    bool HasWidth = false, HasHeight = false, HasMaxValue = false, HasDepth = false;  // P7 lines given
    std::string TupleType;       // P7
    std::uint64_t Remaining = 0;  // bytes of the raster, after the header
};

enum class TNetpbmSamples { Bits, Gray, Rgb, GrayAlpha, RgbAlpha };

struct TNetpbmLayout {
    int Width = 0, Height = 0;
    TNetpbmSamples Samples = TNetpbmSamples::Gray;
    TPixelFormat Format = TPixelFormat::pf8bit;
    bool Plain = false;          // samples as decimal numbers (P1 to P3)
    unsigned Depth = 1;          // samples per pixel in the file
    unsigned SampleBytes = 1;    // raw samples: 2 above a maximum value of 255, most significant first
    std::uint32_t MaxValue = 1;  // samples are scaled from 0..MaxValue to 0..255
    std::size_t RowBytes = 0;    // raw rows
};

// Reads the header. Whitespace between its fields is blank, TAB, CR, LF, VT
// or FF, and a "#" starts a comment up to the end of its line anywhere in
// the header; a field ends at the first byte that is not a digit, which is
// consumed, so exactly one whitespace byte separates the maximum value from
// a raw raster. A header cut short raises EReadError.
TNetpbmHeader ReadNetpbmHeader(TStream& stream);

// Judges a header: "Not a valid ppm file." for another magic, a digit other
// than 1 to 7, sizes beyond any picture, a maximum value outside 1..65535 or
// bytes that are not a header's; EConvertError for a magic whose second byte
// is not a digit; Exception naming an unsupported PAM tuple type; EReadError
// when the file holds less raster than the picture needs.
TNetpbmLayout CheckNetpbmHeader(const TNetpbmHeader& header);
// The same judgement without the picture limit: for a reader that holds rows, not the picture.
TNetpbmLayout CheckNetpbmLayout(const TNetpbmHeader& header);

// The rows of a raw gray or pixel map (P5, P6, and PAM GRAYSCALE and RGB),
// top to bottom, as TPPMGraphic's 24-bit working picture has them, read
// from the file as they are asked for. The header is read and judged on
// construction (CheckNetpbmLayout's errors); Streamable() is false for the
// layouts read whole (plain samples, bitmaps, alpha). A file cut short
// raises EReadError in Read.
class TNetpbmRowReader : public IRowSource {
public:
    explicit TNetpbmRowReader(const std::string& path);
    ~TNetpbmRowReader() override;
    bool Streamable() const { return streamable_; }
    int Width() const override { return layout_.Width; }
    int Height() const override { return layout_.Height; }
    void Read(std::uint8_t* const* rows, int count) override;

private:
    std::unique_ptr<TStream> file_;
    TNetpbmLayout layout_;
    std::vector<std::uint8_t> raw_;
    bool streamable_ = false;
};

// Netpbm bitmaps, gray maps and pixel maps, plain (P1-P3) and raw (P4-P6),
// and PAM files (P7) of the tuple types BLACKANDWHITE, GRAYSCALE, RGB and
// their _ALPHA forms (alpha composited over white when the picture leaves
// 32 bits). Samples are scaled from 0..maxval to 0..255; raw samples above
// 255 take two bytes, most significant first.
class TPPMGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPPMGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
};

}  // namespace vx
