#include "formats/family/ReaderFamilyTiff.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/family/ReaderFamily.h"
#include "formats/tiff/TiffLibrary.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TTIFFGraphic, &TBitmap::StaticClass())

namespace {

const char* const kInvalidTiff = "Invalid TIFF file.";

enum : std::uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kOrientation = 274,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfig = 284,
    kPredictor = 317,
    kColorMap = 320,
    kTileWidth = 322,
    kTileOffsets = 324,
    kExtraSamples = 338,
    kSampleFormat = 339,
    kYCbCrSubSampling = 530,
    kXmp = 700,
    kIccProfile = 34675,
};

enum : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kUndefined = 7, kSShort = 8, kSLong = 9 };

// Bytes per value of the types whose values the reader converts.
unsigned TypeSize(std::uint16_t type) {
    switch (type) {
        case kByte: return 1;
        case kShort:
        case kSShort: return 2;
        case kLong:
        case kSLong: return 4;
        default: return 0;
    }
}

std::uint16_t U16(std::span<const std::uint8_t> p, bool bigEndian) {
    ByteReader r(p);
    return bigEndian ? r.ReadU16BE() : r.ReadU16LE();
}

std::uint32_t U32(std::span<const std::uint8_t> p, bool bigEndian) {
    ByteReader r(p);
    return bigEndian ? r.ReadU32BE() : r.ReadU32LE();
}

// Reads of the TIFF data that starts at base: typed reads in the file's byte
// order, and positioning that makes sure the bytes asked for are there.
class TTiffInput {
public:
    TTiffInput(TStream& stream, std::int64_t base, std::uint64_t size) : stream_(stream), base_(base), size_(size) {}

    void SetBigEndian(bool be) { bigEndian_ = be; }
    std::uint16_t ReadU16() { return bigEndian_ ? stream_.ReadU16BE() : stream_.ReadU16LE(); }
    std::uint32_t ReadU32() { return bigEndian_ ? stream_.ReadU32BE() : stream_.ReadU32LE(); }

    // Positions the stream at offset, with count bytes following it.
    void Seek(std::uint64_t offset, std::uint64_t count) {
        if (offset > size_ || count > size_ - offset) throw EReadError();
        stream_.SetPosition(base_ + std::int64_t(offset));
    }
    bool Holds(std::uint64_t offset, std::uint64_t count) const { return offset <= size_ && count <= size_ - offset; }
    std::vector<std::uint8_t> ReadBytes(std::uint64_t count) { return stream_.ReadBytes(count); }

private:
    TStream& stream_;
    std::int64_t base_;
    std::uint64_t size_;
    bool bigEndian_ = false;
};

// All values of an entry, at most limit: held in the entry itself when they
// fit in its four bytes (TIFF 6.0, section 2), else read at their offset.
// Types other than BYTE, SHORT and LONG give none.
std::vector<std::uint32_t> ReadList(TTiffInput& in, const TTiffHeader& h, std::uint16_t tag,
                                    std::uint32_t limit = 0xFFFFFFFFu) {
    std::vector<std::uint32_t> out;
    const TTiffEntry* e = h.Find(tag);
    if (!e) return out;
    const unsigned size = TypeSize(e->Type);
    if (size == 0) return out;
    const std::size_t count = std::min(e->Count, limit);
    std::vector<std::uint8_t> raw;
    std::span<const std::uint8_t> bytes(e->Field, 4);
    if (std::uint64_t(e->Count) * size > 4) {
        in.Seek(h.FieldValue(*e), CheckedMul(count, size));
        raw = in.ReadBytes(CheckedMul(count, size));
        bytes = raw;
    }
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = bytes.subspan(i * size, size);
        out[i] = size == 1 ? v[0] : size == 2 ? U16(v, h.BigEndian) : U32(v, h.BigEndian);
    }
    return out;
}

// A metadata block kept as the file holds it; dropped (empty) when it is of
// another type, lies outside the file or exceeds the block limit.
std::vector<std::uint8_t> ReadBlock(TTiffInput& in, const TTiffHeader& h, std::uint16_t tag) {
    const TTiffEntry* e = h.Find(tag);
    if (!e || (e->Type != kByte && e->Type != kUndefined && e->Type != kAscii)) return {};
    if (e->Count == 0 || e->Count > kMaxMetadataBlockBytes) return {};
    if (e->Count <= 4) return std::vector<std::uint8_t>(e->Field, e->Field + e->Count);
    if (!in.Holds(h.FieldValue(*e), e->Count)) return {};
    in.Seek(h.FieldValue(*e), e->Count);
    return in.ReadBytes(e->Count);
}

}  // namespace

