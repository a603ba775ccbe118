#include "formats/family/ReaderFamilyGif.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/Decompressors.h"
#include "platform/BufferedStream.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TGIFGraphic, &TBitmap::StaticClass())

namespace {

// A colour table of 2 shl (flags and 7) entries of red, green, blue.
std::vector<std::uint8_t> ReadColourTable(TStream& stream, std::uint8_t flags) {
    std::vector<std::uint8_t> rgb(3 * std::size_t(GIFColorTableEntries(flags)));
    stream.ReadBuffer(rgb.data(), rgb.size());
    return rgb;
}

TPalette ToPalette(const std::vector<std::uint8_t>& rgb) {
    TPalette p(rgb.size() / 3);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
    return p;
}

// Looks at a graphic control extension whose label the scan has just read,
// and puts the stream back: the scan's own skip goes on from there. The
// record is block size 4, packed fields (bit 0: transparent), delay, index.
void PeekGraphicControl(TStream& stream, TGIFGraphicHeader& h) {
    const std::int64_t at = stream.Position();
    std::uint8_t rec[5];
    if (stream.Read(rec, sizeof rec) == sizeof rec && rec[0] == 4) {
        ByteReader r(rec, sizeof rec);
        r.Skip(1);
        const std::uint8_t packed = r.ReadU8();
        r.Skip(2);  // delay
        h.Transparent = (packed & 1) != 0;
        h.TransparentIndex = r.ReadU8();
    }
    stream.SetPosition(at);
}

}  // namespace

void CheckGIFGraphicSignature(const TGIFSignatureBytes& signature) {
    if (!IsGIFSignature(signature)) throw Exception("Not a valid GIF file.");
}

TGIFGraphicHeader ReadGIFGraphicHeader(TStream& stream) {
    TGIFGraphicHeader h;
    h.Screen = ReadGIFScreenDescriptor(stream);
    if (h.Screen.PackedFields & 0x80) h.GlobalTable = ReadColourTable(stream, h.Screen.PackedFields);

    // Look for the first image. An extension is skipped up to and including
    // the next zero byte (the label is its first byte); any other byte before
    // an image or the trailer is ignored. On the way, the graphic control
    // extension that applies to the image is noted: the last one, unless a
    // plain-text block (which it would apply to) follows it.
    for (;;) {
        const std::uint8_t b = stream.ReadU8();
        if (b == '!') {
            const std::uint8_t label = stream.ReadU8();
            if (label == kGIFGraphicControlLabel) PeekGraphicControl(stream, h);
            else if (label == kGIFPlainTextLabel) h.Transparent = false;
            if (label != 0)
                while (stream.ReadU8() != 0) {
                }
        } else if (b == ',') {
            break;
        } else if (b == ';') {
            return h;  // no image
        }
    }
    h.HasImage = true;
    h.Image = ReadGIFImageDescriptor(stream, ',');
    if (h.Image.PackedFields & 0x80) h.LocalTable = ReadColourTable(stream, h.Image.PackedFields);
    return h;
}

TGIFGraphicLayout CheckGIFGraphicHeader(const TGIFGraphicHeader& h, const TPalette& ownPalette) {
    TGIFGraphicLayout l;
    l.Palette = !h.LocalTable.empty() ? ToPalette(h.LocalTable) : !h.GlobalTable.empty() ? ToPalette(h.GlobalTable) : ownPalette;
    l.HasImage = h.HasImage;
    if (!h.HasImage) return l;
    l.Width = h.Image.Width ? h.Image.Width : h.Screen.ScreenWidth;
    l.Height = h.Image.Height ? h.Image.Height : h.Screen.ScreenHeight;
    l.Interlaced = (h.Image.PackedFields & 0x40) != 0;
    l.PixelBytes = CheckedMul(std::size_t(l.Width), std::size_t(l.Height));
    l.Transparent = h.Transparent;
    if (h.Transparent) {
        if (l.Palette.size() <= h.TransparentIndex) l.Palette.resize(std::size_t(h.TransparentIndex) + 1, {0, 0, 0, 0});
        l.Palette[h.TransparentIndex] = {255, 255, 255, 0};
    }
    return l;
}

void TGIFGraphic::LoadFromStream(TStream& source) {
    Clear();
    SetPixelFormat(TPixelFormat::pf8bit);
    // The file is taken a byte or a sub-block at a time: through a buffer.
    TBufferedReadStream stream(source);
    CheckGIFGraphicSignature(ReadGIFSignatureBytes(stream));
    const TGIFGraphicLayout layout = CheckGIFGraphicHeader(ReadGIFGraphicHeader(stream), Palette());
    if (!layout.HasImage) {
        SetPalette(layout.Palette);
        return;  // the picture stays empty
    }
    DecodeImage(stream, layout);
    Changed();
}

void TGIFGraphic::DecodeImage(TStream& stream, const TGIFGraphicLayout& layout) {
    // The indices and the bitmap are alive together with the packed data:
    // all three count against the picture limit.
    const std::size_t pixels = layout.PixelBytes;
    const std::size_t held =
        CheckedAdd(pixels, CheckedMul(AlignedRowBytes(std::size_t(layout.Width), 8), std::size_t(layout.Height)));
    CheckPictureBytes(held);

    const std::uint8_t minCodeSize = stream.ReadU8();
    // The image data sub-blocks, up to the zero length or the end of the stream.
    std::vector<std::uint8_t> data;
    for (;;) {
        std::uint8_t len = 0;
        if (stream.Read(&len, 1) == 0 || len == 0) break;
        const std::size_t old = data.size();
        CheckPictureBytes(CheckedAdd(held, old + len));
        data.resize(old + len);
        const std::size_t got = stream.Read(data.data() + old, len);
        data.resize(old + got);
        if (got < len) break;
    }

    // Every index is written: by the decoder, then 0 where its data ends.
    std::unique_ptr<std::uint8_t[]> indices(new std::uint8_t[std::max<std::size_t>(pixels, 1)]);
    TGIFLZW lzw;
    lzw.InitialCodeSize = minCodeSize;
    const TDecodeResult decoded = lzw.Decode(data, std::span<std::uint8_t>(indices.get(), pixels));
    std::memset(indices.get() + decoded.Produced, 0, pixels - decoded.Produced);
    data = {};

    SetSize(layout.Width, layout.Height);
    SetPalette(layout.Palette);
    const int width = layout.Width, height = layout.Height;
    auto copyRow = [&](int row, std::size_t src) {
        std::memcpy(ScanLine(row), indices.get() + src * std::size_t(width), std::size_t(width));
    };
    if (Empty()) return;
    if (layout.Interlaced) {
        // GIF89a, appendix E: rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
        static const int start[4] = {0, 4, 2, 1};
        static const int step[4] = {8, 8, 4, 2};
        std::size_t src = 0;
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < height; y += step[pass]) copyRow(y, src++);
    } else {
        for (int y = 0; y < height; ++y) copyRow(y, std::size_t(y));
    }
}

bool TGIFGraphic::ReadInfo(TStream& source, TPictureInfo& info) {
    TBufferedReadStream stream(source);
    CheckGIFGraphicSignature(ReadGIFSignatureBytes(stream));
    const TGIFGraphicLayout layout = CheckGIFGraphicHeader(ReadGIFGraphicHeader(stream), {});
    info.Width = layout.Width;
    info.Height = layout.Height;
    info.BitsPerPixel = 8;
    info.HasAlpha = layout.Transparent;
    return true;
}

}  // namespace vx
