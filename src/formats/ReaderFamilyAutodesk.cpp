#include "formats/ReaderFamilyAutodesk.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TAutodeskGraphic, &TBitmap::StaticClass())

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::uint16_t kMagic = 0x9119;

inline std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

void TAutodeskGraphic::LoadFromStream(TStream& stream) {
    Clear();
    std::uint8_t h[kHeaderSize];
    stream.ReadBuffer(h, 2);
    if (Le16(h) != kMagic) throw Exception("Cannot load image. Only old style Autodesk images are supported.");
    stream.ReadBuffer(h + 2, kHeaderSize - 2);
    const int width = Le16(h + 2), height = Le16(h + 4);

    // 256 entries of red, green, blue in 0..63 (VGA DAC values), scaled by 4.
    std::uint8_t rgb[768];
    stream.ReadBuffer(rgb, sizeof rgb);
    TPalette palette(256);
    for (std::size_t i = 0; i < 256; ++i)
        palette[i] = {std::uint8_t(rgb[3 * i] * 4), std::uint8_t(rgb[3 * i + 1] * 4), std::uint8_t(rgb[3 * i + 2] * 4), 0};

    // The pixels must all be there; a shorter file fails before the picture
    // is allocated.
    const std::size_t w = std::size_t(width);
    if (std::uint64_t(stream.Remaining()) < std::uint64_t(CheckedMul(w, std::size_t(height)))) throw EReadError();

    SetPixelFormat(TPixelFormat::pf8bit);
    SetSize(width, height);
    SetPalette(palette);
    if (Empty()) return;
    for (int y = 0; y < height; ++y) stream.ReadBuffer(ScanLine(y), w);
    Changed();
}

}  // namespace vx
