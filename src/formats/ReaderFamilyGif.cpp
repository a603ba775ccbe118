#include <cctype>
#include <cstring>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/ReaderFamilyGif.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TGIFGraphic, &TBitmap::StaticClass())

namespace {

inline std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// A colour table of 2 shl (flags and 7) entries of red, green, blue.
TPalette ReadColourTable(TStream& stream, std::uint8_t flags) {
    const std::size_t n = std::size_t(2) << (flags & 7);
    std::vector<std::uint8_t> rgb(3 * n);
    stream.ReadBuffer(rgb.data(), rgb.size());
    TPalette p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
    return p;
}

}  // namespace

void TGIFGraphic::LoadFromStream(TStream& stream) {
    Clear();
    SetPixelFormat(TPixelFormat::pf8bit);

    std::uint8_t signature[6];
    stream.ReadBuffer(signature, sizeof signature);
    if (std::toupper(signature[0]) != 'G' || std::toupper(signature[1]) != 'I' || std::toupper(signature[2]) != 'F')
        throw Exception("Not a valid GIF file.");

    std::uint8_t screen[7];
    stream.ReadBuffer(screen, sizeof screen);
    const int screenWidth = Le16(screen), screenHeight = Le16(screen + 2);
    TPalette palette = Palette();
    if (screen[4] & 0x80) palette = ReadColourTable(stream, screen[4]);

    // Look for the first image. An extension is skipped up to and including
    // the next zero byte; any other byte before an image or the trailer is
    // ignored.
    for (;;) {
        const std::uint8_t b = stream.ReadU8();
        if (b == '!') {
            while (stream.ReadU8() != 0) {
            }
        } else if (b == ',') {
            break;
        } else if (b == ';') {
            SetPalette(palette);
            return;  // no image: the picture stays empty
        }
    }

    std::uint8_t desc[9];
    stream.ReadBuffer(desc, sizeof desc);
    int width = Le16(desc + 4), height = Le16(desc + 6);
    if (width == 0) width = screenWidth;
    if (height == 0) height = screenHeight;
    const bool interlaced = (desc[8] & 0x40) != 0;
    if (desc[8] & 0x80) palette = ReadColourTable(stream, desc[8]);

    const std::uint8_t minCodeSize = stream.ReadU8();
    // The image data sub-blocks, up to the zero length or the end of the stream.
    std::vector<std::uint8_t> data;
    for (;;) {
        std::uint8_t len = 0;
        if (stream.Read(&len, 1) == 0 || len == 0) break;
        const std::size_t old = data.size();
        CheckPictureBytes(old + len);
        data.resize(old + len);
        const std::size_t got = stream.Read(data.data() + old, len);
        data.resize(old + got);
        if (got < len) break;
    }

    const std::size_t pixels = CheckedMul(std::size_t(width), std::size_t(height));
    CheckPictureBytes(pixels);
    std::vector<std::uint8_t> indices(pixels);
    TGIFLZW lzw;
    lzw.InitialCodeSize = minCodeSize;
    lzw.Decode(data, indices);

    SetSize(width, height);
    SetPalette(palette);
    auto copyRow = [&](int row, std::size_t src) {
        std::memcpy(ScanLine(row), indices.data() + src * std::size_t(width), std::size_t(width));
    };
    if (Empty()) {
        // nothing to copy
    } else if (interlaced) {
        static const int start[4] = {0, 4, 2, 1};
        static const int step[4] = {8, 8, 4, 2};
        std::size_t src = 0;
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < height; y += step[pass]) copyRow(y, src++);
    } else {
        for (int y = 0; y < height; ++y) copyRow(y, std::size_t(y));
    }
    Changed();
}

}  // namespace vx
