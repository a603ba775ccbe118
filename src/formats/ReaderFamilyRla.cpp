#include <algorithm>
#include <cstdlib>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/ReaderFamilyRla.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TRLAGraphic, &TBitmap::StaticClass())

namespace {

constexpr std::size_t kHeaderSize = 740;

inline std::int16_t BeI16(const std::uint8_t* p) { return std::int16_t(std::uint16_t((p[0] << 8) | p[1])); }
inline std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

void TRLAGraphic::LoadFromStream(TStream& stream) {
    Clear();
    const std::int64_t base = stream.Position();
    std::uint8_t h[kHeaderSize];
    stream.ReadBuffer(h, sizeof h);
    const int left = BeI16(h + 8), right = BeI16(h + 10), bottom = BeI16(h + 12), top = BeI16(h + 14);
    const int channels = BeI16(h + 20), matte = BeI16(h + 22);
    if (channels != 3 && channels != 4) throw Exception("RLA: image must be RGB(A).");

    const bool withMatte = matte != 0;
    const int width = right - left + 1;
    const int height = std::abs(bottom - top) + 1;
    // The active window counts rows upwards when bottom < top, so the first
    // row of the file is then the bottom row of the picture.
    const bool bottomUp = bottom < top;

    SetPixelFormat(withMatte ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    SetSize(width, height);
    if (Empty()) return;

    const std::size_t tableBytes = CheckedMul(std::size_t(height), 4);
    if (std::uint64_t(stream.Remaining()) < tableBytes) throw EReadError();
    std::vector<std::uint8_t> table(tableBytes);
    stream.ReadBuffer(table.data(), table.size());

    const std::size_t w = std::size_t(width);
    const unsigned planesUsed = withMatte ? 4 : 3;
    const std::size_t pixelBytes = withMatte ? 4 : 3;
    std::vector<std::uint8_t> planes(planesUsed * w);
    std::vector<std::uint8_t> packed(0xFFFF);
    TRLADecoder decoder;
    const std::int64_t size = stream.Size();

    for (int r = 0; r < height; ++r) {
        std::fill(planes.begin(), planes.end(), std::uint8_t(0));
        const std::uint64_t offset = std::uint64_t(base) + Be32(table.data() + 4 * std::size_t(r));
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
        const std::uint8_t* alpha = blue + w;
        std::uint8_t* d = ScanLine(bottomUp ? height - 1 - r : r);
        for (std::size_t x = 0; x < w; ++x) {
            d[pixelBytes * x] = blue[x];
            d[pixelBytes * x + 1] = green[x];
            d[pixelBytes * x + 2] = red[x];
            if (withMatte) d[4 * x + 3] = alpha[x];
        }
    }
    Changed();
}

}  // namespace vx
