// The PNG signature and header: the IHDR fields as the file holds them, the
// check that turns them into the layout the decoder works with, and the
// chunk framing (length, type, CRC-32) that every chunk shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Streams.h"

namespace vx {

// PNG colour types.
constexpr std::uint8_t COLOR_GRAYSCALE = 0;
constexpr std::uint8_t COLOR_RGB = 2;
constexpr std::uint8_t COLOR_PALETTE = 3;
constexpr std::uint8_t COLOR_GRAYSCALEALPHA = 4;
constexpr std::uint8_t COLOR_RGBALPHA = 6;

// The 13 bytes of IHDR data, in file order.
struct TPngHeader {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t CompressionMethod = 0;
    std::uint8_t FilterMethod = 0;
    std::uint8_t InterlaceMethod = 0;
};

// What a checked header means for decoding: the image buffer's layout and
// the sizes of everything the decoder allocates or expects, all computed
// with overflow checks.
struct TPngLayout {
    unsigned ImageBpp = 0;  // bits per pixel of the image rows: 1, 4, 8 or 24
    TPixelFormat PixelFormat = TPixelFormat::pf24bit;
    bool Paletted = false;      // the image rows index a colour table
    bool AlphaPlane = false;    // colour types 4 and 6
    bool LowBytePlane = false;  // 16-bit samples
    unsigned FilterBpp = 0;     // bytes of one complete pixel, for unfiltering (at least 1)
    unsigned BitsPerPixel = 0;  // bits of one pixel in a PNG row
    std::size_t ScanLineBytes = 0;  // one full-width PNG row without its filter byte
    std::size_t ImageBytes = 0;     // the image rows, 4-byte aligned
    std::size_t AlphaBytes = 0;     // the alpha plane
    std::size_t LowBytes = 0;       // the low-byte plane
    // The whole decompressed image data: every row of every pass with its
    // filter byte. A zlib stream that decodes to more is damaged or padded.
    std::size_t RawBytes = 0;
};

// Bytes of a PNG row of `pixels` pixels without its filter byte.
std::size_t PngRowBytes(const TPngHeader& header, std::uint32_t pixels);

// Adam7 (PNG standard, section 8.2): starts and increments of the seven passes.
inline constexpr std::uint32_t kAdam7RowStart[7] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr std::uint32_t kAdam7ColStart[7] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr std::uint32_t kAdam7RowInc[7] = {8, 8, 8, 4, 4, 2, 2};
inline constexpr std::uint32_t kAdam7ColInc[7] = {8, 8, 4, 4, 2, 2, 1};
// Columns of pass p (0..6) in a picture `width` pixels wide.
std::uint32_t Adam7Columns(std::uint32_t width, int pass);
// Rows of pass p in a picture `height` pixels high.
std::uint32_t Adam7Rows(std::uint32_t height, int pass);

// Parses IHDR chunk data; EPngInvalidIHDR when it is shorter than 13 bytes.
// Bytes beyond the 13 are ignored.
TPngHeader ParsePngHeader(std::span<const std::uint8_t> data);

// Judges a header: EPNGSizeExceeds, EPNGUnknownCompression,
// EPNGUnknownInterlace, EPngInvalidIHDR (an empty picture, or a colour type
// and bit depth the PNG standard does not pair), EOutOfMemory beyond the
// picture memory limit. Reads nothing and allocates nothing.
TPngLayout CheckPngHeader(const TPngHeader& header);
// The same judgement without the picture limit: for a reader that holds rows.
TPngLayout CheckPngLayout(const TPngHeader& header);

// The signature and the first chunk of a file, which must be IHDR.
struct TPngHeaderChunk {
    TPngHeader Header;
    std::vector<std::uint8_t> Data;  // the chunk's data as read (its CRC checked)
};
// Reads the 8-byte signature (EPNGInvalidFileHeader), the first chunk's
// length and type (EPNGIHDRNotFirst unless IHDR), its data and CRC
// (EPngInvalidCRC), and parses it. A read past the end raises EReadError.
TPngHeaderChunk ReadPngHeader(TStream& stream);

// A chunk's length and 4-character type.
struct TPngChunkHead {
    std::uint32_t Length = 0;
    std::string Type;
};
TPngChunkHead ReadPngChunkHead(TStream& stream);

// CRC-32 of the PNG standard (annex D) over the chunk type and data, as
// stored after them.
std::uint32_t PngChunkCrc(const std::string& type, const std::uint8_t* data, std::size_t size);
// Reads the 4-byte CRC that follows a chunk's data and compares it with the
// one computed over type and data (EPngInvalidCRC).
void ReadAndCheckPngCrc(TStream& stream, const std::string& type, const std::uint8_t* data, std::size_t size);

}  // namespace vx
