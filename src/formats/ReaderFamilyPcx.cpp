#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/ReaderFamilyPcx.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TPCXGraphic, &TBitmap::StaticClass())

namespace {

inline std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kPaletteBlock = 769;

TPalette GrayPalette(std::size_t n, unsigned step) {
    TPalette p(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = std::uint8_t(i * step);
        p[i] = {v, v, v, 0};
    }
    return p;
}

// The 256-colour block at the end of an 8-bit file, after the header: marker
// 12, then 768 bytes of red, green, blue. Leaves the stream where it was.
bool ReadPaletteBlock(TStream& stream, TPalette& palette) {
    const std::int64_t pos = stream.Position();
    const std::int64_t size = stream.Size();
    bool found = false;
    if (size - std::int64_t(kPaletteBlock) >= pos) {
        stream.SetPosition(size - std::int64_t(kPaletteBlock));
        std::uint8_t block[kPaletteBlock];
        if (stream.Read(block, sizeof block) == sizeof block && block[0] == 12) {
            palette.resize(256);
            for (std::size_t i = 0; i < 256; ++i)
                palette[i] = {block[1 + 3 * i], block[2 + 3 * i], block[3 + 3 * i], 0};
            found = true;
        }
    }
    stream.SetPosition(pos);
    return found;
}

}  // namespace

void TPCXGraphic::LoadFromStream(TStream& stream) {
    Clear();
    std::uint8_t h[kHeaderSize];
    stream.ReadBuffer(h, sizeof h);
    if (h[0] != 10 && h[0] != 205) throw Exception("Not a PCX or SCR file.");

    const unsigned bitsPerPixel = h[3], planes = h[65];
    TPixelFormat pf;
    if (bitsPerPixel == 1 && planes == 1) pf = TPixelFormat::pf1bit;
    else if (bitsPerPixel == 1 && planes == 4) pf = TPixelFormat::pf4bit;
    else if (bitsPerPixel == 8 && planes == 1) pf = TPixelFormat::pf8bit;
    else if (bitsPerPixel == 8 && planes == 3) pf = TPixelFormat::pf24bit;
    else throw Exception("PCX: wrong pixel format");

    const unsigned version = h[1];
    const unsigned paletteType = Le16(h + 68);
    TPalette blockPalette;
    const bool hasBlock = pf == TPixelFormat::pf8bit && ReadPaletteBlock(stream, blockPalette);
    TPalette palette;
    if (pf != TPixelFormat::pf24bit) {
        if (version == 3 && pf != TPixelFormat::pf1bit) {
            palette = SystemPalette16();  // version 3 carries no palette
        } else if (pf == TPixelFormat::pf1bit) {
            palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        } else if (pf == TPixelFormat::pf4bit) {
            if (paletteType == 2) {
                palette = GrayPalette(16, 16);
            } else {
                palette.resize(16);
                for (std::size_t i = 0; i < 16; ++i) palette[i] = {h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i], 0};
            }
        } else if (hasBlock) {
            palette = std::move(blockPalette);
        } else {
            // No palette block: a grayscale file gets the gray ramp, any other
            // stays black.
            palette = paletteType == 2 ? GrayPalette(256, 1) : TPalette(256);
        }
    }

    const int width = int(Le16(h + 8)) - int(Le16(h + 4)) + 1;
    const int height = int(Le16(h + 10)) - int(Le16(h + 6)) + 1;
    const std::size_t lineLength = std::size_t(planes) * Le16(h + 66);

    // Everything after the header, less the palette block of an 8-bit file
    // when it has one (without one, all of it is picture data).
    std::int64_t rest = stream.Remaining();
    if (hasBlock) rest -= std::int64_t(kPaletteBlock);
    CheckPictureBytes(std::size_t(rest));
    std::vector<std::uint8_t> data(static_cast<std::size_t>(rest));
    if (!data.empty()) stream.ReadBuffer(data.data(), data.size());

    SetPixelFormat(pf);
    SetSize(width, height);
    if (!palette.empty()) SetPalette(palette);
    if (Empty()) return;

    // Decoded rows of lineLength bytes each; data that ends early leaves the
    // rest zero.
    const std::size_t total = CheckedMul(std::size_t(height), lineLength);
    CheckPictureBytes(total);
    std::vector<std::uint8_t> lines(total);
    if (h[2] == 1) {
        TPCXRLE().Decode(data, lines);
    } else {
        const std::size_t n = std::min(total, data.size());
        if (n) std::memcpy(lines.data(), data.data(), n);
    }
    data = {};

    const std::size_t w = std::size_t(width);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = lines.data() + std::size_t(y) * lineLength;
        std::uint8_t* d = ScanLine(y);
        switch (pf) {
            case TPixelFormat::pf1bit: {
                const std::size_t need = (w + 7) / 8;
                const std::size_t k = std::min(need, lineLength);
                if (k) std::memcpy(d, s, k);
                std::memset(d + k, 0, need - k);
                break;
            }
            case TPixelFormat::pf4bit: {
                // Four bit planes, one bit of each pixel's index per plane.
                const std::size_t q = lineLength / 4;
                std::memset(d, 0, (w + 1) / 2);
                for (std::size_t x = 0; x < w; ++x) {
                    const std::size_t byte = x / 8;
                    if (byte >= q) break;
                    const unsigned shift = 7 - unsigned(x % 8);
                    unsigned index = 0;
                    for (unsigned p = 0; p < 4; ++p) index |= ((s[p * q + byte] >> shift) & 1u) << p;
                    d[x / 2] |= std::uint8_t(x % 2 ? index : index << 4);
                }
                break;
            }
            case TPixelFormat::pf8bit: {
                const std::size_t k = std::min(w, lineLength);
                if (k) std::memcpy(d, s, k);
                std::memset(d + k, 0, w - k);
                break;
            }
            default: {
                const std::size_t q = lineLength / 3;
                for (std::size_t x = 0; x < w; ++x) {
                    const bool in = x < q;
                    d[3 * x] = in ? s[2 * q + x] : 0;
                    d[3 * x + 1] = in ? s[q + x] : 0;
                    d[3 * x + 2] = in ? s[x] : 0;
                }
                break;
            }
        }
    }
    Changed();
}

}  // namespace vx
