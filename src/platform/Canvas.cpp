/*
 * Draws rectangles, lines, single pixels, scaled bitmaps and text onto the bitmap target_, leaving
 * out what falls outside it. Frames and rectangles are reduced to FillRect and lines to SetPixel,
 * while text goes to the installed renderer. Brush, Pen and penPos_ are shared between calls:
 * LineTo starts where the last MoveTo or LineTo ended, and the frame methods borrow Brush and then
 * restore it. Bitmaps of 24 bits are written byte by byte, other formats through SetPixelColor.
 */
#include "platform/Canvas.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/FontTextRenderer.h"

namespace vx {

namespace {
// Null means that the built-in renderer is used. The pointer is not owned, so an installed
// renderer must outlive its use.
std::atomic<ITextRenderer*> g_textRenderer{nullptr};
}

void SetTextRenderer(ITextRenderer* renderer) { g_textRenderer = renderer; }
ITextRenderer* GetTextRenderer() {
    // Loaded once, so the test and the result concern the same renderer even if another thread
    // changes it in between.
    ITextRenderer* installed = g_textRenderer.load();
    return installed ? installed : &CoreTextRenderer();
}

int NearestPaletteIndex(const TPalette& palette, TColor color) {
    const int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    int best = 0;
    // Above any possible distance, which is at most 3 * 255 * 255 = 195075. On a tie the lowest
    // index wins, and an empty palette gives 0.
    int bestDist = 1 << 30;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int dr = palette[i].Red - r, dg = palette[i].Green - g, db = palette[i].Blue - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = int(i);
            if (d == 0) break;
        }
    }
    return best;
}

int TCanvas::Width() const { return target_->Width(); }
int TCanvas::Height() const { return target_->Height(); }

void TCanvas::FillRect(const TRect& rect) {
    if (Brush.Style == TBrushStyle::bsClear) return;
    // Swapped edges are put in order before clipping: Left 10 and Right -5 fill columns 0 to 9.
    // The right and bottom edges are not filled.
    const int l = std::max(0, std::min(rect.Left, rect.Right));
    const int r = std::min(Width(), std::max(rect.Left, rect.Right));
    const int t = std::max(0, std::min(rect.Top, rect.Bottom));
    const int b = std::min(Height(), std::max(rect.Top, rect.Bottom));
    if (l >= r || t >= b) return;
    TBitmap& bmp = *target_;
    if (bmp.PixelFormat() == TPixelFormat::pf24bit) {
        const std::uint8_t cb = GetBValue(Brush.Color), cg = GetGValue(Brush.Color), cr = GetRValue(Brush.Color);
        for (int y = t; y < b; ++y) {
            std::uint8_t* p = bmp.ScanLine(y) + std::size_t(l) * 3;
            for (int x = l; x < r; ++x, p += 3) {
                p[0] = cb;
                p[1] = cg;
                p[2] = cr;
            }
        }
        return;
    }
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x) bmp.SetPixelColor(x, y, Brush.Color);
}

void TCanvas::FrameRect(const TRect& rect) {
    if (rect.IsEmpty()) return;
    // FillRect does nothing with a clear brush, so a solid style is set while the four one-pixel
    // strips are drawn.
    TBrushStyle saved = Brush.Style;
    Brush.Style = TBrushStyle::bsSolid;
    FillRect(TRect(rect.Left, rect.Top, rect.Right, rect.Top + 1));
    FillRect(TRect(rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom));
    FillRect(TRect(rect.Left, rect.Top, rect.Left + 1, rect.Bottom));
    FillRect(TRect(rect.Right - 1, rect.Top, rect.Right, rect.Bottom));
    Brush.Style = saved;
}

void TCanvas::Rectangle(const TRect& rect) {
    if (rect.IsEmpty()) return;
    // The inside is filled first, while Brush is still the caller's; the frame then borrows it for
    // the pen colour.
    FillRect(TRect(rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1));
    if (Pen.Style == TPenStyle::psClear) return;
    const TBrush saved = Brush;
    Brush.Color = Pen.Color;
    Brush.Style = TBrushStyle::bsSolid;
    // A thick frame grows inwards, one ring per pixel of width. Once the rings have used up the
    // rectangle, FrameRect ignores the empty ones.
    for (int i = 0; i < std::max(1, Pen.Width); ++i)
        FrameRect(TRect(rect.Left + i, rect.Top + i, rect.Right - i, rect.Bottom - i));
    Brush = saved;
}

void TCanvas::MoveTo(int x, int y) { penPos_ = {x, y}; }

