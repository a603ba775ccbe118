#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/ReaderFamily.h"
#include "formats/ReaderFamilyPsd.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TPSDGraphic, &TBitmap::StaticClass())

namespace {

const char* const kNotPsd = "Not a valid psd file.";
const char* const kUnsupported = "PSD: Unsupported sample format";

enum : unsigned {
    kModeBitmap = 0,
    kModeGray = 1,
    kModeIndexed = 2,
    kModeRgb = 3,
    kModeCmyk = 4,
    kModeDuotone = 8,
    kModeLab = 9,
};

inline std::uint16_t Be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Passes over count bytes, raising EReadError when the stream has fewer.
void Skip(TStream& stream, std::uint64_t count) {
    if (count > std::uint64_t(stream.Remaining())) throw EReadError();
    stream.Seek(std::int64_t(count), TSeekOrigin::soCurrent);
}

// Reads count bytes into a new buffer, checking the stream holds them first.
std::vector<std::uint8_t> ReadBytes(TStream& stream, std::uint64_t count) {
    if (count > std::uint64_t(stream.Remaining())) throw EReadError();
    CheckPictureBytes(std::size_t(count));
    std::vector<std::uint8_t> data(static_cast<std::size_t>(count));
    stream.ReadBuffer(data.data(), data.size());
    return data;
}

}  // namespace

