#include "formats/family/ReaderFamilyPsd.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/family/ReaderFamily.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TPSDGraphic, &TBitmap::StaticClass())

namespace {

const char* const kNotPsd = "Not a valid psd file.";

enum : unsigned {
    kModeBitmap = 0,
    kModeGray = 1,
    kModeIndexed = 2,
    kModeRgb = 3,
    kModeCmyk = 4,
    kModeDuotone = 8,
    kModeLab = 9,
};

constexpr std::uint16_t kIccResource = 1039;

bool OneChannelMode(unsigned mode) {
    return mode == kModeBitmap || mode == kModeGray || mode == kModeIndexed || mode == kModeDuotone;
}
bool PlanarMode(unsigned mode) { return mode == kModeRgb || mode == kModeCmyk || mode == kModeLab; }
// The channels the picture's colours are made of.
unsigned ColourChannels(unsigned mode) { return mode == kModeCmyk ? 4 : PlanarMode(mode) ? 3 : 1; }

// The length of the next section, checked against the stream.
std::uint32_t ReadSectionLength(TStream& stream) {
    const std::uint32_t length = stream.ReadU32BE();
    if (const std::int64_t rest = stream.Remaining(); length > std::uint64_t(rest))
        throw EReadError::Truncated(std::uint64_t(stream.Position()), length, std::uint64_t(rest));
    return length;
}

// Image resources: blocks of "8BIM", a 16-bit id, a Pascal name padded to an
// even length, a 32-bit size and the data, padded to an even length. The ICC
// profile is the block of id 1039; a damaged block ends the walk (the
// section is passed over by its length either way).
std::vector<std::uint8_t> ReadIccResource(TStream& stream, std::uint32_t length) {
    const std::int64_t end = stream.Position() + std::int64_t(length);
    std::vector<std::uint8_t> icc;
    std::uint64_t left = length;
    while (left >= 12) {
        char signature[4];
        stream.ReadBuffer(signature, 4);
        if (std::memcmp(signature, "8BIM", 4) != 0) break;
        const std::uint16_t id = stream.ReadU16BE();
        const std::size_t nameBytes = (std::size_t(stream.ReadU8()) + 2) & ~std::size_t(1);  // with its length byte
        std::uint64_t used = 6 + nameBytes + 4;
        if (used > left) break;
        stream.Skip(nameBytes - 1);
        const std::uint32_t size = stream.ReadU32BE();
        if (size > left - used) break;
        if (id == kIccResource && size <= kMaxMetadataBlockBytes) icc = stream.ReadBytes(size);
        else stream.Skip(size);
        used += size;
        if ((size & 1) && used < left) {
            stream.Skip(1);
            ++used;
        }
        left -= used;
    }
    stream.SetPosition(end);
    return icc;
}

}  // namespace

TPsdHeader ReadPsdHeader(TStream& stream) {
    TPsdHeader h;
    stream.ReadBuffer(h.Signature, 4);
    h.Version = stream.ReadU16BE();
    stream.Skip(6);  // reserved
    h.Channels = stream.ReadU16BE();
    h.Height = stream.ReadU32BE();
    h.Width = stream.ReadU32BE();
    h.Depth = stream.ReadU16BE();
    h.Mode = stream.ReadU16BE();
    if (std::memcmp(h.Signature, "8BPS", 4) != 0) return h;  // nothing after it has a known layout

    // Colour mode data: the colour table of an indexed picture, 256 reds, 256
    // greens, 256 blues; anything else in the section is passed over.
    std::uint32_t length = ReadSectionLength(stream);
    if (h.Mode == kModeIndexed) {
        const std::uint32_t n = std::min<std::uint32_t>(length, 768);
        h.ColourTable = stream.ReadBytes(n);
        length -= n;
    }
    stream.Skip(length);

    h.Icc = ReadIccResource(stream, ReadSectionLength(stream));

    // Layer and mask information: the layer info's length, then its count.
    length = ReadSectionLength(stream);
    const std::int64_t end = stream.Position() + std::int64_t(length);
    if (length >= 6 && stream.ReadU32BE() >= 2) h.LayerCount = stream.ReadI16BE();
    stream.SetPosition(end);

    if (stream.Remaining() >= 2) {
        h.HasCompression = true;
        h.Compression = stream.ReadU16BE();
    }
    return h;
}

