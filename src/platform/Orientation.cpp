#include "platform/Orientation.h"

#include <atomic>
#include <cstring>

namespace vx {

namespace {
std::atomic<bool> gAutoOrient{true};
}  // namespace

bool AutoOrient() { return gAutoOrient.load(std::memory_order_relaxed); }
void SetAutoOrient(bool enabled) { gAutoOrient.store(enabled, std::memory_order_relaxed); }

void ApplyOrientation(TBitmap& bitmap, int orientation) {
    if (orientation < 2 || orientation > 8 || bitmap.Empty()) return;
    const TPixelFormat pf = bitmap.PixelFormat();
    if (pf == TPixelFormat::pf1bit || pf == TPixelFormat::pf4bit) bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    const std::size_t bpp = bitmap.Bpp() / 8;
    const int w = bitmap.Width(), h = bitmap.Height();
    const bool swap = orientation >= 5;
    TBitmap out(swap ? h : w, swap ? w : h, bitmap.PixelFormat());
    out.SetPalette(bitmap.Palette());
    out.SetAlphaFormat(bitmap.AlphaFormat());
    out.Metadata = bitmap.Metadata;
    // For every target pixel (tx, ty), the source pixel it shows.
    for (int ty = 0; ty < out.Height(); ++ty) {
        std::uint8_t* d = out.ScanLine(ty);
        for (int tx = 0; tx < out.Width(); ++tx) {
            int sx = tx, sy = ty;
            switch (orientation) {
                case 2: sx = w - 1 - tx; break;
                case 3: sx = w - 1 - tx; sy = h - 1 - ty; break;
                case 4: sy = h - 1 - ty; break;
                case 5: sx = ty; sy = tx; break;
                case 6: sx = ty; sy = h - 1 - tx; break;
                case 7: sx = w - 1 - ty; sy = h - 1 - tx; break;
                case 8: sx = w - 1 - ty; sy = tx; break;
            }
            std::memcpy(d + std::size_t(tx) * bpp, bitmap.ScanLine(sy) + std::size_t(sx) * bpp, bpp);
        }
    }
    out.SetTransparent(bitmap.Transparent());
    bitmap = std::move(out);
    bitmap.Changed();
}

}  // namespace vx