void TCanvas::LineTo(int x, int y) {
    if (Pen.Style != TPenStyle::psClear) {
        int x0 = penPos_.X, y0 = penPos_.Y;
        // Bresenham's line with whole numbers; dy is kept negative so that one error term serves
        // both axes. From (0,0) to (4,2) it draws (0,0), (1,1), (2,1) and (3,2).
        const int dx = std::abs(x - x0), dy = -std::abs(y - y0);
        const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
        int err = dx + dy;
        // The end point itself is not drawn, as the drawing system does.
        while (!(x0 == x && y0 == y)) {
            SetPixel(x0, y0, Pen.Color);
            const int e2 = 2 * err;
            if (e2 >= dy) { err += dy; x0 += sx; }
            if (e2 <= dx) { err += dx; y0 += sy; }
        }
    }
    // The position moves even when a clear pen draws nothing.
    penPos_ = {x, y};
}

TColor TCanvas::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return clBlack;
    return target_->GetPixelColor(x, y);
}

void TCanvas::SetPixel(int x, int y, TColor color) {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
    target_->SetPixelColor(x, y, color);
}

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
    if (graphic.Empty()) return;
    graphic.Draw(*this, Bounds(x, y, graphic.Width(), graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) {
    if (graphic.Empty()) return;
    graphic.Draw(*this, rect);
}

void TCanvas::StretchBitmap(const TRect& dest, const TBitmap& source) {
    StretchBitmap(dest, source, TRect(0, 0, source.Width(), source.Height()));
}

void TCanvas::StretchBitmap(const TRect& dest, const TBitmap& source, const TRect& srcRect,
                            const TColor* transparentColor) {
    const int dw = dest.Width(), dh = dest.Height();
    const int sw = srcRect.Width(), sh = srcRect.Height();
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || source.Empty()) return;
    // The source rectangle is not clipped but must lie inside the source, which keeps the computed
    // columns and rows within it.
    if (srcRect.Left < 0 || srcRect.Top < 0 || srcRect.Right > source.Width() || srcRect.Bottom > source.Height())
        return;
    const int x0 = std::max(0, dest.Left), x1 = std::min(Width(), dest.Right);
    const int y0 = std::max(0, dest.Top), y1 = std::min(Height(), dest.Bottom);
    if (x0 >= x1 || y0 >= y1) return;

    // Source column for every visible target column.
    std::vector<int> cols(std::size_t(x1 - x0));
    // Measured from the unclipped left edge, so clipping does not shift the picture. With Left -2,
    // width 4 and a source 2 wide, column 0 shows source column 2 * 2 / 4 = 1. The product is
    // 64-bit to avoid overflow.
    for (int x = x0; x < x1; ++x)
        cols[std::size_t(x - x0)] = srcRect.Left + int((long long)(x - dest.Left) * sw / dw);

    TBitmap& dst = *target_;
    // Bytes can be copied directly only if both bitmaps have the same 24-bit layout and no colour
    // has to be tested.
    const bool fast = dst.PixelFormat() == TPixelFormat::pf24bit && source.PixelFormat() == TPixelFormat::pf24bit &&
                      transparentColor == nullptr;
    for (int y = y0; y < y1; ++y) {
        const int sy = srcRect.Top + int((long long)(y - dest.Top) * sh / dh);
        if (fast) {
            const std::uint8_t* s = source.ScanLine(sy);
            std::uint8_t* d = dst.ScanLine(y) + std::size_t(x0) * 3;
            for (std::size_t i = 0; i < cols.size(); ++i, d += 3) {
                const std::uint8_t* p = s + std::size_t(cols[i]) * 3;
                d[0] = p[0];
                d[1] = p[1];
                d[2] = p[2];
            }
            continue;
        }
        for (int x = x0; x < x1; ++x) {
            const TColor c = source.GetPixelColor(cols[std::size_t(x - x0)], sy);
            // The target keeps its own pixel where the source has the transparent colour.
            if (transparentColor && c == *transparentColor) continue;
            dst.SetPixelColor(x, y, c);
        }
    }
}

void TCanvas::TextOut(int x, int y, const std::string& utf8) { GetTextRenderer()->TextOut(*this, x, y, utf8); }

int TCanvas::TextWidth(const std::string& utf8) const { return GetTextRenderer()->TextExtent(*this, utf8).cx; }

int TCanvas::TextHeight(const std::string& utf8) const { return GetTextRenderer()->TextExtent(*this, utf8).cy; }

}  // namespace vx
