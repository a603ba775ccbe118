// Windows bitmap files: reading of 1, 4, 8, 16, 24 and 32 bits per pixel with
// colour tables, RLE4 and RLE8, bit fields and top-down rows; writing of the
// bitmap's own format. Unreadable data raises EInvalidGraphic.
#include <cstring>

#include "platform/Bitmap.h"
#include "platform/SafeMath.h"

namespace vx {

namespace {

constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

[[noreturn]] void Invalid() { throw EInvalidGraphic(msg::InvalidBitmap); }

struct DibHeader {
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: top-down
    unsigned bpp = 0;
    std::uint32_t compression = BI_RGB;
    std::uint32_t colorsUsed = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    bool hasMasks = false;
    bool core = false;  // 12-byte header: 3-byte colour table entries
};

// Channel extraction for bit-field pixels: shift right, then scale to 8 bits.
struct Channel {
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
        if (bits >= 8) return std::uint8_t(x >> (bits - 8));
        const std::uint32_t maxv = (1u << bits) - 1;
        return std::uint8_t((x * 255 + maxv / 2) / maxv);
    }
};

DibHeader ReadHeader(ByteReader& r) {
    DibHeader h;
    h.headerSize = r.ReadU32LE();
    if (h.headerSize == 12) {
        h.core = true;
        h.width = r.ReadU16LE();
        h.height = std::int16_t(r.ReadU16LE());
        r.ReadU16LE();  // planes
        h.bpp = r.ReadU16LE();
        return h;
    }
    if (h.headerSize < 16 || h.headerSize > 4096) Invalid();
    const std::size_t start = r.Position() - 4;
    h.width = r.ReadI32LE();
    h.height = r.ReadI32LE();
    r.ReadU16LE();  // planes
    h.bpp = r.ReadU16LE();
    if (h.headerSize >= 20) h.compression = r.ReadU32LE();
    if (h.headerSize >= 40) {
        r.ReadU32LE();  // image size
        r.ReadU32LE();  // x pixels per metre
        r.ReadU32LE();  // y pixels per metre
        h.colorsUsed = r.ReadU32LE();
        r.ReadU32LE();  // colours important
    }
    if (h.headerSize >= 52) {
        for (int i = 0; i < 3; ++i) h.masks[i] = r.ReadU32LE();
        h.hasMasks = true;
    }
    if (h.headerSize >= 56) h.masks[3] = r.ReadU32LE();
    r.Seek(start + h.headerSize);
    return h;
}

void DecodeRle(ByteReader& r, TBitmap& bmp, bool rle4) {
    const int w = bmp.Width(), h = bmp.Height();
    int x = 0, y = 0;  // y counts from the bottom row, as the file stores it
    auto put = [&](unsigned index) {
        if (x < w && y < h) {
            std::uint8_t* row = bmp.ScanLine(h - 1 - y);
            if (rle4) {
                std::uint8_t& b = row[x >> 1];
                b = (x & 1) ? std::uint8_t((b & 0xF0) | (index & 15)) : std::uint8_t((b & 0x0F) | (index << 4));
            } else {
                row[x] = std::uint8_t(index);
            }
        }
        ++x;
    };
    while (y < h && !r.AtEnd()) {
        const unsigned count = r.ReadU8();
        const unsigned value = r.ReadU8();
        if (count > 0) {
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
            x += r.ReadU8();
            y += r.ReadU8();
        } else {  // absolute run of value pixels
            const unsigned n = value;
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

void TBitmap::LoadDIB(ByteReader& r, std::size_t bitsOffset, bool hasOffset) {
    try {
        const DibHeader h = ReadHeader(r);
        if (h.width <= 0 || h.height == 0 || h.width > 0x7FFFFFFF || h.height < -0x7FFFFFFF) Invalid();
        const bool topDown = h.height < 0;
        const std::int64_t height = topDown ? -h.height : h.height;
        TPixelFormat pf;
        switch (h.bpp) {
            case 1: pf = TPixelFormat::pf1bit; break;
            case 4: pf = TPixelFormat::pf4bit; break;
            case 8: pf = TPixelFormat::pf8bit; break;
            case 16: pf = TPixelFormat::pf15bit; break;
            case 24: pf = TPixelFormat::pf24bit; break;
            case 32: pf = TPixelFormat::pf32bit; break;
            default: Invalid();
        }
        std::uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
        const bool rle = h.compression == BI_RLE8 || h.compression == BI_RLE4;
        const bool fields = h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS;
        if (h.compression == BI_RLE8 && h.bpp != 8) Invalid();
        if (h.compression == BI_RLE4 && h.bpp != 4) Invalid();
        if (rle && topDown) Invalid();
        if (fields && h.bpp != 16 && h.bpp != 32) Invalid();
        if (!rle && !fields && h.compression != BI_RGB) Invalid();
        if (fields && !h.hasMasks) {
            const int n = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
            for (int i = 0; i < n; ++i) masks[i] = r.ReadU32LE();
        }

        // Colour table.
        TPalette palette;
        if (h.bpp <= 8) {
            std::size_t entries = h.colorsUsed ? h.colorsUsed : (std::size_t(1) << h.bpp);
            const std::size_t maxEntries = std::size_t(1) << h.bpp;
            const std::size_t entrySize = h.core ? 3 : 4;
            std::size_t keep = std::min(entries, maxEntries);
            for (std::size_t i = 0; i < entries; ++i) {
                if (r.Remaining() < entrySize) break;
                const std::uint8_t b = r.ReadU8(), g = r.ReadU8(), rr = r.ReadU8();
                if (entrySize == 4) r.ReadU8();
                if (i < keep) palette.push_back({rr, g, b, 0});
            }
            if (palette.empty()) palette = DefaultPalette(pf);
        }

        // Pixels said to start beyond the file cannot be read from anywhere else.
        if (hasOffset) {
            if (bitsOffset > r.Size()) Invalid();
            r.Seek(bitsOffset);
        }

        const std::size_t w = std::size_t(h.width);
        const std::size_t rows = std::size_t(height);
        const std::size_t fileStride = AlignedRowBytes(w, h.bpp);
        if (!rle && CheckedMul(fileStride, rows) > r.Remaining()) Invalid();

        // Choose the stored format for bit-field pixels.
        bool generic = false;
        if (h.bpp == 16) {
            if (fields && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) pf = TPixelFormat::pf16bit;
            else if (fields && !(masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)) generic = true;
        } else if (h.bpp == 32 && fields) {
            if (!(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)) generic = true;
        }

        TBitmap out;
        out.pf_ = generic ? TPixelFormat::pf32bit : pf;
        if (h.bpp <= 8) out.palette_ = palette;
        out.Allocate(int(w), int(rows), out.pf_);
        if (h.bpp <= 8) out.palette_ = palette;

        if (rle) {
            std::memset(out.bits_.data(), 0, out.bits_.size());
            DecodeRle(r, out, h.compression == BI_RLE4);
        } else if (!generic) {
            const std::size_t copy = std::min(fileStride, out.stride_);
            for (std::size_t i = 0; i < rows; ++i) {
                auto src = r.ReadBytes(fileStride);
                const std::size_t fileRow = i;  // i-th row in file order
                const int y = topDown ? int(fileRow) : int(rows - 1 - fileRow);
                std::memcpy(out.ScanLine(y), src.data(), copy);
            }
        } else {
            const Channel cr(masks[0]), cg(masks[1]), cb(masks[2]);
            const std::size_t bytesPer = h.bpp / 8;
            for (std::size_t i = 0; i < rows; ++i) {
                auto src = r.ReadBytes(fileStride);
                const int y = topDown ? int(i) : int(rows - 1 - i);
                std::uint8_t* d = out.ScanLine(y);
                for (std::size_t x = 0; x < w; ++x) {
                    std::uint32_t v = src[x * bytesPer] | (std::uint32_t(src[x * bytesPer + 1]) << 8);
                    if (bytesPer == 4)
                        v |= (std::uint32_t(src[x * 4 + 2]) << 16) | (std::uint32_t(src[x * 4 + 3]) << 24);
                    d[4 * x] = cb.Get(v);
                    d[4 * x + 1] = cg.Get(v);
                    d[4 * x + 2] = cr.Get(v);
                    d[4 * x + 3] = 0;
                }
            }
        }
        TColor tc = transparentColor_;
        TTransparentMode tm = transparentMode_;
        const bool transparent = Transparent();
        *this = std::move(out);
        transparentColor_ = tc;
        transparentMode_ = tm;
        TGraphic::SetTransparent(transparent);
    } catch (const EReadError&) {
        Invalid();
    } catch (const EInvalidGraphicOperation&) {
        Invalid();
    }
}

void TBitmap::LoadFromStream(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::vector<std::uint8_t> data;
    try {
        data = ReadRemaining(stream, MaxPictureBytes() + 65536);
    } catch (const EReadError&) {
        Invalid();
    }
    ByteReader r(data.data(), data.size());
    try {
        if (r.ReadU8() != 'B' || r.ReadU8() != 'M') Invalid();
        r.ReadU32LE();  // file size, not trusted
        r.ReadU32LE();  // reserved
        const std::uint32_t offBits = r.ReadU32LE();
        LoadDIB(r, offBits, offBits != 0);
    } catch (const EReadError&) {
        Invalid();
    }
    (void)start;
    Changed();
}

std::vector<std::uint8_t> TBitmap::SaveDIB() const {
    const unsigned bpp = Bpp();
    const bool paletted = bpp <= 8;
    const bool fields565 = pf_ == TPixelFormat::pf16bit;
    const std::size_t colors = paletted ? palette_.size() : 0;
    std::vector<std::uint8_t> out;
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
    const std::size_t headerAndTable = dib.size() - bits_.size();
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
