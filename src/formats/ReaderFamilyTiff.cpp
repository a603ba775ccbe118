#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/ReaderFamily.h"
#include "formats/ReaderFamilyTiff.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TTIFFGraphic, &TBitmap::StaticClass())

// ---------------------------------------------------------------------------
// Colour conversions (also used by the PSD reader)

namespace {

inline std::uint8_t Clamp255(long v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Nearest integer, ties to even, clamped.
inline std::uint8_t Round255(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return std::uint8_t(std::nearbyint(v));
}

}  // namespace

void CmykToBgr(unsigned c, unsigned m, unsigned y, unsigned k, std::uint8_t* bgr) {
    // 255 - ink - black + ink * black / 255, the quotient rounded half away
    // from zero (it never falls on a half: 255 is odd).
    auto channel = [k](unsigned ink) {
        const long q = long((2 * ink * k + 255) / 510);
        return Clamp255(255 - long(ink) - long(k) + q);
    };
    bgr[0] = channel(y);
    bgr[1] = channel(m);
    bgr[2] = channel(c);
}

void Cmyk16ToBgr(unsigned c, unsigned m, unsigned y, unsigned k, std::uint8_t* bgr) {
    auto channel = [k](unsigned ink) {
        const long sum = long(ink) + long(k) - long((std::uint64_t(ink) * k) / 65535);
        return Clamp255(255 - (sum >> 8));
    };
    bgr[0] = channel(y);
    bgr[1] = channel(m);
    bgr[2] = channel(c);
}

void LabToBgr(std::uint8_t lByte, std::int8_t a, std::int8_t b, std::uint8_t* bgr) {
    const double L = lByte / 2.55;
    double X, Y, Z;
    if (L < 7.9996) {
        Y = L / 903.3;
        X = Y + a / 3893.5;
        Z = Y - b / 1557.4;
    } else {
        const double f = (L + 16) / 116;
        const double fx = f + a / 500.0, fz = f - b / 200.0;
        X = fx * fx * fx;
        Y = f * f * f;
        Z = fz * fz * fz;
    }
    bgr[2] = Round255(255 * (2.998 * X - 1.458 * Y - 0.541 * Z));
    bgr[1] = Round255(255 * (-0.952 * X + 1.893 * Y + 0.059 * Z));
    bgr[0] = Round255(255 * (0.099 * X - 0.198 * Y + 1.099 * Z));
}

// ---------------------------------------------------------------------------
// TIFF

namespace {

const char* const kInvalidTiff = "Invalid TIFF file.";
const char* const kUnknownCompression = "TIFF: Unknown compression scheme";
const char* const kUnsupportedSamples = "TIFF: Unsupported sample format";

enum : std::uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfig = 284,
    kPredictor = 317,
    kColorMap = 320,
    kExtraSamples = 338,
    kSampleFormat = 339,
    kYCbCrSubSampling = 530,
};

enum : std::uint16_t { kByte = 1, kShort = 3, kLong = 4, kSShort = 8, kSLong = 9 };

unsigned TypeSize(std::uint16_t type) {
    switch (type) {
        case kByte: return 1;
        case kShort:
        case kSShort: return 2;
        case kLong:
        case kSLong: return 4;
        default: return 0;  // not converted
    }
}

struct TIfdEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::uint8_t Field[4] = {};  // value or offset, in file byte order
};

// The first image file directory and the values of its entries. Offsets are
// taken from the base, the stream position where the TIFF data starts.
class TTiffDirectory {
public:
    TTiffDirectory(TStream& stream, std::int64_t base, bool bigEndian)
        : stream_(stream), base_(base), size_(stream.Size()), bigEndian_(bigEndian) {}

