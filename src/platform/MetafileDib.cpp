// Device-independent bitmaps carried by metafile records, and the text
// encodings of the records.
#include <algorithm>

#include "platform/MetafileDevice.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx::mf {

namespace {

struct DibInfo {
    std::uint32_t HeaderSize = 0;
    long long Width = 0, Height = 0;
    unsigned Bpp = 0;
    std::uint32_t Compression = 0;
    std::uint32_t ColorsUsed = 0;
};

// A span that ends early makes the reader throw, which becomes false here; d may then be partly
// filled. Fields that the header is too short to hold keep their zero defaults.
bool ReadDibInfo(std::span<const std::uint8_t> info, DibInfo& d) {
    try {
        ByteReader r(info);
        d.HeaderSize = r.ReadU32LE();
        // The 12-byte header stores 16-bit sizes. The height goes through int16_t so that a
        // negative value, which marks top-down rows, survives the widening.
        if (d.HeaderSize == 12) {
            d.Width = r.ReadU16LE();
            d.Height = std::int16_t(r.ReadU16LE());
            r.ReadU16LE();
            d.Bpp = r.ReadU16LE();
            return true;
        }
        // 16 bytes are the least that hold the size field, width, height, planes and bit count (4
        // + 4 + 4 + 2 + 2).
        if (d.HeaderSize < 16 || d.HeaderSize > 4096) return false;
        d.Width = r.ReadI32LE();
        d.Height = r.ReadI32LE();
        r.ReadU16LE();
        d.Bpp = r.ReadU16LE();
        if (d.HeaderSize >= 20) d.Compression = r.ReadU32LE();
        if (d.HeaderSize >= 36) {
            r.Skip(12);
            d.ColorsUsed = r.ReadU32LE();
        }
        return true;
    } catch (const EReadError&) {
        return false;
    }
}

constexpr long long kMaxDibPixels = 1LL << 26;

}  // namespace

bool DibTopDown(std::span<const std::uint8_t> info) {
    DibInfo d;
    return ReadDibInfo(info, d) && d.Height < 0;
}

// Joins header, colour table and pixel bits into one buffer and has LoadDIB decode it. The result
// is null when the header is unreadable, the picture too large or empty, or the decoding throws
// one of the exceptions caught below.
std::shared_ptr<TBitmap> LoadMetafileDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                                         unsigned usage, const TPalette* palette) {
    DibInfo d;
    if (!ReadDibInfo(info, d)) return nullptr;
    if (d.Width <= 0 || d.Height == 0 || d.Height < -0x7FFFFFFF) return nullptr;
    // Both sides are below 2^31 in magnitude here, so the product stays under 2^62 and cannot
    // overflow long long.
    const long long pixels = d.Width * (d.Height < 0 ? -d.Height : d.Height);
    if (d.Width > kMaxDibPixels || pixels > kMaxDibPixels) return nullptr;
    // Run-length data can describe a large picture in few bytes; keep the
    // decoded size in proportion to what the record carries.
    if ((d.Compression == 1 || d.Compression == 2) && pixels > 1024 * ((long long)bits.size() + 64)) return nullptr;

    std::vector<std::uint8_t> dib;
    std::size_t bitsOffset;
    // LoadDIB is given no palette, so a table of indices has to be turned into real colours first,
    // stored as blue, green, red and a zero byte.
    if (usage == 1 && d.Bpp <= 8 && d.HeaderSize != 12) {
        // Colour table of 16-bit indices into the selected palette.
        const std::size_t count = d.ColorsUsed ? std::min<std::size_t>(d.ColorsUsed, 256) : (std::size_t(1) << d.Bpp);
        if (d.HeaderSize > info.size()) return nullptr;
        const TPalette& pal = palette && !palette->empty() ? *palette : DefaultPalette(TPixelFormat::pf8bit);
        dib.assign(info.begin(), info.begin() + d.HeaderSize);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = d.HeaderSize + 2 * i;
            // After a 40-byte header, entry i = 3 is read from bytes 46 and 47. An index cut off
            // by the end of info counts as 0, and one beyond the palette gives a default entry, so
            // the table keeps its full length.
            const std::size_t idx = at + 1 < info.size() ? std::size_t(info[at] | (info[at + 1] << 8)) : 0;
            const TPaletteEntry e = idx < pal.size() ? pal[idx] : TPaletteEntry{};
            dib.insert(dib.end(), {e.Blue, e.Green, e.Red, 0});
        }
        if (d.ColorsUsed > 256) return nullptr;
    } else {
        dib.assign(info.begin(), info.end());
    }
    // Must be taken before the bits are appended: a 40-byte header with 16 rebuilt entries puts
    // them at 40 + 16 * 4 = 104.
    bitsOffset = dib.size();
    dib.insert(dib.end(), bits.begin(), bits.end());
    try {
        auto bmp = std::make_shared<TBitmap>();
        ByteReader r(dib.data(), dib.size());
        bmp->LoadDIB(r, bitsOffset, true);
        if (bmp->Empty()) return nullptr;
        return bmp;
    } catch (const EInvalidGraphic&) {
    } catch (const EReadError&) {
    } catch (const EOutOfMemory&) {
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

// Works out where the colour table ends and splits the block there. A 40-byte header at 8 bits per
// pixel with ColorsUsed 0 gives 40 + 256 * 4 = 1064 bytes of info for usage 0, but 40 + 256 * 2 =
// 552 for usage 1.
std::shared_ptr<TBitmap> LoadPackedDib(std::span<const std::uint8_t> dib, unsigned usage, const TPalette* palette) {
    DibInfo d;
    if (!ReadDibInfo(dib, d)) return nullptr;
    std::size_t infoLen = d.HeaderSize;
    if (d.HeaderSize == 40 && d.Compression == 3) infoLen += 12;  // bit masks after the header
    if (d.HeaderSize == 40 && d.Compression == 6) infoLen += 16;
    std::size_t entries = d.ColorsUsed;
    if (d.Bpp <= 8 && entries == 0) entries = std::size_t(1) << d.Bpp;
    if (entries > 65536) return nullptr;
    const std::size_t entrySize = d.HeaderSize == 12 ? 3 : (usage == 1 && d.Bpp <= 8 ? 2 : 4);
    infoLen += entries * entrySize;
    if (infoLen > dib.size()) return nullptr;
    return LoadMetafileDib(dib.first(infoLen), dib.subspan(infoLen), usage, palette);
}

// ---------------------------------------------------------------------------
// Text encodings

namespace {

// Surrogates are not checked here; Utf16ToUtf8 replaces them before the call. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void PutUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string AnsiToUtf8(std::span<const std::uint8_t> text) {
    // Windows-1252 characters 0x80 to 0x9F; the rest matches Latin-1.
    static const std::uint16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                           0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    for (std::uint8_t c : text) {
        if (c == 0) break;
        PutUtf8(out, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
    }
    return out;
}

// Reads little-endian units up to the first zero unit or the end of the span; an odd last byte is
// ignored.
std::string Utf16ToUtf8(std::span<const std::uint8_t> text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        std::uint32_t u = std::uint32_t(text[i] | (text[i + 1] << 8));
        if (u == 0) break;
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < text.size()) {
            const std::uint32_t lo = std::uint32_t(text[i + 2] | (text[i + 3] << 8));
            if (lo >= 0xDC00 && lo < 0xE000) {
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
                // step of 2 passes over the low half, which would otherwise be read again as a
                // lone surrogate.
                PutUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
        PutUtf8(out, u);
    }
    return out;
}

}  // namespace vx::mf