void TPSDGraphic::LoadFromStream(TStream& stream) {
    Clear();
    std::uint8_t h[26];
    stream.ReadBuffer(h, sizeof h);
    if (std::memcmp(h, "8BPS", 4) != 0) throw Exception(kNotPsd);
    const unsigned channels = Be16(h + 12);
    const std::uint32_t height = Be32(h + 14);
    const std::uint32_t width = Be32(h + 18);
    const unsigned depth = Be16(h + 22);
    const unsigned mode = Be16(h + 24);

    const bool oneChannel = mode == kModeBitmap || mode == kModeGray || mode == kModeIndexed || mode == kModeDuotone;
    const bool planar = mode == kModeRgb || mode == kModeCmyk || mode == kModeLab;
    const unsigned named = mode == kModeCmyk ? 4 : planar ? 3 : 1;  // channels the picture is made of
    // Bitmap mode is 1 bit deep; indexed 8; the others 8 or 16 (16-bit
    // samples keep their most significant byte).
    if (oneChannel || planar) {
        const bool depthOk = mode == kModeBitmap ? depth == 1
                             : mode == kModeIndexed ? depth == 8
                                                    : depth == 8 || depth == 16;
        if (!depthOk || channels < named) throw Exception(kUnsupported);
    }
    const TPixelFormat pf = mode == kModeBitmap ? TPixelFormat::pf1bit
                            : oneChannel        ? TPixelFormat::pf8bit
                                                : TPixelFormat::pf24bit;

    // Colour mode data: the colour table of an indexed picture, 256 reds,
    // 256 greens, 256 blues; anything else in the section is passed over.
    std::uint8_t lenBytes[4];
    stream.ReadBuffer(lenBytes, 4);
    std::uint32_t modeDataLength = Be32(lenBytes);
    std::uint8_t table[768] = {};
    if (mode == kModeIndexed) {
        const std::uint32_t n = std::min<std::uint32_t>(modeDataLength, sizeof table);
        stream.ReadBuffer(table, n);
        modeDataLength -= n;
    }
    Skip(stream, modeDataLength);

    TPalette palette;
    if (mode == kModeBitmap) {
        palette = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    } else if (oneChannel) {
        palette.resize(256);
        for (std::size_t i = 0; i < 256; ++i) {
            palette[i] = mode == kModeIndexed ? TPaletteEntry{table[i], table[256 + i], table[512 + i], 0}
                                              : TPaletteEntry{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
        }
    }

    // Image resources, then layers and masks: skipped.
    for (int section = 0; section < 2; ++section) {
        stream.ReadBuffer(lenBytes, 4);
        Skip(stream, Be32(lenBytes));
    }

    SetPixelFormat(pf);
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) throw EOutOfMemory();
    SetSize(int(width), int(height));
    if (!palette.empty()) SetPalette(palette);
    // Other modes (multichannel, for example) stay a white picture.
    if (Empty() || !(oneChannel || planar)) return;

    std::uint8_t compressionBytes[2];
    stream.ReadBuffer(compressionBytes, 2);
    const bool rle = Be16(compressionBytes) == 1;

    // Rows are read for the named channels only; channels beyond them (alpha,
    // spot colours) follow and are ignored.
    const std::size_t rowBytes = CheckedAdd(CheckedMul(width, depth), 7) / 8;
    const std::size_t rowCount = CheckedMul(named, height);
    const std::size_t planeBytes = CheckedMul(rowBytes, height);
    const std::size_t dataBytes = CheckedMul(planeBytes, named);
    CheckPictureBytes(dataBytes);
    std::vector<std::uint8_t> planes(dataBytes);
    if (rle) {
        // One byte count per row of every channel, channel by channel.
        const std::vector<std::uint8_t> counts = ReadBytes(stream, CheckedMul(CheckedMul(channels, height), 2));
        std::uint64_t packedTotal = 0;
        for (std::size_t r = 0; r < rowCount; ++r) packedTotal += Be16(counts.data() + 2 * r);
        const std::vector<std::uint8_t> packed = ReadBytes(stream, packedTotal);
        // Each row is decoded on its own into its place, so that damaged data
        // in one row does not shift the rows after it.
        TPackbitsRLE decoder;
        std::size_t at = 0;
        for (std::size_t r = 0; r < rowCount; ++r) {
            const std::size_t n = Be16(counts.data() + 2 * r);
            decoder.Decode(std::span<const std::uint8_t>(packed.data() + at, n),
                           std::span<std::uint8_t>(planes.data() + r * rowBytes, rowBytes));
            at += n;
        }
    } else {
        if (dataBytes > std::uint64_t(stream.Remaining())) throw EReadError();
        stream.ReadBuffer(planes.data(), planes.size());
    }

    const std::size_t w = width;
    const bool wide = depth == 16;
    // The 8-bit value of pixel x in a plane row: the high byte of a 16-bit sample.
    auto at8 = [&](const std::uint8_t* row, std::size_t x) -> unsigned { return wide ? row[2 * x] : row[x]; };
    auto at16 = [&](const std::uint8_t* row, std::size_t x) -> unsigned { return Be16(row + 2 * x); };
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* d = ScanLine(int(y));
        const std::uint8_t* p0 = planes.data() + std::size_t(y) * rowBytes;
        if (oneChannel) {
            if (wide)
                for (std::size_t x = 0; x < w; ++x) d[x] = std::uint8_t(at8(p0, x));
            else
                std::memcpy(d, p0, rowBytes);
            continue;
        }
        const std::uint8_t* p1 = p0 + planeBytes;
        const std::uint8_t* p2 = p1 + planeBytes;
        for (std::size_t x = 0; x < w; ++x, d += 3) {
            switch (mode) {
                case kModeRgb:
                    d[0] = std::uint8_t(at8(p2, x));
                    d[1] = std::uint8_t(at8(p1, x));
                    d[2] = std::uint8_t(at8(p0, x));
                    break;
                case kModeCmyk: {
                    // The file stores 255 - ink (65535 - ink).
                    const std::uint8_t* p3 = p2 + planeBytes;
                    if (wide)
                        Cmyk16ToBgr(65535 - at16(p0, x), 65535 - at16(p1, x), 65535 - at16(p2, x),
                                    65535 - at16(p3, x), d);
                    else
                        CmykToBgr(255 - at8(p0, x), 255 - at8(p1, x), 255 - at8(p2, x), 255 - at8(p3, x), d);
                    break;
                }
                default:  // L*a*b*: a and b are stored offset by 128
                    LabToBgr(std::uint8_t(at8(p0, x)), std::int8_t(std::uint8_t(at8(p1, x) - 128)),
                             std::int8_t(std::uint8_t(at8(p2, x) - 128)), d);
                    break;
            }
        }
    }
    Changed();
}

}  // namespace vx
