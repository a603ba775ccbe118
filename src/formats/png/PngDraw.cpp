// Transparency, drawing, and receiving the picture as a bitmap.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "formats/png/PngPacked.h"
#include "formats/png/PngReader.h"
#include "platform/SafeMath.h"

namespace vx {

namespace {

using png::GetPacked;
using png::PutPacked;

inline unsigned GetIndex(const std::uint8_t* row, std::size_t x, unsigned bpp) {
    return bpp == 8 ? row[x] : GetPacked(row, x, bpp);
}

}  // namespace

void TPNGObject::SetPalette(const TPalette& palette) {
    TChunkIHDR* h = Header();
    if (!h || !h->HasImageData() || !h->Paletted()) return;
    TPalette table = palette;
    table.resize(std::min(table.size(), std::size_t(1) << h->ImageBpp()));
    h->ImageData().SetPalette(table);
    PaletteModified = true;
}

TPalette TPNGObject::Palette() const {
    const TChunkIHDR* h = Header();
    if (!h) throw EPNGHeaderNotPresent();
    return h->Paletted() ? h->ImageData().Palette() : TPalette{};
}


// ---------------------------------------------------------------------------
// Transparency

TPNGTransparencyMode TPNGObject::TransparencyMode() const {
    const TChunkIHDR* h = Header();
    if (!h) return TPNGTransparencyMode::ptmNone;
    const auto* trns = dynamic_cast<const TChunktRNS*>(FindChunk("tRNS"));
    switch (h->ColorType) {
        case COLOR_GRAYSCALE:
        case COLOR_RGB:
            // A key no sample can take marks no pixel: the picture is opaque.
            return trns && trns->KeyInSampleRange() ? TPNGTransparencyMode::ptmBit : TPNGTransparencyMode::ptmNone;
        case COLOR_PALETTE:
            if (!trns) return TPNGTransparencyMode::ptmNone;
            return trns->BitTransparency ? TPNGTransparencyMode::ptmBit : TPNGTransparencyMode::ptmPartial;
        default: return TPNGTransparencyMode::ptmPartial;
    }
}

TColor TPNGObject::TransparentColor() const {
    if (TransparencyMode() != TPNGTransparencyMode::ptmBit) return clBlack;
    const auto* trns = dynamic_cast<const TChunktRNS*>(FindChunk("tRNS"));
    return trns ? trns->TransparentColor() : clBlack;
}

// ---------------------------------------------------------------------------
// Drawing

void TPNGObject::Draw(TCanvas& canvas, const TRect& rect) {
    TChunkIHDR* h = Header();
    if (!h || !h->HasImageData()) return;
    switch (TransparencyMode()) {
        case TPNGTransparencyMode::ptmNone: canvas.StretchBitmap(rect, h->ImageData()); break;
        case TPNGTransparencyMode::ptmBit: {
            if (h->HasKeyMask()) {
                DrawKeyed(canvas, rect);
                break;
            }
            const TColor key = TransparentColor();
            const TBitmap& img = h->ImageData();
            canvas.StretchBitmap(rect, img, TRect(0, 0, img.Width(), img.Height()), &key);
            break;
        }
        case TPNGTransparencyMode::ptmPartial: DrawAlpha(canvas, rect); break;
    }
}

// The canvas's colour-on-colour stretch (TCanvas::StretchBitmap: target
// column x shows source column floor((x - left) * width / rect width), rows
// likewise), with the key mask of a 16-bit picture telling which source
// pixels are transparent: their target pixels keep their value.
void TPNGObject::DrawKeyed(TCanvas& canvas, const TRect& rect) {
    const TChunkIHDR& h = *Header();
    const TBitmap& img = h.ImageData();
    const long long dw = rect.Width(), dh = rect.Height(), sw = img.Width(), sh = img.Height();
    if (dw <= 0 || dh <= 0) return;
    TBitmap& dst = canvas.Target();
    const int x0 = std::max(0, rect.Left), x1 = std::min(dst.Width(), rect.Right);
    const int y0 = std::max(0, rect.Top), y1 = std::min(dst.Height(), rect.Bottom);
    if (x0 >= x1 || y0 >= y1) return;
    const bool bytes24 = img.PixelFormat() == TPixelFormat::pf24bit && dst.PixelFormat() == TPixelFormat::pf24bit;
    for (int y = y0; y < y1; ++y) {
        const int sy = int((y - rect.Top) * sh / dh);
        const std::uint8_t* mask = h.KeyMaskRow(std::uint32_t(sy));
        const std::uint8_t* s = img.ScanLine(sy);
        std::uint8_t* d = dst.ScanLine(y);
        for (int x = x0; x < x1; ++x) {
            const int sx = int((x - rect.Left) * sw / dw);
            if (mask[sx]) continue;
            if (bytes24) std::memcpy(d + 3 * std::size_t(x), s + 3 * std::size_t(sx), 3);
            else dst.SetPixelColor(x, y, img.GetPixelColor(sx, sy));
        }
    }
}

void TPNGObject::DrawAlpha(TCanvas& canvas, const TRect& rect) {
    TChunkIHDR& h = *Header();
    TRect r(std::min(rect.Left, rect.Right), std::min(rect.Top, rect.Bottom), std::max(rect.Left, rect.Right),
            std::max(rect.Top, rect.Bottom));
    if (r.IsEmpty()) return;
    TBitmap& dst = canvas.Target();
    // Only the part of the rectangle inside the destination can change.
    const int x0 = std::max(0, r.Left), x1 = std::min(dst.Width(), r.Right);
    const int y0 = std::max(0, r.Top), y1 = std::min(dst.Height(), r.Bottom);
    if (x0 >= x1 || y0 >= y1) return;
    const std::size_t cw = std::size_t(x1 - x0), ch = std::size_t(y1 - y0);

    const long long rw = r.Width(), rh = r.Height(), pw = h.Width, ph = h.Height;
    const bool sameSize = rw == pw && rh == ph;
    std::vector<std::uint32_t> srcX(cw);
    for (std::size_t i = 0; i < cw; ++i) {
        const long long x = x0 + (long long)i - r.Left;
        srcX[i] = std::uint32_t(sameSize ? x : std::min(pw - 1, x * pw / rw));
    }

    // Working copy of the destination pixels (blue, green, red): an error
    // part-way leaves the destination untouched.
    std::vector<std::uint8_t> work;
    try {
        work.resize(CheckedMul(cw * 3, ch));
    } catch (const std::bad_alloc&) {
        throw EPNGOutMemory();
    } catch (const EOutOfMemory&) {
        throw EPNGOutMemory();
    }
    const bool dst24 = dst.PixelFormat() == TPixelFormat::pf24bit;
    for (std::size_t j = 0; j < ch; ++j) {
        std::uint8_t* w = work.data() + j * cw * 3;
        if (dst24) {
            std::memcpy(w, dst.ScanLine(y0 + int(j)) + std::size_t(x0) * 3, cw * 3);
        } else {
            for (std::size_t i = 0; i < cw; ++i) {
                const TColor c = dst.GetPixelColor(x0 + int(i), y0 + int(j));
                w[3 * i] = GetBValue(c);
                w[3 * i + 1] = GetGValue(c);
                w[3 * i + 2] = GetRValue(c);
            }
        }
    }

    auto blend = [](std::uint8_t* d, unsigned b, unsigned g, unsigned rr, unsigned a) {
        d[0] = std::uint8_t((b * a + (255 - a) * d[0] + 255) >> 8);
        d[1] = std::uint8_t((g * a + (255 - a) * d[1] + 255) >> 8);
        d[2] = std::uint8_t((rr * a + (255 - a) * d[2] + 255) >> 8);
    };

    const TBitmap& img = h.ImageData();
    const unsigned bpp = img.Bpp();
    const auto* plte = dynamic_cast<const TChunkPLTE*>(FindChunk("PLTE"));
    const auto* trns = dynamic_cast<const TChunktRNS*>(FindChunk("tRNS"));
    const std::size_t plteCount = plte ? std::size_t(plte->Count) : 0;
    const TPalette table = h.Paletted() ? img.Palette() : TPalette{};

    for (std::size_t j = 0; j < ch; ++j) {
        const long long y = y0 + (long long)j - r.Top;
        const std::uint32_t sy = std::uint32_t(sameSize ? y : std::min(ph - 1, y * ph / rh));
        const std::uint8_t* row = img.ScanLine(int(sy));
        std::uint8_t* w = work.data() + j * cw * 3;
        switch (h.ColorType) {
            case COLOR_RGBALPHA: {
                const std::uint8_t* alpha = h.AlphaRow(sy);
                for (std::size_t i = 0; i < cw; ++i, w += 3) {
                    const std::uint32_t sx = srcX[i];
                    const unsigned a = alpha[sx];
                    const std::uint8_t* s = row + 3 * std::size_t(sx);
                    if (a == 0) continue;
                    if (a == 255) {
                        w[0] = s[0];
                        w[1] = s[1];
                        w[2] = s[2];
                    } else {
                        blend(w, s[0], s[1], s[2], a);
                    }
                }
                break;
            }
            case COLOR_GRAYSCALEALPHA: {
                const std::uint8_t* alpha = h.AlphaRow(sy);
                for (std::size_t i = 0; i < cw; ++i, w += 3) {
                    const std::uint32_t sx = srcX[i];
                    const unsigned v = row[sx];
                    blend(w, v, v, v, alpha[sx]);
                }
                break;
            }
            case COLOR_PALETTE:
                for (std::size_t i = 0; i < cw; ++i, w += 3) {
                    const unsigned index = GetIndex(row, srcX[i], bpp);
                    if (index >= plteCount || index >= table.size()) throw EPngError(pngmsg::UnknownPalEntry);
                    const TPaletteEntry& e = table[index];
                    blend(w, e.Blue, e.Green, e.Red, trns ? trns->PaletteValues[index] : 255);
                }
                break;
            default: break;
        }
    }

    for (std::size_t j = 0; j < ch; ++j) {
        const std::uint8_t* w = work.data() + j * cw * 3;
        if (dst24) {
            std::memcpy(dst.ScanLine(y0 + int(j)) + std::size_t(x0) * 3, w, cw * 3);
        } else {
            for (std::size_t i = 0; i < cw; ++i)
                dst.SetPixelColor(x0 + int(i), y0 + int(j), RGBColor(w[3 * i + 2], w[3 * i + 1], w[3 * i]));
        }
    }
}

// ---------------------------------------------------------------------------
// Assignment to and from bitmaps

bool TPNGObject::AssignTo(TGraphic& dest) const {
    if (auto* png = dynamic_cast<TPNGObject*>(&dest)) {
        png->Assign(this);
        return true;
    }
    auto* bitmap = dynamic_cast<TBitmap*>(&dest);
    TChunkIHDR* h = Header();
    if (!bitmap || !h || !h->HasImageData()) return false;

    const TPNGTransparencyMode mode = TransparencyMode();
    const TPixelFormat pf = BitmapFormat();

    const TBitmap& img = h->ImageData();
    const TColor key = TransparentColor();
    TBitmap out;
    out.SetPixelFormat(pf);
    const bool paletted = BitsPerPixel(pf) <= 8;
    if (paletted) {
        // The bitmap takes the picture's own colour table, so that its
        // colours survive exactly; white is added for the transparent parts
        // when there is room.
        TPalette table = img.Palette();
        const std::size_t max = std::size_t(1) << BitsPerPixel(pf);
        if (table.size() > max) table.resize(max);
        if (mode == TPNGTransparencyMode::ptmBit && table.size() < max &&
            std::find(table.begin(), table.end(), TPaletteEntry{255, 255, 255, 0}) == table.end())
            table.push_back({255, 255, 255, 0});
        if (table.empty()) table.push_back({0, 0, 0, 0});
        out.SetPalette(table);
    }
    out.SetSize(int(h->Width), int(h->Height));

    if (paletted && out.Bpp() == img.Bpp()) {
        // Same layout and colour table: copy the indices.
        if (mode == TPNGTransparencyMode::ptmNone) {
            std::memcpy(out.Bits(), img.Bits(), img.BitsSize());
        } else {
            const TPalette pal = img.Palette();
            const unsigned bpp = img.Bpp();
            for (std::uint32_t y = 0; y < h->Height; ++y) {
                const std::uint8_t* s = img.ScanLine(int(y));
                std::uint8_t* d = out.ScanLine(int(y));
                for (std::uint32_t x = 0; x < h->Width; ++x) {
                    const unsigned i = GetIndex(s, x, bpp);
                    const bool transparent =
                        i < pal.size() && RGBColor(pal[i].Red, pal[i].Green, pal[i].Blue) == key;
                    if (transparent) continue;  // stays white
                    if (bpp == 8) d[x] = std::uint8_t(i);
                    else PutPacked(d, x, bpp, i);
                }
            }
        }
    } else {
        const_cast<TPNGObject*>(this)->Draw(out.Canvas(), TRect(0, 0, int(h->Width), int(h->Height)));
    }
    if (mode == TPNGTransparencyMode::ptmBit) {
        out.SetTransparentColor(key);
        out.SetTransparent(true);
    }
    *bitmap = std::move(out);
    bitmap->Changed();
    return true;
}

TPixelFormat TPNGObject::BitmapFormat() const {
    const TChunkIHDR* h = Header();
    if (!h) throw EPNGHeaderNotPresent();
    if (TransparencyMode() == TPNGTransparencyMode::ptmPartial) return TPixelFormat::pf24bit;
    if (h->BitDepth == 1) return TPixelFormat::pf1bit;
    if (h->BitDepth == 2 || h->BitDepth == 4) return TPixelFormat::pf4bit;
    if (h->ColorType == COLOR_GRAYSCALE || h->ColorType == COLOR_RGB) return TPixelFormat::pf24bit;
    if (h->ColorType == COLOR_PALETTE) return TPixelFormat::pf8bit;
    throw Exception("");
}


}  // namespace vx