TPsdLayout CheckPsdHeader(const TPsdHeader& h) {
    if (std::memcmp(h.Signature, "8BPS", 4) != 0) throw Exception(kNotPsd);
    // A picture without pixels is refused here, before any row loop walks
    // its empty rows (a width of 0 and a height of two billion).
    if (h.Width == 0 || h.Height == 0)
        throw Exception("PSD: Invalid image size (" + std::to_string(h.Width) + " x " + std::to_string(h.Height) + ")");
    const unsigned mode = h.Mode, depth = h.Depth;
    const bool oneChannel = OneChannelMode(mode), planar = PlanarMode(mode);
    const unsigned named = ColourChannels(mode);
    TPsdLayout lay;
    lay.Planar = planar;
    // Bitmap mode is 1 bit deep; indexed 8; the others 8 or 16 (16-bit
    // samples keep their most significant byte).
    if (oneChannel || planar) {
        auto unsupported = [](const std::string& what) {
            throw Exception("PSD: Unsupported sample format (" + what + ")");
        };
        if (mode == kModeBitmap && depth != 1) unsupported("bitmap mode of " + std::to_string(depth) + " bits");
        if (mode == kModeIndexed && depth != 8) unsupported("indexed colours of " + std::to_string(depth) + " bits");
        if (mode != kModeBitmap && mode != kModeIndexed && depth != 8 && depth != 16)
            unsupported(std::to_string(depth) + "-bit samples");
        if (h.Channels < named)
            unsupported(std::to_string(h.Channels) + " channels where the colour mode has " + std::to_string(named));
    }
    // The first extra channel is the composite's transparency when the layer
    // count is negative (an RGB or gray picture without a background layer).
    // It is taken as straight alpha, as ImageMagick writes it. Photoshop
    // stores the composite already blended with white, so its partly
    // transparent pixels come out somewhat lighter; fully transparent and
    // opaque ones are right either way.
    lay.Alpha = h.LayerCount < 0 && h.Channels > named && mode != kModeBitmap && mode != kModeIndexed &&
                (oneChannel || planar);
    lay.Format = lay.Alpha              ? TPixelFormat::pf32bit
                 : mode == kModeBitmap  ? TPixelFormat::pf1bit
                 : oneChannel           ? TPixelFormat::pf8bit
                                        : TPixelFormat::pf24bit;
    if (mode == kModeBitmap) {
        lay.Palette = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    } else if (oneChannel && !lay.Alpha) {
        lay.Palette = GrayRampPalette();
        if (mode == kModeIndexed) {
            std::uint8_t table[768] = {};
            std::copy(h.ColourTable.begin(), h.ColourTable.end(), table);
            for (std::size_t i = 0; i < 256; ++i) lay.Palette[i] = {table[i], table[256 + i], table[512 + i], 0};
        }
    }

    if (h.Width > 0x7FFFFFFFu || h.Height > 0x7FFFFFFFu) throw EOutOfMemory();
    CheckPictureBytes(CheckedMul(AlignedRowBytes(h.Width, BitsPerPixel(lay.Format)), h.Height));
    // Other modes (multichannel, for example) stay a white picture.
    lay.Pixels = oneChannel || planar;
    if (!lay.Pixels) return lay;
    if (!h.HasCompression) throw EReadError();
    lay.Rle = h.Compression == 1;
    // Rows are read for the colour channels and the transparency only;
    // channels beyond them (alpha channels, spot colours) are ignored.
    lay.Channels = named + (lay.Alpha ? 1 : 0);
    lay.RowBytes = CheckedAdd(CheckedMul(h.Width, depth), 7) / 8;
    lay.PlaneBytes = CheckedMul(lay.RowBytes, h.Height);
    lay.DataBytes = CheckedMul(lay.PlaneBytes, lay.Channels);
    CheckPictureBytes(lay.DataBytes);
    return lay;
}

