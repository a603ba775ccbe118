// Icons: the largest image of an .ico file, its AND mask (or its alpha
// channel) turned into opacity. An image is a DIB whose header gives twice
// the image's height (the colour rows, then the 1-bit mask rows), or a PNG
// file, which the PNG reader reads.
#include <algorithm>
#include <cstring>

#include "platform/BmpCodec.h"
#include "platform/BufferedStream.h"
#include "platform/Metafile.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"
#include "platform/Translation.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TIcon, nullptr)
VX_DEFINE_GRAPHIC_CLASS(TCursorIcon, &TIcon::StaticClass())

namespace {

const char* const kInvalidIcon = VX_N("Icône non valide");

[[noreturn]] void RefuseIcon(const std::string& reason = {}) {
    if (reason.empty()) throw EInvalidGraphic(kInvalidIcon);
    throw EInvalidGraphic(TrFormat("%s : %s", {Tr(kInvalidIcon), Tr(reason)}));
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool IsPng(std::span<const std::uint8_t> image) {
    return image.size() >= 8 && std::memcmp(image.data(), kPngSignature, 8) == 0;
}

// The header of a DIB image, its height halved to the colour rows; refused
// when it cannot be an icon image.
TDibHeader IconImageHeader(ByteReader& r, std::uint64_t imageSize) {
    if (imageSize < dib::kInfoHeaderSize) RefuseIcon(TrFormat("image de %s octets", {std::to_string(imageSize)}));
    TDibHeader h = ReadDibHeader(r);
    if (h.HeaderSize < dib::kInfoHeaderSize || h.HeaderSize > imageSize)
        RefuseIcon(TrFormat("en-tête d'image de %s octets", {std::to_string(h.HeaderSize)}));
    if (h.Height <= 0) RefuseIcon("hauteur " + std::to_string(h.Height));
    h.Height /= 2;
    return h;
}

TBitmap DecodePngImage(std::span<const std::uint8_t> image) {
    const TGraphicClass* png = FindReaderByExtension("png");
    if (!png) RefuseIcon(VX_N("image PNG sans lecteur"));
    auto g = png->Create();
    TMemoryStream mem(image.data(), image.size());
    g->LoadFromStream(mem);
    // The PNG draws itself composited over the white of a new bitmap; the
    // result is opaque.
    TBitmap out;
    out.SetPixelFormat(TPixelFormat::pf32bit);
    out.SetSize(g->Width(), g->Height());
    out.Canvas().Draw(0, 0, *g);
    for (int y = 0; y < out.Height(); ++y) {
        std::uint8_t* row = out.ScanLine(y);
        for (int x = 0; x < out.Width(); ++x) row[4 * x + 3] = 255;
    }
    return out;
}

TBitmap DecodeDibImage(std::span<const std::uint8_t> image) {
    ByteReader r(image.data(), image.size());
    const TDibHeader h = IconImageHeader(r, image.size());
    TBitmap colours;
    colours.LoadDIB(r, h);

    TBitmap out = colours;
    out.SetPixelFormat(TPixelFormat::pf32bit);
    // A 32-bit image whose fourth bytes are not all zero carries its own
    // opacity; any other takes it from the mask.
    bool hasAlpha = false;
    if (h.Bpp == 32)
        for (int y = 0; y < colours.Height() && !hasAlpha; ++y)
            for (int x = 0; x < colours.Width(); ++x)
                if (colours.ScanLine(y)[4 * x + 3]) {
                    hasAlpha = true;
                    break;
                }
    if (hasAlpha) return out;

    // The mask rows follow the colour rows, bottom row first.
    const TDibLayout l = CheckDibHeader(h);
    const std::uint64_t maskAfterHeader = h.HeaderSize == dib::kInfoHeaderSize ? std::uint64_t(h.MaskCount) * 4 : 0;
    const std::size_t rows = std::size_t(l.Height);
    const std::uint64_t colourBytes =
        CheckedAdd(CheckedAdd(h.HeaderSize + maskAfterHeader, CheckedMul(std::size_t(l.TableEntries), l.EntrySize)),
                   CheckedMul(l.FileRowBytes, rows));
    const std::size_t maskStride = AlignedRowBytes(std::size_t(l.Width), 1);
    const bool haveMask = colourBytes <= image.size() && CheckedMul(maskStride, rows) <= image.size() - colourBytes;
    for (int y = 0; y < out.Height(); ++y) {
        std::uint8_t* row = out.ScanLine(y);
        const std::uint8_t* mask =
            haveMask ? image.data() + colourBytes + maskStride * std::size_t(out.Height() - 1 - y) : nullptr;
        for (int x = 0; x < out.Width(); ++x) {
            const bool transparent = mask && ((mask[x >> 3] >> (7 - (x & 7))) & 1);
            row[4 * x + 3] = transparent ? 0 : 255;
        }
    }
    return out;
}

}  // namespace

TIconChoice CheckIconDirectory(const TIconDirectory& d, std::uint64_t fileSize, std::uint16_t type) {
    if (d.Reserved != 0 || d.Type != type)
        RefuseIcon(type == 2 ? TrFormat("type %s (2 pour un curseur)", {std::to_string(d.Type)})
                             : TrFormat("type %s (1 pour une icône)", {std::to_string(d.Type)}));
    if (d.Entries.empty()) RefuseIcon(VX_N("aucune image"));
    TIconChoice choice;
    long bestArea = -1;
    unsigned bestBits = 0;
    for (std::size_t i = 0; i < d.Entries.size(); ++i) {
        const TIconDirEntry& e = d.Entries[i];
        const long area = long(e.Width ? e.Width : 256) * long(e.Height ? e.Height : 256);
        if (area > bestArea || (area == bestArea && type == 1 && e.BitCount > bestBits)) {
            bestArea = area;
            bestBits = e.BitCount;
            choice.Index = i;
            choice.Offset = e.ImageOffset;
            choice.Size = e.BytesInRes;
        }
    }
    if (choice.Offset >= fileSize) RefuseIcon(VX_N("image au-delà de la fin du fichier"));
    choice.Size = std::min(choice.Size, fileSize - choice.Offset);
    return choice;
}

void TIcon::LoadFromStream(TStream& stream) {
    std::vector<std::uint8_t> data;
    TBitmap image;
    try {
        data = ReadRemaining(stream, MaxPictureBytes());
        ByteReader r(data.data(), data.size());
        const TIconChoice c = CheckIconDirectory(ReadIconDirectory(r), data.size(), DirectoryType());
        const auto bytes = std::span<const std::uint8_t>(data).subspan(std::size_t(c.Offset), std::size_t(c.Size));
        image = IsPng(bytes) ? DecodePngImage(bytes) : DecodeDibImage(bytes);
    } catch (const EReadError&) {
        RefuseIcon(VX_N("données tronquées"));
    }
    image.SetAlphaFormat(TAlphaFormat::afDefined);
    image_ = std::move(image);
    data_ = std::move(data);
    Changed();
}

bool TIcon::ReadInfo(TStream& stream, TPictureInfo& info) {
    TBufferedReadStream in(stream);
    const std::int64_t start = in.Position();
    try {
        const TIconChoice c = CheckIconDirectory(ReadIconDirectory(in), std::uint64_t(in.Remaining() + in.Position() - start),
                                                  DirectoryType());
        in.SetPosition(start + std::int64_t(c.Offset));
        const std::vector<std::uint8_t> head = in.ReadBytes(std::min<std::uint64_t>(c.Size, 8));
        if (IsPng(head)) {
            // IHDR comes first: its length, its name, then width and height.
            in.Skip(8);
            info.Width = int(in.ReadU32BE());
            info.Height = int(in.ReadU32BE());
        } else {
            in.SetPosition(start + std::int64_t(c.Offset));
            const std::vector<std::uint8_t> header =
                in.ReadBytes(std::min<std::uint64_t>(c.Size, dib::kMaxHeaderSize + 16));
            ByteReader r(header.data(), header.size());
            const TDibLayout l = CheckDibHeader(IconImageHeader(r, c.Size));
            info.Width = l.Width;
            info.Height = l.Height;
        }
    } catch (const EReadError&) {
        RefuseIcon(VX_N("données tronquées"));
    }
    info.BitsPerPixel = 32;
    info.HasAlpha = true;
    return true;
}

void TIcon::SaveToStream(TStream& stream) { stream.WriteBuffer(data_.data(), data_.size()); }

void TIcon::Draw(TCanvas& canvas, const TRect& rect) {
    if (image_.Empty() || rect.IsEmpty()) return;
    // Each target pixel takes one source pixel and is blended by its opacity.
    TBitmap& dst = canvas.Target();
    const int dw = rect.Width(), dh = rect.Height();
    for (int y = std::max(0, rect.Top); y < std::min(dst.Height(), rect.Bottom); ++y) {
        const int sy = int((long long)(y - rect.Top) * image_.Height() / dh);
        const std::uint8_t* s = image_.ScanLine(sy);
        for (int x = std::max(0, rect.Left); x < std::min(dst.Width(), rect.Right); ++x) {
            const int sx = int((long long)(x - rect.Left) * image_.Width() / dw);
            const unsigned a = s[4 * sx + 3];
            if (a == 0) continue;
            TColor c = RGBColor(s[4 * sx + 2], s[4 * sx + 1], s[4 * sx]);
            if (a < 255) {
                const TColor d = dst.GetPixelColor(x, y);
                auto mix = [a](unsigned sc, unsigned dc) { return std::uint8_t((sc * a + dc * (255 - a) + 127) / 255); };
                c = RGBColor(mix(GetRValue(c), GetRValue(d)), mix(GetGValue(c), GetGValue(d)),
                             mix(GetBValue(c), GetBValue(d)));
            }
            dst.SetPixelColor(x, y, c);
        }
    }
}

void TIcon::Assign(const TGraphic* source) {
    if (source == this) return;
    if (const auto* i = dynamic_cast<const TIcon*>(source)) {
        image_ = i->image_;
        data_ = i->data_;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

bool TIcon::AssignTo(TGraphic& dest) const {
    if (auto* b = dynamic_cast<TBitmap*>(&dest)) {
        // Drawn over the white of a new bitmap: the opacity blend of Draw over
        // white is the composite a 32-bit bitmap with alpha gets when it is
        // made 24-bit, and it also makes an image whose mask hides every
        // pixel white.
        TBitmap out(image_.Width(), image_.Height(), TPixelFormat::pf24bit);
        TIcon copy;
        copy.image_ = image_;
        out.Canvas().Draw(0, 0, copy);
        b->Assign(&out);
        return true;
    }
    return false;
}

}  // namespace vx
