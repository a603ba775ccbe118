#include "formats/png/PngHeader.h"

#include <cstring>
#include <string>

#include <zlib.h>

#include "formats/png/PngMessages.h"
#include "platform/SafeMath.h"

namespace vx {

namespace {

const std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Colour type and bit depth pairs the PNG standard allows (table 11.1).
bool ValidColorDepth(std::uint8_t colorType, std::uint8_t depth) {
    switch (colorType) {
        case COLOR_GRAYSCALE: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case COLOR_PALETTE: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case COLOR_RGB:
        case COLOR_GRAYSCALEALPHA:
        case COLOR_RGBALPHA: return depth == 8 || depth == 16;
        default: return false;
    }
}

unsigned Channels(std::uint8_t colorType) {
    switch (colorType) {
        case COLOR_RGB: return 3;
        case COLOR_GRAYSCALEALPHA: return 2;
        case COLOR_RGBALPHA: return 4;
        default: return 1;
    }
}

TPixelFormat FormatForBpp(unsigned bpp) {
    switch (bpp) {
        case 1: return TPixelFormat::pf1bit;
        case 4: return TPixelFormat::pf4bit;
        case 8: return TPixelFormat::pf8bit;
        default: return TPixelFormat::pf24bit;
    }
}

}  // namespace

std::size_t PngRowBytes(const TPngHeader& header, std::uint32_t pixels) {
    const std::size_t bits = CheckedMul(pixels, std::size_t(Channels(header.ColorType)) * header.BitDepth);
    return CheckedAdd(bits, 7) / 8;
}

std::uint32_t Adam7Columns(std::uint32_t width, int pass) {
    if (width <= kAdam7ColStart[pass]) return 0;
    return (width - kAdam7ColStart[pass] + kAdam7ColInc[pass] - 1) / kAdam7ColInc[pass];
}

std::uint32_t Adam7Rows(std::uint32_t height, int pass) {
    if (height <= kAdam7RowStart[pass]) return 0;
    return (height - kAdam7RowStart[pass] + kAdam7RowInc[pass] - 1) / kAdam7RowInc[pass];
}

TPngHeader ParsePngHeader(std::span<const std::uint8_t> data) {
    if (data.size() < 13) throw EPngInvalidIHDR(WithPngDetail(pngmsg::InvalidIHDR, "IHDR of " + std::to_string(data.size()) + " bytes"));
    ByteReader r(data);
    TPngHeader h;
    h.Width = r.ReadU32BE();
    h.Height = r.ReadU32BE();
    h.BitDepth = r.ReadU8();
    h.ColorType = r.ReadU8();
    h.CompressionMethod = r.ReadU8();
    h.FilterMethod = r.ReadU8();
    h.InterlaceMethod = r.ReadU8();
    return h;
}

namespace {
TPngLayout JudgePngHeader(const TPngHeader& h, bool held);
}

TPngLayout CheckPngHeader(const TPngHeader& h) { return JudgePngHeader(h, true); }

TPngLayout CheckPngLayout(const TPngHeader& h) { return JudgePngHeader(h, false); }

namespace {

TPngLayout JudgePngHeader(const TPngHeader& h, bool held) {
    // The order of the checks decides which error a header with several
    // faults reports; it is the order of the fields in the chunk.
    if (h.Width > 65535 || h.Height > 65535)
        throw EPNGSizeExceeds(WithPngDetail(pngmsg::SizeExceeds, std::to_string(h.Width) + " x " + std::to_string(h.Height)));
    if (h.CompressionMethod != 0)
        throw EPNGUnknownCompression(
            WithPngDetail(pngmsg::UnknownCompression, "compression method " + std::to_string(h.CompressionMethod)));
    if (h.InterlaceMethod > 1)
        throw EPNGUnknownInterlace(
            WithPngDetail(pngmsg::UnknownInterlace, "interlace method " + std::to_string(h.InterlaceMethod)));
    // The PNG standard forbids empty pictures and the pairs that no row
    // conversion exists for.
    if (h.Width == 0 || h.Height == 0)
        throw EPngInvalidIHDR(WithPngDetail(pngmsg::InvalidIHDR, "empty picture, " + std::to_string(h.Width) + " x " +
                                                                     std::to_string(h.Height)));
    if (!ValidColorDepth(h.ColorType, h.BitDepth))
        throw EPngInvalidIHDR(WithPngDetail(pngmsg::InvalidIHDR, "colour type " + std::to_string(h.ColorType) +
                                                                     " with bit depth " + std::to_string(h.BitDepth)));

    TPngLayout l;
    const bool trueColour = h.ColorType == COLOR_RGB || h.ColorType == COLOR_RGBALPHA;
    // 2-bit samples are kept as 4-bit pixels and 16-bit ones by their high byte.
    l.ImageBpp = trueColour ? 24 : h.BitDepth == 2 ? 4 : h.BitDepth == 16 ? 8 : h.BitDepth;
    l.PixelFormat = FormatForBpp(l.ImageBpp);
    l.Paletted = l.ImageBpp <= 8;
    l.AlphaPlane = h.ColorType == COLOR_GRAYSCALEALPHA || h.ColorType == COLOR_RGBALPHA;
    l.LowBytePlane = h.BitDepth == 16;
    l.BitsPerPixel = Channels(h.ColorType) * h.BitDepth;
    l.FilterBpp = l.BitsPerPixel >= 8 ? l.BitsPerPixel / 8 : 1;
    l.ScanLineBytes = PngRowBytes(h, h.Width);

    l.ImageBytes = CheckedMul(AlignedRowBytes(h.Width, l.ImageBpp), h.Height);
    l.AlphaBytes = l.AlphaPlane ? CheckedMul(h.Width, h.Height) : 0;
    l.LowBytes = l.LowBytePlane ? l.ImageBytes : 0;
    if (held) CheckPictureBytes(CheckedAdd(CheckedAdd(l.ImageBytes, l.AlphaBytes), l.LowBytes));

    if (h.InterlaceMethod == 0) {
        l.RawBytes = CheckedMul(CheckedAdd(l.ScanLineBytes, 1), h.Height);
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            const std::uint32_t cols = Adam7Columns(h.Width, pass), rows = Adam7Rows(h.Height, pass);
            if (cols == 0 || rows == 0) continue;
            l.RawBytes = CheckedAdd(l.RawBytes, CheckedMul(CheckedAdd(PngRowBytes(h, cols), 1), rows));
        }
    }
    return l;
}

}  // namespace