namespace {

// Reads the image data after the header into the bitmap of a checked layout.
void DecodePsd(TStream& stream, const TPsdHeader& h, const TPsdLayout& lay, TBitmap& bitmap) {
    const std::size_t rowBytes = lay.RowBytes, planeBytes = lay.PlaneBytes;
    const std::size_t rowCount = lay.Pixels ? CheckedMul(lay.Channels, h.Height) : 0;
    // The data is read, or checked against what the stream holds, before
    // the picture and its planes are allocated: a header declaring a large
    // picture over a few bytes fails before it costs the picture's memory.
    std::vector<std::uint16_t> lengths;
    std::vector<std::uint8_t> packed;
    if (lay.Pixels && lay.Rle) {
        // One byte count per row of every channel, channel by channel.
        const std::vector<std::uint8_t> table = stream.ReadBytes(CheckedMul(CheckedMul(h.Channels, h.Height), 2));
        ByteReader counts(table);
        lengths.resize(rowCount);
        std::uint64_t packedTotal = 0;
        for (std::uint16_t& n : lengths) packedTotal += n = counts.ReadU16BE();
        packed = stream.ReadBytes(packedTotal);
    } else if (lay.Pixels) {
        if (const std::int64_t rest = stream.Remaining(); lay.DataBytes > std::uint64_t(rest))
            throw EReadError::Truncated(std::uint64_t(stream.Position()), lay.DataBytes, std::uint64_t(rest));
    }

    bitmap.SetPixelFormat(lay.Format);
    bitmap.SetSize(int(h.Width), int(h.Height));
    if (!lay.Palette.empty()) bitmap.SetPalette(lay.Palette);
    if (lay.Alpha) bitmap.SetAlphaFormat(TAlphaFormat::afDefined);
    if (!lay.Pixels) return;

    std::vector<std::uint8_t> planes(lay.DataBytes);
    if (lay.Rle) {
        // Each row is decoded on its own into its place, so that damaged data
        // in one row does not shift the rows after it.
        TPackbitsRLE decoder;
        ByteReader rows(packed);
        for (std::size_t r = 0; r < rowCount; ++r)
            decoder.Decode(rows.ReadBytes(lengths[r]), std::span<std::uint8_t>(planes.data() + r * rowBytes, rowBytes));
    } else {
        stream.ReadBuffer(planes.data(), planes.size());
    }

    const std::size_t w = h.Width;
    const bool wide = h.Depth == 16;
    // The 8-bit value of pixel x in a plane row: the high byte of a 16-bit sample.
    auto at8 = [&](const std::uint8_t* row, std::size_t x) -> unsigned { return wide ? row[2 * x] : row[x]; };
    auto at16 = [&](const std::uint8_t* row, std::size_t x) -> unsigned { return unsigned(row[2 * x] << 8) | row[2 * x + 1]; };
    const unsigned named = ColourChannels(h.Mode);
    for (std::uint32_t y = 0; y < h.Height; ++y) {
        std::uint8_t* d = bitmap.ScanLine(int(y));
        const std::uint8_t* p0 = planes.data() + std::size_t(y) * rowBytes;
        const std::uint8_t* alpha = lay.Alpha ? p0 + named * planeBytes : nullptr;
        if (!lay.Planar) {
            if (alpha) {
                for (std::size_t x = 0; x < w; ++x, d += 4) {
                    d[0] = d[1] = d[2] = std::uint8_t(at8(p0, x));
                    d[3] = std::uint8_t(at8(alpha, x));
                }
            } else if (wide) {
                for (std::size_t x = 0; x < w; ++x) d[x] = std::uint8_t(at8(p0, x));
            } else {
                std::memcpy(d, p0, rowBytes);
            }
            continue;
        }
        const std::uint8_t* p1 = p0 + planeBytes;
        const std::uint8_t* p2 = p1 + planeBytes;
        const std::size_t step = alpha ? 4 : 3;
        for (std::size_t x = 0; x < w; ++x, d += step) {
            switch (h.Mode) {
                case kModeRgb:
                    d[0] = std::uint8_t(at8(p2, x));
                    d[1] = std::uint8_t(at8(p1, x));
                    d[2] = std::uint8_t(at8(p0, x));
                    break;
                case kModeCmyk: {
                    // The file stores 255 - ink (65535 - ink).
                    const std::uint8_t* p3 = p2 + planeBytes;
                    if (wide)
                        Cmyk16ToBgr(65535 - at16(p0, x), 65535 - at16(p1, x), 65535 - at16(p2, x),
                                    65535 - at16(p3, x), d);
                    else
                        CmykToBgr(255 - at8(p0, x), 255 - at8(p1, x), 255 - at8(p2, x), 255 - at8(p3, x), d);
                    break;
                }
                default:  // L*a*b*: a and b are stored offset by 128
                    LabToBgr(std::uint8_t(at8(p0, x)), std::int8_t(std::uint8_t(at8(p1, x) - 128)),
                             std::int8_t(std::uint8_t(at8(p2, x) - 128)), d);
                    break;
            }
            if (alpha) d[3] = std::uint8_t(at8(alpha, x));
        }
    }
}

}  // namespace

void TPSDGraphic::LoadFromStream(TStream& stream) {
    Clear();
    Metadata = {};
    const TPsdHeader header = ReadPsdHeader(stream);
    const TPsdLayout layout = CheckPsdHeader(header);
    DecodePsd(stream, header, layout, *this);
    Metadata.Icc = header.Icc;
    Changed();
}

bool TPSDGraphic::ReadInfo(TStream& stream, TPictureInfo& info) {
    const TPsdHeader header = ReadPsdHeader(stream);
    const TPsdLayout layout = CheckPsdHeader(header);
    FillPictureInfo(info, int(header.Width), int(header.Height), layout.Format, layout.Alpha);
    info.Metadata.Icc = header.Icc;
    return true;
}

}  // namespace vx