    std::uint16_t U16(const std::uint8_t* p) const {
        return bigEndian_ ? std::uint16_t((p[0] << 8) | p[1]) : std::uint16_t(p[0] | (p[1] << 8));
    }
    std::uint32_t U32(const std::uint8_t* p) const {
        return bigEndian_ ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]
                          : std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                                (std::uint32_t(p[3]) << 24);
    }

    // Positions the stream at base + offset, making sure count bytes follow.
    void SeekData(std::uint64_t offset, std::uint64_t count) {
        const std::uint64_t at = std::uint64_t(base_) + offset;
        if (at > std::uint64_t(size_) || count > std::uint64_t(size_) - at) throw EReadError();
        stream_.SetPosition(std::int64_t(at));
    }

    void Read(std::uint32_t offset) {
        SeekData(offset, 2);
        std::uint8_t n[2];
        stream_.ReadBuffer(n, 2);
        const std::size_t count = U16(n);
        std::vector<std::uint8_t> raw(count * 12);
        stream_.ReadBuffer(raw.data(), raw.size());
        entries_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = raw.data() + 12 * i;
            TIfdEntry& e = entries_[i];
            e.Tag = U16(p);
            e.Type = U16(p + 2);
            e.Count = U32(p + 4);
            std::memcpy(e.Field, p + 8, 4);
        }
    }

    // Bisection over the entries, which TIFF requires sorted by tag.
    const TIfdEntry* Find(std::uint16_t tag) const {
        std::size_t lo = 0, hi = entries_.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (entries_[mid].Tag == tag) return &entries_[mid];
            if (entries_[mid].Tag < tag) lo = mid + 1;
            else hi = mid;
        }
        return nullptr;
    }

    std::uint32_t FieldValue(const TIfdEntry& e) const { return U32(e.Field); }

    // The value of a single-valued entry; the value-or-offset field otherwise.
    std::uint32_t Value(std::uint16_t tag, std::uint32_t def) const {
        const TIfdEntry* e = Find(tag);
        if (!e) return def;
        if (e->Count != 1) return FieldValue(*e);
        switch (e->Type) {
            case kByte: return e->Field[0];
            case kShort:
            case kSShort: return U16(e->Field);
            case kLong:
            case kSLong: return U32(e->Field);
            default: return def;
        }
    }

    std::uint32_t Count(std::uint16_t tag, std::uint32_t def) const {
        const TIfdEntry* e = Find(tag);
        return e ? e->Count : def;
    }

    // All values of an entry: held in the entry itself when they fit in its
    // four bytes (TIFF 6.0, section 2), else read at base + offset. At most
    // limit values are read; types other than BYTE, SHORT and LONG give none.
    std::vector<std::uint32_t> List(std::uint16_t tag, std::uint32_t limit = 0xFFFFFFFFu) {
        std::vector<std::uint32_t> out;
        const TIfdEntry* e = Find(tag);
        if (!e) return out;
        const unsigned size = TypeSize(e->Type);
        if (size == 0) return out;
        const std::size_t count = std::min(e->Count, limit);
        const std::size_t bytes = CheckedMul(count, size);
        std::vector<std::uint8_t> raw;
        const std::uint8_t* p = e->Field;
        if (std::size_t(e->Count) * size > 4) {
            SeekData(FieldValue(*e), bytes);
            CheckPictureBytes(bytes);
            raw.resize(bytes);
            stream_.ReadBuffer(raw.data(), raw.size());
            p = raw.data();
        }
        out.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* q = p + i * size;
            out[i] = size == 1 ? q[0] : size == 2 ? U16(q) : U32(q);
        }
        return out;
    }

    bool BigEndian() const { return bigEndian_; }

private:
    TStream& stream_;
    std::int64_t base_;
    std::int64_t size_;
    bool bigEndian_;
    std::vector<TIfdEntry> entries_;
};

// How a decoded row becomes a bitmap row.
enum class TRowKind { Copy, Gray, Rgb, Cmyk, Lab, YCbCr };

struct TTiffLayout {
    TPixelFormat Format = TPixelFormat::pf24bit;
    TRowKind Kind = TRowKind::Copy;
    unsigned Bits = 1;     // bits per sample
    unsigned Samples = 1;  // samples per pixel
    bool Alpha = false;    // Rgb into 32 bits: the fourth sample is kept
};

