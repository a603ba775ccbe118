#include "formats/family/ReaderFamilyRla.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/family/ReaderFamily.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TRLAGraphic, &TBitmap::StaticClass())

namespace {

constexpr std::size_t kHeaderSize = 740;
constexpr std::size_t kFieldsRead = 24;

}  // namespace

TRlaHeader ReadRlaHeader(TStream& stream) {
    TRlaHeader h;
    h.WindowLeft = stream.ReadI16BE();
    h.WindowRight = stream.ReadI16BE();
    h.WindowBottom = stream.ReadI16BE();
    h.WindowTop = stream.ReadI16BE();
    h.ActiveLeft = stream.ReadI16BE();
    h.ActiveRight = stream.ReadI16BE();
    h.ActiveBottom = stream.ReadI16BE();
    h.ActiveTop = stream.ReadI16BE();
    h.Frame = stream.ReadI16BE();
    h.StorageType = stream.ReadI16BE();
    h.Channels = stream.ReadI16BE();
    h.Matte = stream.ReadI16BE();
    stream.Skip(kHeaderSize - kFieldsRead);  // the rest of the header is not used
    h.Remaining = std::uint64_t(stream.Remaining());
    return h;
}

TRlaLayout CheckRlaHeader(const TRlaHeader& h) {
    if (h.Channels != 3 && h.Channels != 4) throw Exception("RLA: image must be RGB(A).");
    TRlaLayout lay;
    lay.Matte = h.Matte != 0;
    lay.Format = lay.Matte ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    lay.Width = int(h.ActiveRight) - int(h.ActiveLeft) + 1;
    lay.Height = std::abs(int(h.ActiveBottom) - int(h.ActiveTop)) + 1;
    // The active window counts rows upwards when bottom < top, so the first
    // row of the file is then the bottom row of the picture.
    lay.BottomUp = h.ActiveBottom < h.ActiveTop;
    if (lay.Width < 0) throw EInvalidGraphicOperation(msg::InvalidBitmap);
    CheckPictureBytes(CheckedMul(AlignedRowBytes(std::size_t(lay.Width), BitsPerPixel(lay.Format)), std::size_t(lay.Height)));
    if (lay.Width != 0 && h.Remaining < CheckedMul(std::size_t(lay.Height), 4)) throw EReadError();
    return lay;
}

namespace {

void DecodeRla(TStream& stream, std::int64_t base, const TRlaLayout& lay, TBitmap& bitmap) {
    bitmap.SetPixelFormat(lay.Format);
    bitmap.SetSize(lay.Width, lay.Height);
    if (bitmap.Empty()) return;

    // One offset per row, from the start of the file.
    const std::vector<std::uint8_t> table = stream.ReadBytes(CheckedMul(std::size_t(lay.Height), 4));
    ByteReader offsets(table);

    const std::size_t w = std::size_t(lay.Width);
    const unsigned planesUsed = lay.Matte ? 4 : 3;
    const std::size_t pixelBytes = lay.Matte ? 4 : 3;
    std::vector<std::uint8_t> planes(planesUsed * w);
    std::vector<std::uint8_t> packed(0xFFFF);
    TRLADecoder decoder;
    const std::int64_t size = stream.Size();

    for (int r = 0; r < lay.Height; ++r) {
        std::fill(planes.begin(), planes.end(), std::uint8_t(0));
        const std::uint64_t offset = std::uint64_t(base) + offsets.ReadU32BE();
        // A row takes what the file holds: a channel cut short keeps the
        // bytes that are there, the channels after it stay zero.
        if (offset < std::uint64_t(size)) {
            stream.SetPosition(std::int64_t(offset));
            for (unsigned k = 0; k < planesUsed; ++k) {
                std::uint8_t len[2];
                if (stream.Read(len, 2) != 2) break;
                const std::size_t want = std::size_t((len[0] << 8) | len[1]);
                const std::size_t got = want ? stream.Read(packed.data(), want) : 0;
                decoder.Decode(std::span<const std::uint8_t>(packed.data(), got),
                               std::span<std::uint8_t>(planes.data() + k * w, w));
                if (got < want) break;
            }
        }
        const std::uint8_t* red = planes.data();
        const std::uint8_t* green = red + w;
        const std::uint8_t* blue = green + w;
        const std::uint8_t* matte = blue + w;
        std::uint8_t* d = bitmap.ScanLine(lay.BottomUp ? lay.Height - 1 - r : r);
        for (std::size_t x = 0; x < w; ++x) {
            d[pixelBytes * x] = blue[x];
            d[pixelBytes * x + 1] = green[x];
            d[pixelBytes * x + 2] = red[x];
            if (lay.Matte) d[4 * x + 3] = matte[x];
        }
    }
}

}  // namespace

void TRLAGraphic::LoadFromStream(TStream& stream) {
    Clear();
    const std::int64_t base = stream.Position();
    const TRlaHeader header = ReadRlaHeader(stream);
    const TRlaLayout layout = CheckRlaHeader(header);
    DecodeRla(stream, base, layout, *this);
    Changed();
}

bool TRLAGraphic::ReadInfo(TStream& stream, TPictureInfo& info) {
    const TRlaLayout layout = CheckRlaHeader(ReadRlaHeader(stream));
    FillPictureInfo(info, layout.Width, layout.Height, layout.Format, false);
    return true;
}

}  // namespace vx
