// Windows bitmap files and device-independent bitmaps: the file header and
// the info header as the file stores them, the pure check that turns an info
// header into the layout to decode, and the readers of both headers. The
// readers take a TStream or a ByteReader (the same read vocabulary), so a
// file, a clipboard DIB, an icon image and a metafile record share them.
//
// Layout reference: the BITMAPFILEHEADER, BITMAPCOREHEADER,
// BITMAPINFOHEADER, BITMAPV4HEADER and BITMAPV5HEADER structures of the
// Windows GDI.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/Streams.h"

namespace vx {

namespace dib {
constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;
constexpr std::uint32_t kCoreHeaderSize = 12;   // BITMAPCOREHEADER (OS/2 1.x): 16-bit sizes, 3-byte table entries
constexpr std::uint32_t kInfoHeaderSize = 40;   // BITMAPINFOHEADER
constexpr std::uint32_t kMaxHeaderSize = 4096;  // far above the 124 bytes of BITMAPV5HEADER
}  // namespace dib

// BITMAPFILEHEADER: "BM", the file size (not trusted), two reserved words,
// the offset of the pixels from the start of the file (0: right after the
// colour table).
struct TBmpFileHeader {
    std::uint8_t Signature[2] = {0, 0};
    std::uint32_t FileSize = 0;
    std::uint32_t Reserved = 0;
    std::uint32_t BitsOffset = 0;
};

// The info header, whichever of its versions the file has, plus the masks
// that follow a 40-byte header with bit-field compression.
struct TDibHeader {
    std::uint32_t HeaderSize = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;  // negative: rows stored top-down
    std::uint16_t Planes = 1;
    std::uint16_t Bpp = 0;
    std::uint32_t Compression = dib::BI_RGB;
    std::uint32_t ImageSize = 0;
    std::int32_t XPelsPerMeter = 0;
    std::int32_t YPelsPerMeter = 0;
    std::uint32_t ColorsUsed = 0;
    std::uint32_t ColorsImportant = 0;
    // Red, green, blue and alpha masks; MaskCount says how many the file gave
    // (in the header from 52 bytes on, or after a 40-byte header).
    std::array<std::uint32_t, 4> Masks{0, 0, 0, 0};
    int MaskCount = 0;
    bool Core() const { return HeaderSize == dib::kCoreHeaderSize; }
};

enum class TDibCoding { Raw, Rle8, Rle4, BitFields };

// What CheckDibHeader makes of a header: how to read the colour table and
// the pixels, and the bitmap they become.
struct TDibLayout {
    int Width = 0;
    int Height = 0;
    bool TopDown = false;
    unsigned FileBpp = 0;
    TDibCoding Coding = TDibCoding::Raw;
    // Format of the bitmap. Bit fields other than the plain 5-5-5, 5-6-5 and
    // 8-8-8 layouts, and every layout with alpha, are expanded to 32 bits.
    TPixelFormat Format = TPixelFormat::pf24bit;
    bool Expand = false;  // pixels go through the masks one by one
    std::array<std::uint32_t, 4> Masks{0, 0, 0, 0};
    // The file declares an alpha channel: a non-zero alpha mask in a header
    // that has one (56 bytes and up, V4, V5) or after BI_ALPHABITFIELDS.
    bool Alpha = false;
    std::size_t FileRowBytes = 0;  // one row in the file, padded to 4 bytes
    // Colour table: entries the header announces, entries kept (at most
    // 2^bpp), bytes per entry (3 in a core header, else 4).
    std::uint64_t TableEntries = 0;
    std::size_t KeepEntries = 0;
    std::size_t EntrySize = 4;
};

// The error of an unreadable bitmap: "Image bitmap non valide", followed by
// what is refused when there is more to say.
[[noreturn]] void RefuseBitmap(const std::string& reason = {});

// Typed reads in file order. Overruns raise EReadError.
template <class Reader>
TBmpFileHeader ReadBmpFileHeader(Reader& r) {
    TBmpFileHeader h;
    h.Signature[0] = r.ReadU8();
    h.Signature[1] = r.ReadU8();
    h.FileSize = r.ReadU32LE();
    h.Reserved = r.ReadU32LE();
    h.BitsOffset = r.ReadU32LE();
    return h;
}

// Raises the bitmap error unless the file starts with "BM".
void CheckBmpFileHeader(const TBmpFileHeader& h);

// Reads the info header and, after a 40-byte header with bit fields, the
// three or four masks; the reader is left at the colour table. A header size
// outside 12, 16..4096 raises the bitmap error; fields beyond the known
// versions are passed over.
template <class Reader>
TDibHeader ReadDibHeader(Reader& r) {
    TDibHeader h;
    h.HeaderSize = r.ReadU32LE();
    if (h.Core()) {
        h.Width = r.ReadU16LE();
        h.Height = r.ReadI16LE();
        h.Planes = r.ReadU16LE();
        h.Bpp = r.ReadU16LE();
        return h;
    }
    if (h.HeaderSize < 16 || h.HeaderSize > dib::kMaxHeaderSize)
        RefuseBitmap("en-tête de " + std::to_string(h.HeaderSize) + " octets");
    std::uint32_t read = 16;
    h.Width = r.ReadI32LE();
    h.Height = r.ReadI32LE();
    h.Planes = r.ReadU16LE();
    h.Bpp = r.ReadU16LE();
    auto field = [&](std::uint32_t& v) {
        if (h.HeaderSize < read + 4) return false;
        v = r.ReadU32LE();
        read += 4;
        return true;
    };
    std::uint32_t x = 0, y = 0;
    field(h.Compression);
    if (h.HeaderSize >= 40) {
        field(h.ImageSize);
        field(x);
        field(y);
        field(h.ColorsUsed);
        field(h.ColorsImportant);
        h.XPelsPerMeter = std::int32_t(x);
        h.YPelsPerMeter = std::int32_t(y);
    }
    if (h.HeaderSize >= 52) {
        for (int i = 0; i < 3; ++i) field(h.Masks[std::size_t(i)]);
        h.MaskCount = 3;
        if (field(h.Masks[3])) h.MaskCount = 4;
    }
    r.Skip(h.HeaderSize - read);
    // BITMAPINFOHEADER keeps its masks after the header.
    if (h.MaskCount == 0 && (h.Compression == dib::BI_BITFIELDS || h.Compression == dib::BI_ALPHABITFIELDS)) {
        h.MaskCount = h.Compression == dib::BI_ALPHABITFIELDS ? 4 : 3;
        for (int i = 0; i < h.MaskCount; ++i) h.Masks[std::size_t(i)] = r.ReadU32LE();
    }
    return h;
}

// Judges a header without reading anything: sizes, depth, compression and
// masks. Raises the bitmap error naming what it refuses. The pixel buffer
// itself is checked against the picture limit when it is allocated.
TDibLayout CheckDibHeader(const TDibHeader& h);

}  // namespace vx