TPalette GrayPalette(unsigned bits, bool whiteIsZero) {
    const std::size_t n = bits == 1 ? 2 : bits == 4 ? 16 : 256;
    const unsigned step = bits == 1 ? 255 : bits == 4 ? 16 : 1;
    TPalette p(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = std::uint8_t(i * step);
        p[whiteIsZero ? n - 1 - i : i] = {v, v, v, 0};
    }
    return p;
}

// Undoes horizontal differencing (TIFF 6.0, section 14) on one row of
// width pixels of n samples each.
void UndoPredictor(std::uint8_t* row, std::size_t width, unsigned n, unsigned bits, bool bigEndian) {
    if (width < 2) return;
    if (bits == 16) {
        const std::size_t count = (width - 1) * n;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t* a = row + 2 * i;
            std::uint8_t* b = row + 2 * (i + n);
            const unsigned va = bigEndian ? (a[0] << 8) | a[1] : a[0] | (a[1] << 8);
            const unsigned vb = bigEndian ? (b[0] << 8) | b[1] : b[0] | (b[1] << 8);
            const unsigned sum = (va + vb) & 0xFFFF;
            b[bigEndian ? 0 : 1] = std::uint8_t(sum >> 8);
            b[bigEndian ? 1 : 0] = std::uint8_t(sum);
        }
        return;
    }
    const std::size_t count = (width - 1) * n;
    for (std::size_t i = 0; i < count; ++i) row[i + n] = std::uint8_t(row[i + n] + row[i]);
}

}  // namespace

