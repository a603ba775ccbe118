#include "formats/family/ReaderFamilySgi.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/family/ReaderFamily.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TSGIGraphic, &TBitmap::StaticClass())

namespace {

const char* const kNotSgi = "Not a valid sgi, bw or rgb(a) image.";

constexpr std::size_t kHeaderSize = 512;
constexpr std::uint16_t kMagic = 474;

// Reads up to count bytes at the absolute position pos of a stream of size
// bytes into buf; returns how many were there. Rows take what the file
// holds: positions past the end give nothing.
std::size_t ReadAt(TStream& stream, std::int64_t size, std::uint64_t pos, std::uint8_t* buf, std::size_t count) {
    if (pos >= std::uint64_t(size)) return 0;
    count = std::size_t(std::min<std::uint64_t>(count, std::uint64_t(size) - pos));
    stream.SetPosition(std::int64_t(pos));
    return count ? stream.Read(buf, count) : 0;
}

}  // namespace

TSgiHeader ReadSgiHeader(TStream& stream) {
    TSgiHeader h;
    h.Magic = stream.ReadU16BE();
    h.Storage = stream.ReadU8();
    h.BytesPerSample = stream.ReadU8();
    h.Dimension = stream.ReadU16BE();
    h.Width = stream.ReadU16BE();
    h.Height = stream.ReadU16BE();
    h.Channels = stream.ReadU16BE();
    stream.Skip(kHeaderSize - 12);  // sample range, name, colour map: not used
    h.Remaining = std::uint64_t(stream.Remaining());
    return h;
}

TSgiLayout CheckSgiHeader(const TSgiHeader& h) {
    if (h.Magic != kMagic) throw Exception(kNotSgi);
    // SGI images have 1- or 2-byte samples; any other size has no layout.
    if (h.BytesPerSample != 1 && h.BytesPerSample != 2) throw Exception(kNotSgi);
    TSgiLayout lay;
    lay.Rle = h.Storage == 1;
    lay.SampleSize = h.BytesPerSample;
    if (lay.Rle) {
        // The row start and row length tables, each of height x channel count
        // entries (at least one channel's worth: a count of 0 stands for the
        // single channel of a gray picture).
        lay.TableEntries = CheckedMul(h.Height, std::max<unsigned>(h.Channels, 1));
        const std::size_t tables = CheckedMul(CheckedMul(lay.TableEntries, 4), 2);
        if (h.Remaining < tables) throw EReadError();
        CheckPictureBytes(tables);
    }
    lay.Channels = h.Channels == 3 ? 3 : h.Channels == 4 ? 4 : 1;
    lay.Format = lay.Channels == 3 ? TPixelFormat::pf24bit : lay.Channels == 4 ? TPixelFormat::pf32bit : TPixelFormat::pf8bit;
    lay.Alpha = lay.Channels == 4;
    CheckPictureBytes(CheckedMul(AlignedRowBytes(h.Width, BitsPerPixel(lay.Format)), h.Height));
    return lay;
}

namespace {

void DecodeSgi(TStream& stream, std::int64_t base, const TSgiHeader& h, const TSgiLayout& lay, TBitmap& bitmap) {
    std::vector<std::uint32_t> starts, lengths;
    if (lay.Rle) {
        const std::vector<std::uint8_t> raw = stream.ReadBytes(CheckedMul(lay.TableEntries, 8));
        ByteReader tables(raw);
        starts.resize(lay.TableEntries);
        lengths.resize(lay.TableEntries);
        for (std::uint32_t& s : starts) s = tables.ReadU32BE();
        for (std::uint32_t& l : lengths) l = tables.ReadU32BE();
    }

    const int width = h.Width, height = h.Height;
    bitmap.SetPixelFormat(lay.Format);
    bitmap.SetSize(width, height);
    if (lay.Channels == 1) bitmap.SetPalette(GrayRampPalette());
    if (lay.Alpha) bitmap.SetAlphaFormat(TAlphaFormat::afDefined);
    if (bitmap.Empty()) return;

    const unsigned used = lay.Channels;
    const std::size_t sampleSize = lay.SampleSize;
    const std::size_t w = std::size_t(width);
    // One byte per pixel per channel, after decoding or sample reduction.
    std::vector<std::uint8_t> planes(used * w);
    // Raw bytes of one channel row. A run-length row never needs more than
    // two samples per pixel plus one control run of input to fill the row
    // (every control but the terminating zero yields at least one sample),
    // so a longer declared length only adds bytes the decoder would drop.
    const std::size_t rawCap = CheckedMul(CheckedAdd(CheckedMul(w, 2), 256), sampleSize);
    std::vector<std::uint8_t> raw(lay.Rle ? rawCap : w * sampleSize);
    TSGIRLE decoder;
    decoder.SampleSize = int(sampleSize);
    const std::int64_t size = stream.Size();

    for (int r = 0; r < height; ++r) {
        std::fill(planes.begin(), planes.end(), std::uint8_t(0));
        for (unsigned k = 0; k < used; ++k) {
            std::uint8_t* plane = planes.data() + k * w;
            if (lay.Rle) {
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
        // Rows are stored bottom-up.
        std::uint8_t* d = bitmap.ScanLine(height - 1 - r);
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
}

}  // namespace

void TSGIGraphic::LoadFromStream(TStream& stream) {
    Clear();
    const std::int64_t base = stream.Position();
    const TSgiHeader header = ReadSgiHeader(stream);
    const TSgiLayout layout = CheckSgiHeader(header);
    DecodeSgi(stream, base, header, layout, *this);
    Changed();
}

bool TSGIGraphic::ReadInfo(TStream& stream, TPictureInfo& info) {
    const TSgiHeader header = ReadSgiHeader(stream);
    const TSgiLayout layout = CheckSgiHeader(header);
    FillPictureInfo(info, header.Width, header.Height, layout.Format, layout.Alpha);
    return true;
}

}  // namespace vx
