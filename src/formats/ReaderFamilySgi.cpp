#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/ReaderFamily.h"
#include "formats/ReaderFamilySgi.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TSGIGraphic, &TBitmap::StaticClass())

namespace {

const char* const kNotSgi = "Not a valid sgi, bw or rgb(a) image.";

constexpr std::size_t kHeaderSize = 512;
constexpr std::uint16_t kMagic = 474;

inline std::uint16_t Be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Reads up to count bytes at the absolute position pos of a stream of size
// bytes into buf; returns how many were there. Positions past the end give
// nothing.
std::size_t ReadAt(TStream& stream, std::int64_t size, std::uint64_t pos, std::uint8_t* buf, std::size_t count) {
    if (pos >= std::uint64_t(size)) return 0;
    count = std::size_t(std::min<std::uint64_t>(count, std::uint64_t(size) - pos));
    stream.SetPosition(std::int64_t(pos));
    return count ? stream.Read(buf, count) : 0;
}

}  // namespace

void TSGIGraphic::LoadFromStream(TStream& stream) {
    Clear();
    const std::int64_t base = stream.Position();
    std::uint8_t h[kHeaderSize];
    stream.ReadBuffer(h, sizeof h);
    if (Be16(h) != kMagic) throw Exception(kNotSgi);
    const bool rle = h[2] == 1;
    const unsigned bpc = h[3];
    // SGI images have 1- or 2-byte samples; any other size has no layout.
    if (bpc != 1 && bpc != 2) throw Exception(kNotSgi);
    const std::size_t sampleSize = bpc;
    const int width = Be16(h + 6), height = Be16(h + 8);
    const unsigned channels = Be16(h + 10);

    // Run-length files: the row start and row length tables, each of height x
    // channel count entries (at least one channel's worth: a count of 0 stands
    // for the single channel of a gray picture).
    std::vector<std::uint32_t> starts, lengths;
    if (rle) {
        const std::size_t entries = CheckedMul(std::size_t(height), std::max(channels, 1u));
        const std::size_t tableBytes = CheckedMul(entries, 4);
        if (std::uint64_t(stream.Remaining()) < std::uint64_t(CheckedMul(tableBytes, 2))) throw EReadError();
        CheckPictureBytes(CheckedMul(tableBytes, 2));
        std::vector<std::uint8_t> raw(CheckedMul(tableBytes, 2));
        stream.ReadBuffer(raw.data(), raw.size());
        starts.resize(entries);
        lengths.resize(entries);
        for (std::size_t i = 0; i < entries; ++i) {
            starts[i] = Be32(raw.data() + 4 * i);
            lengths[i] = Be32(raw.data() + tableBytes + 4 * i);
        }
    }

    const unsigned used = channels == 3 ? 3 : channels == 4 ? 4 : 1;
    SetPixelFormat(used == 3 ? TPixelFormat::pf24bit : used == 4 ? TPixelFormat::pf32bit : TPixelFormat::pf8bit);
    SetSize(width, height);
    if (used == 1) SetPalette(GrayRampPalette());
    if (Empty()) return;

    const std::size_t w = std::size_t(width);
    // One byte per pixel per channel, after decoding or sample reduction.
    std::vector<std::uint8_t> planes(used * w);
    // Raw bytes of one channel row. A run-length row never needs more than
    // two samples per pixel plus one control run of input to fill the row
    // (every control but the terminating zero yields at least one sample),
    // so a longer declared length only adds bytes the decoder would drop.
    const std::size_t rawCap = CheckedMul(CheckedAdd(CheckedMul(w, 2), 256), sampleSize);
    std::vector<std::uint8_t> raw(rle ? rawCap : w * sampleSize);
    TSGIRLE decoder;
    decoder.SampleSize = int(sampleSize);
    const std::int64_t size = stream.Size();

    for (int r = 0; r < height; ++r) {
        std::fill(planes.begin(), planes.end(), std::uint8_t(0));
        for (unsigned k = 0; k < used; ++k) {
            std::uint8_t* plane = planes.data() + k * w;
            if (rle) {
                const std::size_t idx = std::size_t(r) + std::size_t(k) * std::size_t(height);
                const std::uint64_t want = std::uint64_t(lengths[idx]) * sampleSize;
                const std::size_t got = ReadAt(stream, size, std::uint64_t(base) + starts[idx], raw.data(),
                                               std::size_t(std::min<std::uint64_t>(want, raw.size())));
                decoder.Decode(std::span<const std::uint8_t>(raw.data(), got), std::span<std::uint8_t>(plane, w));
            } else {
                const std::uint64_t offset = std::uint64_t(base) + kHeaderSize +
                                             (std::uint64_t(k) * std::uint64_t(height) + std::uint64_t(r)) *
                                                 std::uint64_t(w * sampleSize);
                const std::size_t got = ReadAt(stream, size, offset, raw.data(), raw.size());
                // With 2-byte samples the most significant (first) byte is kept.
                for (std::size_t x = 0; x < got / sampleSize; ++x) plane[x] = raw[x * sampleSize];
            }
        }
        std::uint8_t* d = ScanLine(height - 1 - r);
        if (used == 1) {
            std::memcpy(d, planes.data(), w);
        } else {
            const std::uint8_t* red = planes.data();
            const std::uint8_t* green = red + w;
            const std::uint8_t* blue = green + w;
            for (std::size_t x = 0; x < w; ++x) {
                d[used * x] = blue[x];
                d[used * x + 1] = green[x];
                d[used * x + 2] = red[x];
                if (used == 4) d[4 * x + 3] = blue[w + x];
            }
        }
    }
    Changed();
}

}  // namespace vx
