// Icons: the largest image of an .ico file, its AND mask turned into opacity.
#include <cstring>

#include "platform/PictureFormats.h"
#include "platform/Metafile.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TIcon, nullptr)

namespace {
[[noreturn]] void InvalidIcon() { throw EInvalidGraphic("Icône non valide"); }

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
}  // namespace

void TIcon::LoadFromStream(TStream& stream) {
    std::vector<std::uint8_t> data;
    try {
        data = ReadRemaining(stream, MaxPictureBytes());
    } catch (const EReadError&) {
        InvalidIcon();
    }
    TBitmap image;
    try {
        ByteReader r(data.data(), data.size());
        if (r.ReadU16LE() != 0 || r.ReadU16LE() != 1) InvalidIcon();
        const unsigned count = r.ReadU16LE();
        if (count == 0) InvalidIcon();
        std::size_t bestOffset = 0, bestSize = 0;
        long bestArea = -1;
        unsigned bestBits = 0;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned w = r.ReadU8(), h = r.ReadU8();
            r.Skip(4);  // colour count, reserved, planes
            const unsigned bits = r.ReadU16LE();
            const std::uint32_t size = r.ReadU32LE(), offset = r.ReadU32LE();
            const long area = long(w ? w : 256) * long(h ? h : 256);
            if (area > bestArea || (area == bestArea && bits > bestBits)) {
                bestArea = area;
                bestBits = bits;
                bestOffset = offset;
                bestSize = size;
            }
        }
        if (bestOffset >= data.size()) InvalidIcon();
        bestSize = std::min(bestSize, data.size() - bestOffset);
        const std::uint8_t* entry = data.data() + bestOffset;
        if (bestSize >= 8 && std::memcmp(entry, "\x89PNG\r\n\x1A\n", 8) == 0) {
            const TGraphicClass* png = FindReaderByExtension("png");
            if (!png) InvalidIcon();
            auto g = png->Create();
            TMemoryStream mem(entry, bestSize);
            g->LoadFromStream(mem);
            image.SetPixelFormat(TPixelFormat::pf32bit);
            image.SetSize(g->Width(), g->Height());
            image.Canvas().Draw(0, 0, *g);
            for (int y = 0; y < image.Height(); ++y) {
                std::uint8_t* row = image.ScanLine(y);
                for (int x = 0; x < image.Width(); ++x) row[4 * x + 3] = 255;
            }
        } else {
            if (bestSize < 40) InvalidIcon();
            std::vector<std::uint8_t> dib(entry, entry + bestSize);
            const std::uint32_t headerSize = Le32(dib.data());
            const std::int32_t fullHeight = std::int32_t(Le32(dib.data() + 8));
            if (headerSize < 40 || headerSize > dib.size() || fullHeight <= 0) InvalidIcon();
            const std::int32_t h = fullHeight / 2;
            const std::uint32_t w = Le32(dib.data() + 4);
            const unsigned bpp = unsigned(dib[14]) | (unsigned(dib[15]) << 8);
            const std::uint32_t used = Le32(dib.data() + 32);
            for (int i = 0; i < 4; ++i) dib[8 + i] = std::uint8_t(std::uint32_t(h) >> (8 * i));
            ByteReader dr(dib.data(), dib.size());
            TBitmap xorImage;
            xorImage.LoadDIB(dr);
            image = xorImage;
            image.SetPixelFormat(TPixelFormat::pf32bit);
            bool hasAlpha = false;
            if (bpp == 32) {
                for (int y = 0; y < image.Height() && !hasAlpha; ++y)
                    for (int x = 0; x < image.Width(); ++x)
                        if (xorImage.ScanLine(y)[4 * x + 3]) { hasAlpha = true; break; }
            }
            std::size_t colors = bpp <= 8 ? (used ? used : (std::size_t(1) << bpp)) : 0;
            const std::size_t xorBytes = CheckedAdd(CheckedAdd(headerSize, colors * 4),
                                                    CheckedMul(AlignedRowBytes(w, bpp), std::size_t(h)));
            const std::size_t maskStride = AlignedRowBytes(w, 1);
            const bool haveMask = xorBytes + maskStride * std::size_t(h) <= dib.size();
            for (int y = 0; y < image.Height(); ++y) {
                std::uint8_t* row = image.ScanLine(y);
                const std::uint8_t* mask =
                    haveMask ? dib.data() + xorBytes + maskStride * std::size_t(image.Height() - 1 - y) : nullptr;
                for (int x = 0; x < image.Width(); ++x) {
                    if (hasAlpha) continue;
                    const bool transparent = mask && ((mask[x >> 3] >> (7 - (x & 7))) & 1);
                    row[4 * x + 3] = transparent ? 0 : 255;
                }
            }
        }
    } catch (const EReadError&) {
        InvalidIcon();
    }
    image_ = image;
    data_ = std::move(data);
    Changed();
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