TPngHeaderChunk ReadPngHeader(TStream& stream) {
    std::uint8_t signature[8];
    if (stream.Read(signature, 8) != 8 || std::memcmp(signature, kPngSignature, 8) != 0)
        throw EPNGInvalidFileHeader();
    const TPngChunkHead head = ReadPngChunkHead(stream);
    if (head.Type != "IHDR") throw EPNGIHDRNotFirst();
    TPngHeaderChunk chunk;
    chunk.Data = stream.ReadBytes(head.Length);
    ReadAndCheckPngCrc(stream, head.Type, chunk.Data.data(), chunk.Data.size());
    chunk.Header = ParsePngHeader(chunk.Data);
    return chunk;
}

TPngChunkHead ReadPngChunkHead(TStream& stream) {
    TPngChunkHead head;
    head.Length = stream.ReadU32BE();
    char type[4];
    stream.ReadBuffer(type, 4);
    head.Type.assign(type, 4);
    return head;
}

std::uint32_t PngChunkCrc(const std::string& type, const std::uint8_t* data, std::size_t size) {
    uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(type.data()), type.size());
    // zlib takes a null buffer as a request for the initial value: an empty
    // chunk's data adds nothing.
    if (size != 0) crc = crc32_z(crc, data, size);
    return std::uint32_t(crc);
}

void ReadAndCheckPngCrc(TStream& stream, const std::string& type, const std::uint8_t* data, std::size_t size) {
    const std::uint32_t stored = stream.ReadU32BE();
    if (stored != PngChunkCrc(type, data, size)) throw EPngInvalidCRC();
}

}  // namespace vx
