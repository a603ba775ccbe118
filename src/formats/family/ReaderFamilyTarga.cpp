#include "formats/family/ReaderFamilyTarga.h"

#include <algorithm>
#include <vector>

#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TTargaGraphic, &TBitmap::StaticClass())

namespace {

const char* const kInvalidImage = "Targa: invalid image";

// The palette of an 8-bit picture: the gray ramp for grey image types,
// otherwise the colour map, whose entry k is the colour of pixel value first
// index + k (TGA 2.0, field 4.1). Entries past the 256 a bitmap palette holds
// are dropped, values below the first index are black. The map is read
// whenever the file has one, so that the pixel data is found after it.
TPalette ReadFamilyPalette(TStream& stream, const TTargaHeader& h, const TTargaGraphicLayout& layout) {
    TPalette palette;
    if (layout.MapEntryBytes) {
        const std::vector<std::uint8_t> map = stream.ReadBytes(layout.MapBytes);
        if (h.ColorMapLength) {
            const std::size_t first = h.ColorMapFirstIndex;
            palette.resize(std::min<std::size_t>(first + h.ColorMapLength, 256));
            for (std::size_t v = first; v < palette.size(); ++v) {
                const std::uint8_t* p = map.data() + (v - first) * layout.MapEntryBytes;
                if (layout.MapEntryBytes == 2) {
                    const unsigned w = unsigned(p[0] | (p[1] << 8));
                    palette[v] = {std::uint8_t(((w >> 10) & 31) * 8), std::uint8_t(((w >> 5) & 31) * 8),
                                  std::uint8_t((w & 31) * 8), 0};
                } else {
                    palette[v] = {p[2], p[1], p[0], 0};  // a fourth (alpha) byte is dropped
                }
            }
        }
    }
    if (layout.Grey) {
        palette.resize(256);
        for (std::size_t i = 0; i < 256; ++i) palette[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    }
    return palette;
}

}  // namespace

TTargaGraphicLayout CheckTargaGraphicHeader(const TTargaHeader& h) {
    TTargaGraphicLayout l;
    switch (h.PixelDepth) {
        case 8: l.Format = TPixelFormat::pf8bit; break;
        case 15:
        case 16: l.Format = TPixelFormat::pf15bit; break;
        case 24: l.Format = TPixelFormat::pf24bit; break;
        case 32: l.Format = TPixelFormat::pf32bit; break;
        default: throw Exception("Targa: unsupported pixel depth " + std::to_string(h.PixelDepth));
    }
    l.PixelBytes = std::size_t(TargaPixelBytes(h.PixelDepth));
    l.RowBytes = CheckedMul(h.Width, l.PixelBytes);
    l.Grey = h.ImageType == 3 || h.ImageType == 11;
    if (h.ColorMapType == 1) {
        l.MapEntryBytes = h.ColorMapEntrySize == 24 ? 3 : h.ColorMapEntrySize == 32 ? 4 : 2;
        l.MapBytes = CheckedMul(h.ColorMapLength, l.MapEntryBytes);
    }
    l.Uncompressed = h.ImageType >= 1 && h.ImageType <= 3;
    l.RunLength = TargaRunLength(h.ImageType);
    l.Alpha = l.Format == TPixelFormat::pf32bit;
    CheckPictureBytes(CheckedMul(AlignedRowBytes(h.Width, BitsPerPixel(l.Format)), h.Height));
    return l;
}

void TTargaGraphic::DecodeTargaGraphic(TStream& stream, const TTargaHeader& h, const TTargaGraphicLayout& layout,
                                       const TPalette& palette) {
    // The palette goes in before the size: the new pixels are then the
    // palette's nearest colour to white, as in any newly sized bitmap.
    SetPixelFormat(layout.Format);
    if (layout.Format == TPixelFormat::pf8bit) SetPalette(palette.empty() ? DefaultPalette(layout.Format) : palette);
    SetSize(h.Width, h.Height);
    if (layout.Alpha) SetAlphaFormat(TAlphaFormat::afDefined);
    if (Empty() || !(layout.Uncompressed || layout.RunLength)) return;

    // File row r is bitmap row r for top-to-bottom files, height - 1 - r
    // otherwise; the file's pixels are the bitmap's, so rows are read in place.
    const int height = h.Height;
    TTargaPixelReader reader(stream, h.PixelDepth, layout.RunLength, layout.RowBytes, std::size_t(height));
    for (int r = 0; r < height; ++r) {
        const std::size_t got = reader.ReadRow(ScanLine(h.TopToBottom() ? r : height - 1 - r));
        if (got < layout.RowBytes) {
            if (layout.Uncompressed) throw Exception(kInvalidImage);
            break;  // run-length data that ends early: the rest stays white
        }
    }
    reader.Finish();
}

void TTargaGraphic::LoadFromStream(TStream& stream) {
    Clear();
    const TTargaHeader h = ReadTargaHeader(stream);
    const TTargaGraphicLayout layout = CheckTargaGraphicHeader(h);
    const std::vector<std::uint8_t> id = stream.ReadBytes(h.IDLength);
    imageID_.assign(id.begin(), id.end());
    const TPalette palette = ReadFamilyPalette(stream, h, layout);
    DecodeTargaGraphic(stream, h, layout, palette);
    Changed();
}

bool TTargaGraphic::ReadInfo(TStream& stream, TPictureInfo& info) {
    const TTargaHeader h = ReadTargaHeader(stream);
    const TTargaGraphicLayout layout = CheckTargaGraphicHeader(h);
    info.Width = h.Width;
    info.Height = h.Height;
    info.BitsPerPixel = int(BitsPerPixel(layout.Format));
    info.HasAlpha = layout.Alpha;
    return true;
}

void TTargaGraphic::Assign(const TGraphic* source) {
    TBitmap::Assign(source);
    if (const auto* t = dynamic_cast<const TTargaGraphic*>(source)) imageID_ = t->imageID_;
}

}  // namespace vx