void TTIFFGraphic::LoadFromStream(TStream& stream) {
    Clear();
    const std::int64_t base = stream.Position();
    std::uint8_t header[8];
    stream.ReadBuffer(header, sizeof header);
    const bool bigEndian = header[0] == 'M' && header[1] == 'M';
    TTiffDirectory dir(stream, base, bigEndian);
    if (dir.U16(header + 2) != 42) throw Exception(kInvalidTiff);
    dir.Read(dir.U32(header + 4));

    const std::uint32_t photometric = dir.Value(kPhotometric, 0);
    const std::uint32_t samples = dir.Value(kSamplesPerPixel, 1);
    std::vector<std::uint32_t> bitsList = dir.List(kBitsPerSample, 1);
    const std::uint32_t bits = bitsList.empty() ? 1 : bitsList[0];
    // The number of extra samples is the entry's count; its values say what
    // they are (0 unspecified, 1 associated alpha, 2 unassociated alpha).
    const std::uint32_t extra = dir.Find(kExtraSamples) ? dir.Count(kExtraSamples, 0) : 0;

    const std::uint32_t width = dir.Value(kImageWidth, 0);
    const std::uint32_t height = dir.Value(kImageLength, 0);
    if (width == 0 || height == 0) throw Exception(kInvalidTiff);

    const std::uint32_t compression = dir.Value(kCompression, 1);
    if (compression != 1 && compression != 5 && compression != 32773) throw Exception(kUnknownCompression);

    // Choose the bitmap format and the row conversion.
    TTiffLayout lay;
    lay.Bits = bits;
    lay.Samples = samples;
    // Unsigned integer samples, interleaved pixel by pixel.
    const std::vector<std::uint32_t> sampleFormats = dir.List(kSampleFormat, 64);
    bool supported = samples > 0 && extra < samples && dir.Value(kPlanarConfig, 1) == 1 &&
                     std::all_of(sampleFormats.begin(), sampleFormats.end(), [](std::uint32_t f) { return f == 1; });
    const std::uint32_t colour = supported ? samples - extra : 0;
    TPalette palette;
    if (supported) {
        supported = false;
        if (colour == 1 && (photometric == 0 || photometric == 1)) {
            if ((bits == 1 || bits == 4) && samples == 1) {
                lay.Format = bits == 1 ? TPixelFormat::pf1bit : TPixelFormat::pf4bit;
                supported = true;
            } else if (bits == 8 || bits == 16) {
                lay.Format = TPixelFormat::pf8bit;
                lay.Kind = bits == 8 && samples == 1 ? TRowKind::Copy : TRowKind::Gray;
                supported = true;
            }
            if (supported) palette = GrayPalette(bits == 16 ? 8 : bits, photometric == 0);
        } else if (colour == 1 && photometric == 3 && samples == 1 && (bits == 1 || bits == 4 || bits == 8)) {
            lay.Format = bits == 1 ? TPixelFormat::pf1bit : bits == 4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit;
            // 3 x 2^bits values: all reds, then all greens, then all blues;
            // each colour is the most significant byte of its value.
            const std::size_t n = std::size_t(1) << bits;
            const TIfdEntry* map = dir.Find(kColorMap);
            if (!map || map->Count < 3 * n) throw Exception(kInvalidTiff);
            const std::vector<std::uint32_t> v = dir.List(kColorMap, std::uint32_t(3 * n));
            if (v.size() < 3 * n) throw Exception(kInvalidTiff);
            palette.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                palette[i] = {std::uint8_t(v[i] >> 8), std::uint8_t(v[n + i] >> 8), std::uint8_t(v[2 * n + i] >> 8), 0};
            supported = true;
        } else if (colour == 3 && photometric == 2 && (bits == 8 || bits == 16)) {
            lay.Alpha = samples >= 4;
            lay.Format = lay.Alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
            lay.Kind = TRowKind::Rgb;
            supported = true;
        } else if (colour == 3 && photometric == 8 && bits == 8) {
            lay.Kind = TRowKind::Lab;
            supported = true;
        } else if (colour == 3 && photometric == 6 && bits == 8) {
            const std::vector<std::uint32_t> sub = dir.List(kYCbCrSubSampling, 2);
            // Only full-resolution chroma; the default is 2 x 2.
            if (sub.size() == 2 && sub[0] == 1 && sub[1] == 1) {
                lay.Kind = TRowKind::YCbCr;
                supported = true;
            }
        } else if (colour == 4 && photometric == 2 && (bits == 8 || bits == 16)) {
            lay.Alpha = true;
            lay.Format = TPixelFormat::pf32bit;
            lay.Kind = TRowKind::Rgb;
            supported = true;
        } else if (colour == 4 && photometric == 5 && (bits == 8 || bits == 16)) {
            lay.Kind = TRowKind::Cmyk;
            supported = true;
        }
    }
    if (!supported) throw Exception(kUnsupportedSamples);

    // Row sizes: the file's and the bitmap's; the buffers are checked
    // against the picture limit before they are allocated.
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) throw EOutOfMemory();
    const std::size_t bitsPerPixel = CheckedMul(bits, samples);
    const std::size_t rowBytes = CheckedAdd(CheckedMul(width, bitsPerPixel), 7) / 8;
    CheckPictureBytes(CheckedMul(AlignedRowBytes(width, BitsPerPixel(lay.Format)), height));
    CheckPictureBytes(rowBytes);

    // Strips: offsets, byte counts and rows per strip.
    if (!dir.Find(kStripOffsets)) throw Exception(kInvalidTiff);
    const std::vector<std::uint32_t> offsets = dir.List(kStripOffsets);
    const std::vector<std::uint32_t> byteCounts = dir.List(kStripByteCounts);
    std::vector<std::uint32_t> rowsPerStrip = dir.List(kRowsPerStrip);
    if (offsets.size() <= 1) {
        rowsPerStrip = {height};
    } else if (rowsPerStrip.empty()) {
        // Several strips need RowsPerStrip; without it share the rows out evenly.
        rowsPerStrip = {std::uint32_t((std::uint64_t(height) + offsets.size() - 1) / offsets.size())};
    }
    // Horizontal differencing is defined on whole 8- and 16-bit samples.
    const bool predictor = dir.Value(kPredictor, 1) == 2 && (bits == 8 || bits == 16);

    SetPixelFormat(lay.Format);
    SetSize(int(width), int(height));
    if (!palette.empty()) SetPalette(palette);

    TTIFFLZW lzw;
    TPackbitsRLE packbits;
    TDecoder* decoder = compression == 5 ? static_cast<TDecoder*>(&lzw)
                        : compression == 32773 ? static_cast<TDecoder*>(&packbits)
                                               : nullptr;
    const unsigned n = lay.Samples;
    const std::size_t w = width;
    const bool msbSecond = !bigEndian;  // offset of a 16-bit sample's high byte
    // The 8-bit value of sample s of pixel x: 16-bit samples give their most
    // significant byte.
    auto sample = [&](const std::uint8_t* row, std::size_t x, unsigned s) -> unsigned {
        const std::size_t i = x * n + s;
        return lay.Bits == 16 ? row[2 * i + (msbSecond ? 1 : 0)] : row[i];
    };
    auto sample16 = [&](const std::uint8_t* row, std::size_t x, unsigned s) -> unsigned {
        const std::uint8_t* p = row + 2 * (x * n + s);
        return bigEndian ? unsigned((p[0] << 8) | p[1]) : unsigned(p[0] | (p[1] << 8));
    };

    std::vector<std::uint8_t> strip, packed;
    std::uint32_t y = 0;
    for (std::size_t i = 0; i < offsets.size() && y < height; ++i) {
        const std::uint32_t rows = std::min(rowsPerStrip[std::min(i, rowsPerStrip.size() - 1)], height - y);
        const std::size_t size = CheckedMul(rows, rowBytes);
        CheckPictureBytes(size);
        strip.assign(size, 0);
        if (decoder) {
            const std::uint32_t count = i < byteCounts.size() ? byteCounts[i] : 0;
            dir.SeekData(offsets[i], count);
            CheckPictureBytes(count);
            packed.resize(count);
            stream.ReadBuffer(packed.data(), packed.size());
            decoder->Decode(packed, strip);
        } else {
            dir.SeekData(offsets[i], size);
            stream.ReadBuffer(strip.data(), strip.size());
        }
        for (std::uint32_t r = 0; r < rows; ++r, ++y) {
            std::uint8_t* s = strip.data() + std::size_t(r) * rowBytes;
            if (predictor) UndoPredictor(s, w, n, lay.Bits, bigEndian);
            std::uint8_t* d = ScanLine(int(y));
            switch (lay.Kind) {
                case TRowKind::Copy: std::memcpy(d, s, rowBytes); break;
                case TRowKind::Gray:
                    for (std::size_t x = 0; x < w; ++x) d[x] = std::uint8_t(sample(s, x, 0));
                    break;
                case TRowKind::Rgb: {
                    const std::size_t step = lay.Alpha ? 4 : 3;
                    for (std::size_t x = 0; x < w; ++x, d += step) {
                        d[0] = std::uint8_t(sample(s, x, 2));
                        d[1] = std::uint8_t(sample(s, x, 1));
                        d[2] = std::uint8_t(sample(s, x, 0));
                        if (lay.Alpha) d[3] = std::uint8_t(sample(s, x, 3));
                    }
                    break;
                }
                case TRowKind::Cmyk:
                    for (std::size_t x = 0; x < w; ++x, d += 3) {
                        if (lay.Bits == 16)
                            Cmyk16ToBgr(sample16(s, x, 0), sample16(s, x, 1), sample16(s, x, 2), sample16(s, x, 3), d);
                        else
                            CmykToBgr(sample(s, x, 0), sample(s, x, 1), sample(s, x, 2), sample(s, x, 3), d);
                    }
                    break;
                case TRowKind::Lab:
                    for (std::size_t x = 0; x < w; ++x, d += 3)
                        LabToBgr(std::uint8_t(sample(s, x, 0)), std::int8_t(sample(s, x, 1)),
                                 std::int8_t(sample(s, x, 2)), d);
                    break;
                case TRowKind::YCbCr:
                    // Full-range ITU-R BT.601, the TIFF default coefficients.
                    for (std::size_t x = 0; x < w; ++x, d += 3) {
                        const double Y = sample(s, x, 0), cb = double(sample(s, x, 1)) - 128,
                                     cr = double(sample(s, x, 2)) - 128;
                        d[0] = Round255(Y + 1.772 * cb);
                        d[1] = Round255(Y - 0.344136 * cb - 0.714136 * cr);
                        d[2] = Round255(Y + 1.402 * cr);
                    }
                    break;
            }
        }
    }
    Changed();
}

}  // namespace vx
