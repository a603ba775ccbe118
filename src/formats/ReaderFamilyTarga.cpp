#include <algorithm>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/ReaderFamilyTarga.h"
#include "formats/TargaCodec.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TTargaGraphic, &TBitmap::StaticClass())

namespace {

const char* const kInvalidImage = "Targa: invalid image";

inline std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

void TTargaGraphic::LoadFromStream(TStream& stream) {
    Clear();
    std::uint8_t raw[TTargaHeader::kSize];
    stream.ReadBuffer(raw, sizeof raw);
    const TTargaHeader hdr = TTargaHeader::Parse(raw);

    std::string id(hdr.IDLength, '\0');
    if (!id.empty()) stream.ReadBuffer(id.data(), id.size());
    imageID_ = std::move(id);

    TPixelFormat pf;
    switch (hdr.PixelDepth) {
        case 8: pf = TPixelFormat::pf8bit; break;
        case 15:
        case 16: pf = TPixelFormat::pf15bit; break;  // x1r5g5b5, the top bit ignored
        case 24: pf = TPixelFormat::pf24bit; break;
        case 32: pf = TPixelFormat::pf32bit; break;
        default: throw Exception(kInvalidImage);
    }
    const std::size_t pixelBytes = std::size_t(TargaPixelBytes(hdr.PixelDepth));

    // The colour map is read whenever the file has one, so that the pixel
    // data is found after it; grey images use a gray ramp instead. Entries
    // past the 256 a bitmap palette holds are dropped.
    const bool grey = hdr.ImageType == 3 || hdr.ImageType == 11;
    TPalette palette;
    if (hdr.ColorMapType == 1) {
        const std::size_t entryBytes = hdr.ColorMapEntrySize == 24 ? 3 : hdr.ColorMapEntrySize == 32 ? 4 : 2;
        std::vector<std::uint8_t> map(std::size_t(hdr.ColorMapLength) * entryBytes);
        if (!map.empty()) stream.ReadBuffer(map.data(), map.size());
        const std::size_t n = std::min<std::size_t>(hdr.ColorMapLength, 256);
        palette.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t* p = map.data() + k * entryBytes;
            if (entryBytes == 2) {
                const unsigned w = Le16(p);
                palette[k] = {std::uint8_t(((w >> 10) & 31) * 8), std::uint8_t(((w >> 5) & 31) * 8),
                              std::uint8_t((w & 31) * 8), 0};
            } else {
                palette[k] = {p[2], p[1], p[0], 0};
            }
        }
    }
    if (grey) {
        palette.resize(256);
        for (std::size_t i = 0; i < 256; ++i) palette[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    }

    SetPixelFormat(pf);
    SetSize(hdr.Width, hdr.Height);
    if (pf == TPixelFormat::pf8bit && !palette.empty()) SetPalette(palette);
    if (Empty()) return;

    const int height = hdr.Height;
    const std::size_t rowSize = CheckedMul(hdr.Width, pixelBytes);
    auto rowOf = [&](int r) { return hdr.TopToBottom() ? r : height - 1 - r; };
    switch (hdr.ImageType) {
        case 1:
        case 2:
        case 3:
            for (int r = 0; r < height; ++r)
                if (stream.Read(ScanLine(rowOf(r)), rowSize) != rowSize) throw Exception(kInvalidImage);
            break;
        case 9:
        case 10:
        case 11: {
            std::vector<std::uint8_t> buffer(2 * rowSize);
            for (int r = 0; r < height; ++r) {
                const std::size_t got = stream.Read(buffer.data(), buffer.size());
                const TDecodeResult res = DecodeTargaRLE(std::span<const std::uint8_t>(buffer.data(), got),
                                                         std::span<std::uint8_t>(ScanLine(rowOf(r)), rowSize),
                                                         hdr.PixelDepth);
                if (got > res.Consumed) stream.Seek(-std::int64_t(got - res.Consumed), TSeekOrigin::soCurrent);
            }
            break;
        }
        default: break;  // no pixel data this reader knows
    }
    Changed();
}

void TTargaGraphic::Assign(const TGraphic* source) {
    TBitmap::Assign(source);
    if (const auto* t = dynamic_cast<const TTargaGraphic*>(source)) imageID_ = t->imageID_;
}

}  // namespace vx
