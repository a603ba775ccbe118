// Windows bitmap files: reading of 1, 4, 8, 16, 24 and 32 bits per pixel with
// colour tables, RLE4 and RLE8, bit fields (with an alpha mask), top-down
// rows; writing of the bitmap's own format. Unreadable data raises
// EInvalidGraphic with "Image bitmap non valide" and what is refused.
#include "platform/BmpCodec.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/SafeMath.h"
#include "platform/Translation.h"

namespace vx {

using namespace dib;

namespace {

const char* const kTruncated = VX_N("données tronquées");

// Channel extraction for bit-field pixels: shift right, then scale to 8 bits.
struct Channel {
    // A zero mask leaves shift and bits at 0, and the early return matters because the first loop
    // would never find a set bit. For 0x07E0 the loops give shift 5 and bits 6.
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit Channel(std::uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (bits + shift < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    std::uint8_t Get(std::uint32_t v) const {
        if (!mask) return 0;
        const std::uint32_t x = (v & mask) >> shift;
        // Wide channels keep their eight highest bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
        if (bits >= 8) return std::uint8_t(x >> (bits - 8));
        // Narrow channels are scaled with rounding so that the largest value reaches 255. With 5
        // bits maxv is 31: 16 gives (4080 + 15) / 31 = 132 and 31 gives 255.
        const std::uint32_t maxv = (1u << bits) - 1;
        return std::uint8_t((x * 255 + maxv / 2) / maxv);
    }
};

std::string CompressionName(std::uint32_t c) {
    switch (c) {
        case BI_RLE8: return "RLE8";
        case BI_RLE4: return "RLE4";
        case BI_BITFIELDS: return Tr(VX_N("à champs de bits"));
        case BI_ALPHABITFIELDS: return Tr(VX_N("à champs de bits avec alpha"));
        case 4: return "JPEG";
        case 5: return "PNG";
        default: return std::to_string(c);
    }
}

// The two readers differ in how they seek and how much is left.
std::uint64_t RemainingOf(ByteReader& r) { return r.Remaining(); }
std::uint64_t RemainingOf(TStream& s) { return std::uint64_t(s.Remaining()); }

// Pixels said to start beyond the data cannot be read from anywhere else.
void SeekToPixels(ByteReader& r, std::uint64_t, std::uint64_t offset) {
    if (offset > r.Size()) RefuseBitmap(VX_N("pixels au-delà de la fin des données"));
    r.Seek(std::size_t(offset));
}
void SeekToPixels(TStream& s, std::uint64_t base, std::uint64_t offset) {
    const std::int64_t size = s.Size();
    if (std::int64_t(base) > size || offset > std::uint64_t(size - std::int64_t(base)))
        RefuseBitmap(VX_N("pixels au-delà de la fin des données"));
    s.SetPosition(std::int64_t(base + offset));
}

// Run-length pixels (RLE8, RLE4) into a bitmap cleared to index 0; runs and
// deltas beyond the picture are clipped.
void DecodeRle(ByteReader& r, TBitmap& bmp, bool rle4) {
    const int w = bmp.Width(), h = bmp.Height();
    int x = 0, y = 0;  // y counts from the bottom row, as the file stores it
    auto put = [&](unsigned index) {
        if (x < w && y < h) {
            // Row 0 of the file is the bottom of the picture, hence the reversed row number.
            std::uint8_t* row = bmp.ScanLine(h - 1 - y);
            if (rle4) {
                std::uint8_t& b = row[x >> 1];
                // Two pixels share a byte, the left one in the high half. The other half is kept,
                // since it may already hold its pixel.
                b = (x & 1) ? std::uint8_t((b & 0xF0) | (index & 15)) : std::uint8_t((b & 0x0F) | (index << 4));
            } else {
                row[x] = std::uint8_t(index);
            }
        }
        // The column advances even when nothing was written, so clipped pixels still count towards
        // the position.
        ++x;
    };
    // Data that ends between two codes without an end-of-bitmap mark is accepted: the rows decoded
    // so far stay and the rest keeps index 0. A code cut in the middle raises the reader's error
    // instead.
    while (y < h && !r.AtEnd()) {
        const unsigned count = r.ReadU8();
        const unsigned value = r.ReadU8();
        if (count > 0) {
            // In RLE4 the two halves of the value alternate: count 5 with value 0x12 writes 1, 2,
            // 1, 2, 1. The run stops at the right edge and never wraps to the next row.
            for (unsigned i = 0; i < count && x < w; ++i)
                put(rle4 ? ((i & 1) ? (value & 15) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // delta
            // Pixels jumped over are not written and keep index 0. A jump past the right edge is
            // clipped by put, and one past the last row ends the loop.
            x += r.ReadU8();
            y += r.ReadU8();
        } else {  // absolute run of value pixels
            const unsigned n = value;
            // Five RLE4 pixels take 3 bytes, and the odd length is followed by one padding byte.
            // The whole run is consumed even where it is clipped, or the next code would be read
            // from the middle of it.
            const unsigned bytes = rle4 ? (n + 1) / 2 : n;
            auto data = r.ReadBytes(bytes);
            for (unsigned i = 0; i < n; ++i) {
                const unsigned v = rle4 ? ((i & 1) ? (data[i / 2] & 15) : (data[i / 2] >> 4)) : data[i];
                if (x < w) put(v);
                else ++x;
            }
            if (bytes & 1) r.Skip(1);  // runs are padded to 16 bits
        }
    }
}

}  // namespace

void RefuseBitmap(const std::string& reason) {
    if (reason.empty()) throw EInvalidGraphic(msg::InvalidBitmap);
    throw EInvalidGraphic(TrFormat("%s : %s", {Tr(msg::InvalidBitmap), Tr(reason)}));
}

void CheckBmpFileHeader(const TBmpFileHeader& h) {
    if (h.Signature[0] != 'B' || h.Signature[1] != 'M') RefuseBitmap("signature BM absente");
}

TDibLayout CheckDibHeader(const TDibHeader& h) {
    TDibLayout l;
    if (h.Width <= 0 || h.Height == 0 || h.Width > 0x7FFFFFFF || h.Height < -0x7FFFFFFF)
        RefuseBitmap("dimensions " + std::to_string(h.Width) + " x " + std::to_string(h.Height));
    l.TopDown = h.Height < 0;
    l.Width = int(h.Width);
    l.Height = int(l.TopDown ? -h.Height : h.Height);
    l.FileBpp = h.Bpp;
    switch (h.Bpp) {
        case 1: l.Format = TPixelFormat::pf1bit; break;
        case 4: l.Format = TPixelFormat::pf4bit; break;
        case 8: l.Format = TPixelFormat::pf8bit; break;
        case 16: l.Format = TPixelFormat::pf15bit; break;
        case 24: l.Format = TPixelFormat::pf24bit; break;
        case 32: l.Format = TPixelFormat::pf32bit; break;
        default:
            RefuseBitmap(TrFormat("%s bits par pixel non pris en charge", {std::to_string(h.Bpp)}));
    }

    const std::uint32_t c = h.Compression;
    const bool fields = c == BI_BITFIELDS || c == BI_ALPHABITFIELDS;
    if (c == BI_RLE8 || c == BI_RLE4) {
        const unsigned need = c == BI_RLE8 ? 8 : 4;
        if (h.Bpp != need)
            RefuseBitmap(TrFormat("compression %s sur %s bits par pixel", {CompressionName(c), std::to_string(h.Bpp)}));
        if (l.TopDown) RefuseBitmap(TrFormat("compression %s sur des lignes de haut en bas", {CompressionName(c)}));
        l.Coding = c == BI_RLE8 ? TDibCoding::Rle8 : TDibCoding::Rle4;
    } else if (fields) {
        if (h.Bpp != 16 && h.Bpp != 32)
            RefuseBitmap(TrFormat("compression %s sur %s bits par pixel", {CompressionName(c), std::to_string(h.Bpp)}));
        l.Coding = TDibCoding::BitFields;
    } else if (c != BI_RGB) {
        RefuseBitmap(TrFormat("compression %s non prise en charge", {CompressionName(c)}));
    }

    if (h.Bpp <= 8) {
        const std::size_t maxEntries = std::size_t(1) << h.Bpp;
        l.TableEntries = h.ColorsUsed ? h.ColorsUsed : maxEntries;
        l.KeepEntries = std::size_t(std::min<std::uint64_t>(l.TableEntries, maxEntries));
        l.EntrySize = h.Core() ? 3 : 4;
    }
    l.FileRowBytes = AlignedRowBytes(std::size_t(l.Width), h.Bpp);

    // Masks: the file's for bit fields; for plain 32-bit pixels blue, green,
    // red and a fourth byte, whose meaning an alpha mask in the header gives.
    const std::uint32_t alphaMask = h.MaskCount == 4 ? h.Masks[3] : 0;
    l.Alpha = alphaMask != 0 && (fields ? true : (c == BI_RGB && h.Bpp == 32));
    if (fields) l.Masks = {h.Masks[0], h.Masks[1], h.Masks[2], alphaMask};
    else if (h.Bpp == 32) l.Masks = {0xFF0000, 0xFF00, 0xFF, alphaMask};
    const auto& m = l.Masks;
    if (h.Bpp == 16 && fields) {
        if (l.Alpha) l.Expand = true;
        else if (m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F) l.Format = TPixelFormat::pf16bit;
        else if (!(m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F)) l.Expand = true;
    } else if (h.Bpp == 32) {
        const bool bgr = m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF;
        // The fourth byte is the alpha when the mask says so; anything else
        // goes through the masks.
        l.Expand = !bgr || (l.Alpha && alphaMask != 0xFF000000u);
    }
    if (l.Expand) l.Format = TPixelFormat::pf32bit;
    return l;
}

template <class Reader>
void TBitmap::DecodeDib(Reader& r, const TDibLayout& l, std::uint64_t base, std::optional<std::uint64_t> bitsOffset) {
    // Colour table. It may announce more entries than the data holds: it
    // then ends with the data. Entries beyond 2^bpp are passed over.
    TPalette palette;
    const bool paletted = l.FileBpp <= 8;
    if (paletted) {
        const std::uint64_t present = std::min<std::uint64_t>(l.TableEntries, RemainingOf(r) / l.EntrySize);
        const std::size_t keep = std::size_t(std::min<std::uint64_t>(present, l.KeepEntries));
        std::uint8_t table[256 * 4];
        r.ReadBuffer(table, keep * l.EntrySize);
        palette.reserve(keep);
        for (std::size_t i = 0; i < keep; ++i) {
            const std::uint8_t* e = table + i * l.EntrySize;
            palette.push_back({e[2], e[1], e[0], 0});
        }
        r.Skip(std::size_t((present - keep) * l.EntrySize));
        if (palette.empty()) palette = DefaultPalette(l.Format);
    }
    if (bitsOffset) SeekToPixels(r, base, *bitsOffset);

    const bool rle = l.Coding == TDibCoding::Rle8 || l.Coding == TDibCoding::Rle4;
    const std::size_t w = std::size_t(l.Width), rows = std::size_t(l.Height);
    if (!rle && CheckedMul(l.FileRowBytes, rows) > RemainingOf(r)) RefuseBitmap(VX_N("données de pixels tronquées"));

    TBitmap out;
    out.pf_ = l.Format;
    // Every byte is written below (rows with their padding, or zeros under
    // the runs), so the white fill of a new bitmap is skipped.
    out.Allocate(l.Width, l.Height, l.Format, false);
    if (paletted) out.palette_ = palette;

    if (rle) {
        std::memset(out.bits_.data(), 0, out.bits_.size());
        if constexpr (std::is_same_v<Reader, ByteReader>) {
            DecodeRle(r, out, l.Coding == TDibCoding::Rle4);
        } else {
            const std::vector<std::uint8_t> data = ReadRemaining(r, MaxPictureBytes());
            ByteReader runs(data.data(), data.size());
            DecodeRle(runs, out, l.Coding == TDibCoding::Rle4);
        }
    } else if (!l.Expand) {
        if (!l.TopDown && l.FileRowBytes == out.stride_) {
            // Bottom-up rows of 4-byte aligned length: the file's pixel array
            // is the bitmap's memory.
            r.ReadBuffer(out.bits_.data(), out.bits_.size());
        } else {
            std::vector<std::uint8_t> tail(l.FileRowBytes > out.stride_ ? l.FileRowBytes - out.stride_ : 0);
            const std::size_t copy = std::min(l.FileRowBytes, out.stride_);
            for (std::size_t i = 0; i < rows; ++i) {
                const int y = l.TopDown ? int(i) : int(rows - 1 - i);
                r.ReadBuffer(out.ScanLine(y), copy);
                if (copy < out.stride_) std::memset(out.ScanLine(y) + copy, 0, out.stride_ - copy);
                r.ReadBuffer(tail.data(), tail.size());
            }
        }
    } else {
        const Channel cr(l.Masks[0]), cg(l.Masks[1]), cb(l.Masks[2]), ca(l.Alpha ? l.Masks[3] : 0);
        const std::size_t bytesPer = l.FileBpp / 8;
        std::vector<std::uint8_t> src(l.FileRowBytes);
        for (std::size_t i = 0; i < rows; ++i) {
            r.ReadBuffer(src.data(), src.size());
            const int y = l.TopDown ? int(i) : int(rows - 1 - i);
            std::uint8_t* d = out.ScanLine(y);
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* p = src.data() + x * bytesPer;
                std::uint32_t v = p[0] | (std::uint32_t(p[1]) << 8);
                if (bytesPer == 4) v |= (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
                d[4 * x] = cb.Get(v);
                d[4 * x + 1] = cg.Get(v);
                d[4 * x + 2] = cr.Get(v);
                d[4 * x + 3] = ca.Get(v);
            }
        }
    }
    out.alphaFormat_ = l.Alpha ? TAlphaFormat::afDefined : TAlphaFormat::afIgnored;

    const TColor tc = transparentColor_;
    const TTransparentMode tm = transparentMode_;
    const bool transparent = Transparent();
    *this = std::move(out);
    transparentColor_ = tc;
    transparentMode_ = tm;
    TGraphic::SetTransparent(transparent);
}

// Reads the header, then hands over to the overload below, which turns its own errors into bitmap
// errors. The catch here is for a header cut short.
void TBitmap::LoadDIB(ByteReader& r, std::size_t bitsOffset, bool hasOffset) {
    try {
        const TDibHeader h = ReadDibHeader(r);
        LoadDIB(r, h, bitsOffset, hasOffset);
    } catch (const EReadError&) {
        RefuseBitmap(kTruncated);
    }
}

// Takes a header that has already been read, with the reader at the colour table. hasOffset tells
// a real offset of 0 from none at all. Unlike LoadFromStream, it does not call Changed().
void TBitmap::LoadDIB(ByteReader& r, const TDibHeader& header, std::size_t bitsOffset, bool hasOffset) {
    try {
        const TDibLayout layout = CheckDibHeader(header);
        DecodeDib(r, layout, 0, hasOffset ? std::optional<std::uint64_t>(bitsOffset) : std::nullopt);
    } catch (const EReadError&) {
        RefuseBitmap(kTruncated);
    } catch (const EInvalidGraphicOperation&) {
        RefuseBitmap();
    }
}

void TBitmap::LoadFromStream(TStream& stream) {
    // The pixel offset counts from the "BM" signature, not from the start of the stream. A bitmap
    // embedded at position 100 with offset 54 has its pixels at 154.
    const std::int64_t start = stream.Position();
    try {
        const TBmpFileHeader file = ReadBmpFileHeader(stream);
        CheckBmpFileHeader(file);
        const TDibHeader header = ReadDibHeader(stream);
        const TDibLayout layout = CheckDibHeader(header);
        DecodeDib(stream, layout, std::uint64_t(start),
                  file.BitsOffset ? std::optional<std::uint64_t>(file.BitsOffset) : std::nullopt);
    } catch (const EReadError&) {
        RefuseBitmap(kTruncated);
    } catch (const EInvalidGraphicOperation&) {
        RefuseBitmap();
    }
    // Reached only after a successful decode, so a refused file announces no change.
    Changed();
}

bool TBitmap::ReadInfo(TStream& stream, TPictureInfo& info) {
    // Answers for TBitmap itself only; a derived class gets false before anything is read.
    if (&ClassType() != &TBitmap::StaticClass()) return false;
    TDibLayout layout;
    try {
        CheckBmpFileHeader(ReadBmpFileHeader(stream));
        layout = CheckDibHeader(ReadDibHeader(stream));
    } catch (const EReadError&) {
        RefuseBitmap(kTruncated);
    }
    info.Width = layout.Width;
    info.Height = layout.Height;
    // Describes the bitmap that loading would make, not the file: 16-bit pixels whose masks need
    // expansion are reported through pf32bit.
    info.BitsPerPixel = layout.Format == TPixelFormat::pf15bit ? 15 : int(BitsPerPixel(layout.Format));
    info.HasAlpha = layout.Alpha;
    return true;
}

// Produces a 40-byte header, the masks for 5-6-5, the colour table and then the pixel memory as it
// lies. The positive height declares bottom-up rows, which is the order DecodeDib relies on when
// it reads straight into that memory.
std::vector<std::uint8_t> TBitmap::SaveDIB() const {
    const unsigned bpp = Bpp();
    const bool paletted = bpp <= 8;
    const bool fields565 = pf_ == TPixelFormat::pf16bit;
    const std::size_t colors = paletted ? palette_.size() : 0;
    std::vector<std::uint8_t> out;
    // Bytes are written one by one, lowest first, so the result does not depend on the processor's
    // byte order.
    auto u16 = [&](unsigned v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    u32(40);
    u32(std::uint32_t(width_));
    u32(std::uint32_t(height_));
    u16(1);
    u16(bpp);
    u32(fields565 ? BI_BITFIELDS : BI_RGB);
    u32(std::uint32_t(bits_.size()));
    u32(3780);  // 96 dots per inch in pixels per metre
    u32(3780);
    u32(std::uint32_t(colors));
    u32(0);
    // ReadDibHeader expects the masks right here, after a 40-byte header and before the colour
    // table.
    if (fields565) {
        u32(0xF800);
        u32(0x07E0);
        u32(0x001F);
    }
    for (std::size_t i = 0; i < colors; ++i) {
        out.push_back(palette_[i].Blue);
        out.push_back(palette_[i].Green);
        out.push_back(palette_[i].Red);
        out.push_back(0);
    }
    out.insert(out.end(), bits_.begin(), bits_.end());
    return out;
}

void TBitmap::SaveToStream(TStream& stream) {
    const std::vector<std::uint8_t> dib = SaveDIB();
    // The pixels end the DIB, so what precedes them is the header, masks and table. That is 40
    // bytes at 24 bits, giving offset 54; 52 for 5-6-5, giving 66; and 1064 with 256 colours,
    // giving 1078.
    const std::size_t headerAndTable = dib.size() - bits_.size();
    // The remaining bytes start at zero, and the reserved ones at 6 to 9 stay so.
    std::uint8_t fh[14] = {'B', 'M'};
    const std::uint32_t fileSize = std::uint32_t(14 + dib.size());
    const std::uint32_t offBits = std::uint32_t(14 + headerAndTable);
    for (int i = 0; i < 4; ++i) {
        fh[2 + i] = std::uint8_t(fileSize >> (8 * i));
        fh[10 + i] = std::uint8_t(offBits >> (8 * i));
    }
    stream.WriteBuffer(fh, sizeof fh);
    stream.WriteBuffer(dib.data(), dib.size());
}

}  // namespace vx
