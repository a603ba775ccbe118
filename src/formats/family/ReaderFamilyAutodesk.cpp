#include "formats/family/ReaderFamilyAutodesk.h"

#include "formats/family/ReaderFamily.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TAutodeskGraphic, &TBitmap::StaticClass())

namespace {

constexpr std::uint16_t kMagic = 0x9119;
constexpr std::size_t kHeaderRest = 22;  // depth, compression, size, reserved: not used

}  // namespace

TAutodeskHeader ReadAutodeskHeader(TStream& stream) {
    TAutodeskHeader h;
    h.Magic = stream.ReadU16LE();
    if (h.Magic != kMagic) return h;  // a newer format: its header has another layout
    h.Width = stream.ReadU16LE();
    h.Height = stream.ReadU16LE();
    h.X = stream.ReadU16LE();
    h.Y = stream.ReadU16LE();
    stream.Skip(kHeaderRest);
    h.Palette = stream.ReadBytes(768);
    h.Remaining = std::uint64_t(stream.Remaining());
    return h;
}

TAutodeskLayout CheckAutodeskHeader(const TAutodeskHeader& h) {
    if (h.Magic != kMagic) throw Exception("Cannot load image. Only old style Autodesk images are supported.");
    TAutodeskLayout lay;
    lay.Width = h.Width;
    lay.Height = h.Height;
    // VGA DAC values 0..63, scaled by 4.
    lay.Palette.resize(256);
    for (std::size_t i = 0; i < 256 && 3 * i + 2 < h.Palette.size(); ++i)
        lay.Palette[i] = {std::uint8_t(h.Palette[3 * i] * 4), std::uint8_t(h.Palette[3 * i + 1] * 4),
                          std::uint8_t(h.Palette[3 * i + 2] * 4), 0};
    // The pixels must all be there; a shorter file fails before the picture
    // is allocated.
    if (h.Remaining < CheckedMul(h.Width, h.Height)) throw EReadError();
    CheckPictureBytes(CheckedMul(AlignedRowBytes(h.Width, 8), h.Height));
    return lay;
}

void TAutodeskGraphic::LoadFromStream(TStream& stream) {
    Clear();
    const TAutodeskLayout layout = CheckAutodeskHeader(ReadAutodeskHeader(stream));
    SetPixelFormat(TPixelFormat::pf8bit);
    SetSize(layout.Width, layout.Height);
    SetPalette(layout.Palette);
    // Rows top to bottom, one byte per pixel.
    for (int y = 0; y < layout.Height && layout.Width > 0; ++y) stream.ReadBuffer(ScanLine(y), std::size_t(layout.Width));
    Changed();
}

bool TAutodeskGraphic::ReadInfo(TStream& stream, TPictureInfo& info) {
    const TAutodeskLayout layout = CheckAutodeskHeader(ReadAutodeskHeader(stream));
    FillPictureInfo(info, layout.Width, layout.Height, TPixelFormat::pf8bit, false);
    return true;
}

}  // namespace vx