// ---------------------------------------------------------------------------
// Header

const TTiffEntry* TTiffHeader::Find(std::uint16_t tag) const {
    std::size_t lo = 0, hi = Entries.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (Entries[mid].Tag == tag) return &Entries[mid];
        if (Entries[mid].Tag < tag) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

std::uint32_t TTiffHeader::FieldValue(const TTiffEntry& e) const { return U32(e.Field, BigEndian); }

std::uint32_t TTiffHeader::Value(std::uint16_t tag, std::uint32_t def) const {
    const TTiffEntry* e = Find(tag);
    if (!e) return def;
    if (e->Count != 1) return FieldValue(*e);
    switch (e->Type) {
        case kByte: return e->Field[0];
        case kShort:
        case kSShort: return U16(e->Field, BigEndian);
        case kLong:
        case kSLong: return U32(e->Field, BigEndian);
        default: return def;
    }
}

std::uint32_t TTiffHeader::Count(std::uint16_t tag, std::uint32_t def) const {
    const TTiffEntry* e = Find(tag);
    return e ? e->Count : def;
}

TTiffHeader ReadTiffHeader(TStream& stream) {
    TTiffHeader h;
    const std::int64_t base = stream.Position();
    h.FileBytes = std::uint64_t(std::max<std::int64_t>(0, stream.Size() - base));
    TTiffInput in(stream, base, h.FileBytes);
    // Byte order: "MM" is big-endian, anything else little-endian.
    const std::uint8_t order0 = stream.ReadU8(), order1 = stream.ReadU8();
    h.BigEndian = order0 == 'M' && order1 == 'M';
    in.SetBigEndian(h.BigEndian);
    h.Version = in.ReadU16();
    h.HeaderWord = in.ReadU32();
    // Only a classic TIFF's header word is the first directory's offset.
    if (h.Version != 42) return h;

    in.Seek(h.HeaderWord, 2);
    const std::size_t count = in.ReadU16();
    in.Seek(std::uint64_t(h.HeaderWord) + 2, 12 * std::uint64_t(count));
    h.Entries.resize(count);
    for (TTiffEntry& e : h.Entries) {
        e.Tag = in.ReadU16();
        e.Type = in.ReadU16();
        e.Count = in.ReadU32();
        stream.ReadBuffer(e.Field, 4);
    }

    h.BitsPerSample = ReadList(in, h, kBitsPerSample, 1);
    h.SampleFormat = ReadList(in, h, kSampleFormat, 64);
    h.ExtraSamples = ReadList(in, h, kExtraSamples, 64);
    h.YCbCrSubSampling = ReadList(in, h, kYCbCrSubSampling, 2);
    // A colour map holds 3 x 2^bits values; no more than 3 x 256 are read.
    const std::uint32_t bits = h.BitsPerSample.empty() ? 1 : h.BitsPerSample[0];
    if (h.Value(kPhotometric, 0) == 3 && bits <= 8) h.ColorMap = ReadList(in, h, kColorMap, 3u << bits);
    h.StripOffsets = ReadList(in, h, kStripOffsets);
    h.StripByteCounts = ReadList(in, h, kStripByteCounts);
    h.RowsPerStrip = ReadList(in, h, kRowsPerStrip);
    h.Icc = ReadBlock(in, h, kIccProfile);
    h.Xmp = ReadBlock(in, h, kXmp);
    return h;
}

// ---------------------------------------------------------------------------
// Check

namespace {

TTiffLayout Library(std::string reason) {
    TTiffLayout lay;
    lay.Library = true;
    lay.LibraryReason = std::move(reason);
    return lay;
}

std::string CompressionName(std::uint32_t c) {
    switch (c) {
        case 2: return "CCITT modified Huffman compression";
        case 3: return "CCITT G3 compression";
        case 4: return "CCITT G4 compression";
        case 6: return "old-style JPEG compression";
        case 7: return "JPEG compression";
        case 8:
        case 32946: return "Deflate compression";
        case 34925: return "LZMA compression";
        case 50000: return "Zstandard compression";
        case 50001: return "WebP compression";
        default: return "compression " + std::to_string(c);
    }
}

TPalette GrayPalette(unsigned bits, bool whiteIsZero) {
    // Entry i of a black-is-zero ramp is i * 255 / (2^bits - 1): 255, 17 and
    // 1 per step, so that the brightest index is white at every depth.
    const std::size_t n = bits == 1 ? 2 : bits == 4 ? 16 : 256;
    const unsigned step = bits == 1 ? 255 : bits == 4 ? 17 : 1;
    TPalette p(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = std::uint8_t(i * step);
        p[whiteIsZero ? n - 1 - i : i] = {v, v, v, 0};
    }
    return p;
}

// What the first extra sample declares (TIFF 6.0, section 18): 1 associated
// (premultiplied) alpha, 2 unassociated alpha, anything else no alpha.
TAlphaFormat AlphaOf(const TTiffHeader& h) {
    if (h.ExtraSamples.empty()) return TAlphaFormat::afIgnored;
    if (h.ExtraSamples[0] == 1) return TAlphaFormat::afPremultiplied;
    if (h.ExtraSamples[0] == 2) return TAlphaFormat::afDefined;
    return TAlphaFormat::afIgnored;
}

}  // namespace

namespace {
TTiffLayout JudgeTiffHeader(const TTiffHeader& h, bool held);
}

TTiffLayout CheckTiffHeader(const TTiffHeader& h) { return JudgeTiffHeader(h, true); }

TTiffLayout CheckTiffLayout(const TTiffHeader& h) { return JudgeTiffHeader(h, false); }

namespace {

TTiffLayout JudgeTiffHeader(const TTiffHeader& h, bool held) {
    if (h.Version == 43) {
        // BigTIFF: the offset size 8, then a zero word.
        if (h.HeaderWord == (h.BigEndian ? 0x00080000u : 0x00000008u)) return Library("BigTIFF");
        throw Exception(kInvalidTiff);
    }
    if (h.Version != 42) throw Exception(kInvalidTiff);

    const std::uint32_t photometric = h.Value(kPhotometric, 0);
    const std::uint32_t samples = h.Value(kSamplesPerPixel, 1);
    const std::uint32_t bits = h.BitsPerSample.empty() ? 1 : h.BitsPerSample[0];
    // The number of extra samples is the entry's count; its values say what
    // they are.
    const std::uint32_t extra = h.Find(kExtraSamples) ? h.Count(kExtraSamples, 0) : 0;

    TTiffLayout lay;
    lay.Width = h.Value(kImageWidth, 0);
    lay.Height = h.Value(kImageLength, 0);
    if (lay.Width == 0 || lay.Height == 0) throw Exception(kInvalidTiff);

    const std::uint32_t compression = h.Value(kCompression, 1);
    if (compression != 1 && compression != 5 && compression != 32773) return Library(CompressionName(compression));
    if (!h.Find(kStripOffsets))
        return Library(h.Find(kTileOffsets) || h.Find(kTileWidth) ? "tiles" : "no strip offsets");
    if (h.Value(kPlanarConfig, 1) != 1) return Library("separate planes");
    // FillOrder 2 stores each byte's bits lowest first; libtiff reverses them.
    if (h.Value(kFillOrder, 1) == 2) return Library("fill order 2");
    if (!std::all_of(h.SampleFormat.begin(), h.SampleFormat.end(), [](std::uint32_t f) { return f == 1; }))
        return Library("samples that are not unsigned integers");

    // Choose the bitmap format and the row conversion.
    lay.Bits = bits;
    lay.Samples = samples;
    const std::uint32_t colour = samples > 0 && extra < samples ? samples - extra : 0;
    bool supported = false;
    if (colour == 1 && (photometric == 0 || photometric == 1)) {
        if ((bits == 1 || bits == 4) && samples == 1) {
            lay.Format = bits == 1 ? TPixelFormat::pf1bit : TPixelFormat::pf4bit;
            supported = true;
        } else if (bits == 8 || bits == 16) {
            lay.Alpha = samples > 1 ? AlphaOf(h) : TAlphaFormat::afIgnored;
            if (lay.Alpha != TAlphaFormat::afIgnored) {
                lay.Format = TPixelFormat::pf32bit;
                lay.Rows = TTiffRows::GrayAlpha;
            } else {
                lay.Format = TPixelFormat::pf8bit;
                lay.Rows = bits == 8 && samples == 1 ? TTiffRows::Copy : TTiffRows::Gray;
            }
            supported = true;
        }
        if (supported && lay.Format != TPixelFormat::pf32bit) lay.Palette = GrayPalette(bits == 16 ? 8 : bits, photometric == 0);
    } else if (colour == 1 && photometric == 3 && samples == 1 && (bits == 1 || bits == 4 || bits == 8)) {
        lay.Format = bits == 1 ? TPixelFormat::pf1bit : bits == 4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit;
        // 3 x 2^bits values: all reds, then all greens, then all blues; each
        // colour is the most significant byte of its value.
        const std::size_t n = std::size_t(1) << bits;
        const TTiffEntry* map = h.Find(kColorMap);
        if (!map || map->Count < 3 * n || h.ColorMap.size() < 3 * n) throw Exception(kInvalidTiff);
        const std::vector<std::uint32_t>& v = h.ColorMap;
        lay.Palette.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            lay.Palette[i] = {std::uint8_t(v[i] >> 8), std::uint8_t(v[n + i] >> 8), std::uint8_t(v[2 * n + i] >> 8), 0};
        supported = true;
    } else if (colour == 3 && photometric == 2 && (bits == 8 || bits == 16)) {
        lay.Format = samples >= 4 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
        lay.Alpha = samples >= 4 ? AlphaOf(h) : TAlphaFormat::afIgnored;
        lay.Rows = TTiffRows::Rgb;
        supported = true;
    } else if (colour == 3 && photometric == 8 && bits == 8) {
        lay.Rows = TTiffRows::Lab;
        supported = true;
    } else if (colour == 3 && photometric == 6 && bits == 8) {
        // Only full-resolution chroma; the default is 2 x 2.
        const auto& sub = h.YCbCrSubSampling;
        if (sub.size() == 2 && sub[0] == 1 && sub[1] == 1) {
            lay.Rows = TTiffRows::YCbCr;
            supported = true;
        } else {
            return Library("subsampled YCbCr");
        }
    } else if (colour == 4 && photometric == 2 && (bits == 8 || bits == 16)) {
        lay.Format = TPixelFormat::pf32bit;
        lay.Rows = TTiffRows::Rgb;
        supported = true;
    } else if (colour == 4 && photometric == 5 && (bits == 8 || bits == 16)) {
        lay.Rows = TTiffRows::Cmyk;
        supported = true;
    }
    if (!supported)
        return Library("photometric " + std::to_string(photometric) + " with " + std::to_string(samples) +
                       " samples of " + std::to_string(bits) + " bits");

    // Row sizes: the file's and the bitmap's, against the picture limit.
    if (lay.Width > 0x7FFFFFFFu || lay.Height > 0x7FFFFFFFu) throw EOutOfMemory();
    const std::size_t bitsPerPixel = CheckedMul(bits, samples);
    lay.RowBytes = CheckedAdd(CheckedMul(lay.Width, bitsPerPixel), 7) / 8;
    const std::size_t pictureBytes = CheckedMul(AlignedRowBytes(lay.Width, BitsPerPixel(lay.Format)), lay.Height);
    if (held) CheckPictureBytes(pictureBytes);
    CheckPictureBytes(lay.RowBytes);

    lay.Decoder = compression == 5 ? TTiffDecoder::Lzw : compression == 32773 ? TTiffDecoder::PackBits : TTiffDecoder::None;
    // Horizontal differencing is defined on whole 8- and 16-bit samples.
    lay.Predictor = h.Value(kPredictor, 1) == 2 && (bits == 8 || bits == 16);

    // Strips: one RowsPerStrip value serves every strip after the list ends;
    // one strip holds the whole picture; several strips without RowsPerStrip
    // share the rows out evenly. Every strip the rows need must lie inside
    // the file, so that no picture is allocated for strips that are not there.
    const std::vector<std::uint32_t>& offsets = h.StripOffsets;
    std::vector<std::uint32_t> rowsPerStrip = h.RowsPerStrip;
    if (offsets.size() <= 1) rowsPerStrip = {lay.Height};
    else if (rowsPerStrip.empty())
        rowsPerStrip = {std::uint32_t((std::uint64_t(lay.Height) + offsets.size() - 1) / offsets.size())};
    std::uint32_t y = 0;
    for (std::size_t i = 0; i < offsets.size() && y < lay.Height; ++i) {
        TTiffStrip s;
        s.Offset = offsets[i];
        s.Rows = std::min(rowsPerStrip[std::min(i, rowsPerStrip.size() - 1)], lay.Height - y);
        const std::size_t size = CheckedMul(s.Rows, lay.RowBytes);
        // An uncompressed strip read in rows holds one row, not the strip.
        if (held || lay.Decoder != TTiffDecoder::None) CheckPictureBytes(size);
        s.ByteCount = lay.Decoder == TTiffDecoder::None ? std::uint32_t(std::min<std::size_t>(size, 0xFFFFFFFFu))
                      : i < h.StripByteCounts.size()    ? h.StripByteCounts[i]
                                                        : 0;
        const std::uint64_t need = lay.Decoder == TTiffDecoder::None ? size : s.ByteCount;
        if (s.Offset > h.FileBytes || need > h.FileBytes - s.Offset) throw EReadError();
        CheckPictureBytes(s.ByteCount);
        lay.Strips.push_back(s);
        y += s.Rows;
    }
    return lay;
}

}  // namespace

// ---------------------------------------------------------------------------
// Decode

namespace {

// Undoes horizontal differencing (TIFF 6.0, section 14) on one row of
// width pixels of n samples each.
void UndoPredictor(std::uint8_t* row, std::size_t width, unsigned n, unsigned bits, bool bigEndian) {
    if (width < 2) return;
    const std::size_t count = (width - 1) * n;
    if (bits == 16) {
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
    for (std::size_t i = 0; i < count; ++i) row[i + n] = std::uint8_t(row[i + n] + row[i]);
}

// The most a decoder can produce from packed bytes, so that a strip buffer
// never grows beyond what its data can fill. PackBits gives at most 128
// bytes for every 2 it reads. An LZW code gives at most one byte more than
// the code before it since the last clear (and never more than the table's
// 4096), so n codes give at most 1 + 2 + ... + n bytes.
std::uint64_t MaxDecodedBytes(TTiffDecoder decoder, std::uint64_t packed) {
    if (decoder == TTiffDecoder::PackBits) return 64 * (packed + 1);
    const std::uint64_t codes = packed * 8 / 9;
    if (codes <= 4096) return codes * (codes + 1) / 2;
    return std::uint64_t(4096) * 4097 / 2 + (codes - 4096) * 4096;
}

// One decoded row of the file into a row of the layout's bitmap format.
void ConvertTiffRow(const TTiffLayout& lay, bool bigEndian, const std::uint8_t* s, std::uint8_t* d) {
    const unsigned n = lay.Samples;
    const std::size_t w = lay.Width;
    const std::size_t rowBytes = lay.RowBytes;
    const bool msbSecond = !bigEndian;  // offset of a 16-bit sample's high byte
    // The 8-bit value of sample s of pixel x: 16-bit samples give their most
    // significant byte.
    auto sample = [&](const std::uint8_t* row, std::size_t x, unsigned c) -> unsigned {
        const std::size_t i = x * n + c;
        return lay.Bits == 16 ? row[2 * i + (msbSecond ? 1 : 0)] : row[i];
    };
    auto sample16 = [&](const std::uint8_t* row, std::size_t x, unsigned c) -> unsigned {
        const std::uint8_t* p = row + 2 * (x * n + c);
        return bigEndian ? unsigned((p[0] << 8) | p[1]) : unsigned(p[0] | (p[1] << 8));
    };
    switch (lay.Rows) {
        case TTiffRows::Copy: std::memcpy(d, s, rowBytes); break;
        case TTiffRows::Gray:
            for (std::size_t x = 0; x < w; ++x) d[x] = std::uint8_t(sample(s, x, 0));
            break;
        case TTiffRows::GrayAlpha:
            for (std::size_t x = 0; x < w; ++x, d += 4) {
                d[0] = d[1] = d[2] = std::uint8_t(sample(s, x, 0));
                d[3] = std::uint8_t(sample(s, x, 1));
            }
            break;
        case TTiffRows::Rgb: {
            const bool four = lay.Format == TPixelFormat::pf32bit;
            const std::size_t step = four ? 4 : 3;
            for (std::size_t x = 0; x < w; ++x, d += step) {
                d[0] = std::uint8_t(sample(s, x, 2));
                d[1] = std::uint8_t(sample(s, x, 1));
                d[2] = std::uint8_t(sample(s, x, 0));
                if (four) d[3] = std::uint8_t(sample(s, x, 3));
            }
            break;
        }
        case TTiffRows::Cmyk:
            for (std::size_t x = 0; x < w; ++x, d += 3) {
                if (lay.Bits == 16)
                    Cmyk16ToBgr(sample16(s, x, 0), sample16(s, x, 1), sample16(s, x, 2), sample16(s, x, 3), d);
                else
                    CmykToBgr(sample(s, x, 0), sample(s, x, 1), sample(s, x, 2), sample(s, x, 3), d);
            }
            break;
        case TTiffRows::Lab:
            for (std::size_t x = 0; x < w; ++x, d += 3)
                LabToBgr(std::uint8_t(sample(s, x, 0)), std::int8_t(sample(s, x, 1)),
                         std::int8_t(sample(s, x, 2)), d);
            break;
        case TTiffRows::YCbCr:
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

// Reads the strips of a checked layout into the bitmap, rows top to bottom.
void DecodeTiff(TStream& stream, std::int64_t base, bool bigEndian, const TTiffLayout& lay, TBitmap& bitmap) {
    bitmap.SetPixelFormat(lay.Format);
    bitmap.SetSize(int(lay.Width), int(lay.Height));
    if (!lay.Palette.empty()) bitmap.SetPalette(lay.Palette);
    bitmap.SetAlphaFormat(lay.Alpha);

    TTIFFLZW lzw;
    TPackbitsRLE packbits;
    TDecoder* decoder = lay.Decoder == TTiffDecoder::Lzw        ? static_cast<TDecoder*>(&lzw)
                        : lay.Decoder == TTiffDecoder::PackBits ? static_cast<TDecoder*>(&packbits)
                                                                : nullptr;
    const unsigned n = lay.Samples;
    const std::size_t w = lay.Width;
    const std::size_t rowBytes = lay.RowBytes;

    // Rows a compressed strip does not reach stay zero.
    std::vector<std::uint8_t> strip, packed, zeroRow;
    std::uint32_t y = 0;
    for (const TTiffStrip& st : lay.Strips) {
        stream.SetPosition(base + std::int64_t(st.Offset));
        std::size_t held = st.Rows;  // rows the buffer holds
        if (decoder) {
            packed = stream.ReadBytes(st.ByteCount);
            const std::uint64_t most = MaxDecodedBytes(lay.Decoder, st.ByteCount);
            held = std::size_t(std::min<std::uint64_t>(st.Rows, (most + rowBytes - 1) / rowBytes));
            strip.assign(held * rowBytes, 0);
            decoder->Decode(packed, strip);
        } else {
            strip = stream.ReadBytes(std::uint64_t(st.Rows) * rowBytes);
        }
        for (std::uint32_t r = 0; r < st.Rows; ++r, ++y) {
            std::uint8_t* s;
            if (r < held) {
                s = strip.data() + std::size_t(r) * rowBytes;
                if (lay.Predictor) UndoPredictor(s, w, n, lay.Bits, bigEndian);
            } else {
                zeroRow.resize(rowBytes, 0);
                s = zeroRow.data();
            }
            ConvertTiffRow(lay, bigEndian, s, bitmap.ScanLine(int(y)));
        }
    }
}

void FillMetadata(TPictureMetadata& m, const TTiffHeader& h) {
    m.Icc = h.Icc;
    m.Xmp = h.Xmp;
    const std::uint32_t o = h.Value(kOrientation, 0);
    m.Orientation = o >= 1 && o <= 8 ? int(o) : 0;
}

}  // namespace

void TTIFFGraphic::LoadFromStream(TStream& stream) {
    Clear();
    Metadata = {};
    const std::int64_t base = stream.Position();
    const TTiffHeader header = ReadTiffHeader(stream);
    const TTiffLayout layout = CheckTiffHeader(header);
    if (layout.Library) {
        stream.SetPosition(base);
        LoadTiffWithLibrary(stream, *this);
    } else {
        DecodeTiff(stream, base, header.BigEndian, layout, *this);
        FillMetadata(Metadata, header);
    }
    Changed();
}

bool TTIFFGraphic::ReadInfo(TStream& stream, TPictureInfo& info) {
    const std::int64_t base = stream.Position();
    const TTiffHeader header = ReadTiffHeader(stream);
    const TTiffLayout layout = CheckTiffHeader(header);
    if (layout.Library) {
        stream.SetPosition(base);
        ReadTiffInfoWithLibrary(stream, info);
        return true;
    }
    FillPictureInfo(info, int(layout.Width), int(layout.Height), layout.Format, layout.Alpha != TAlphaFormat::afIgnored);
    FillMetadata(info.Metadata, header);
    return true;
}

// ---------------------------------------------------------------------------
// Rows

TTiffRowReader::TTiffRowReader(const std::string& path)
    : file_(std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyWrite)) {
    const TTiffHeader header = ReadTiffHeader(*file_);
    layout_ = CheckTiffLayout(header);
    bigEndian_ = header.BigEndian;
    FillMetadata(metadata_, header);
    // The layouts whose working picture is their rows as they are (24 bits)
    // or through a gray ramp (8 bits); paletted, alpha and library layouts
    // are read whole.
    const bool gray = layout_.Format == TPixelFormat::pf8bit &&
                      (layout_.Rows == TTiffRows::Copy || layout_.Rows == TTiffRows::Gray) && layout_.Palette.size() == 256;
    streamable_ = !layout_.Library && (layout_.Format == TPixelFormat::pf24bit || gray) && !layout_.Strips.empty();
    if (!streamable_) return;
    if (gray) gray_ = true;
    fileRow_.resize(layout_.RowBytes);
    if (gray_) indices_.resize(layout_.Width);
    if (layout_.Decoder == TTiffDecoder::Lzw) decoder_ = std::make_unique<TTIFFLZW>();
    else if (layout_.Decoder == TTiffDecoder::PackBits) decoder_ = std::make_unique<TPackbitsRLE>();
}

TTiffRowReader::~TTiffRowReader() = default;

// The next row of the file, its strip read (compressed) or reached (plain) first.
const std::uint8_t* TTiffRowReader::NextFileRow() {
    const std::size_t rowBytes = layout_.RowBytes;
    while (strip_ < 0 || row_ >= layout_.Strips[std::size_t(strip_)].Rows) {
        ++strip_;
        row_ = 0;
        const TTiffStrip& st = layout_.Strips[std::size_t(strip_)];
        file_->SetPosition(std::int64_t(st.Offset));
        if (decoder_) {
            const std::vector<std::uint8_t> packed = file_->ReadBytes(st.ByteCount);
            const std::uint64_t most = MaxDecodedBytes(layout_.Decoder, st.ByteCount);
            held_ = std::size_t(std::min<std::uint64_t>(st.Rows, (most + rowBytes - 1) / rowBytes));
            strip_bytes_.assign(held_ * rowBytes, 0);
            decoder_->Decode(packed, strip_bytes_);
        }
    }
    const std::uint32_t r = row_++;
    std::uint8_t* s;
    if (!decoder_) {
        file_->ReadBuffer(fileRow_.data(), rowBytes);
        s = fileRow_.data();
    } else if (r < held_) {
        s = strip_bytes_.data() + std::size_t(r) * rowBytes;
    } else {
        // Rows a compressed strip does not reach are zero.
        std::fill(fileRow_.begin(), fileRow_.end(), 0);
        return fileRow_.data();
    }
    if (layout_.Predictor) UndoPredictor(s, layout_.Width, layout_.Samples, layout_.Bits, bigEndian_);
    return s;
}

void TTiffRowReader::Read(std::uint8_t* const* rows, int count) {
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* s = NextFileRow();
        if (!gray_) {
            ConvertTiffRow(layout_, bigEndian_, s, rows[i]);
            continue;
        }
        // The gray map's colour table, as the 24-bit working picture has it.
        ConvertTiffRow(layout_, bigEndian_, s, indices_.data());
        std::uint8_t* d = rows[i];
        for (std::size_t x = 0; x < layout_.Width; ++x, d += 3) {
            const TPaletteEntry& e = layout_.Palette[indices_[x]];
            d[0] = e.Blue;
            d[1] = e.Green;
            d[2] = e.Red;
        }
    }
}

}  // namespace vx
