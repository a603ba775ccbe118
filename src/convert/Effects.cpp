/*
 * Picks one spatial effect from the settings and, separately, carries each source pixel through
 * the colour stages into the working bitmap. The pipeline does not apply the spatial effect
 * itself, so its source must already contain it.
 */
#include "convert/Effects.h"

namespace vx {

TSpatialEffect ActiveSpatialEffect(const TEffectSettings& s) {
    // The first match wins, so Emboss hides a Mosaic set at the same time; negative amounts count
    // as off.
    if (s.Emboss) return TSpatialEffect::Emboss;
    if (s.Mosaic > 0) return TSpatialEffect::Mosaic;
    if (s.SplitBlur > 0) return TSpatialEffect::SplitBlur;
    if (s.GaussianBlur > 0) return TSpatialEffect::GaussianBlur;
    if (s.AntiAlias > 0) return TSpatialEffect::AntiAlias;
    if (s.Trace > 0) return TSpatialEffect::Trace;
    if (s.Tile > 0) return TSpatialEffect::Tile;
    return TSpatialEffect::None;
}

bool AnySpatialEffect(const TEffectSettings& s) { return ActiveSpatialEffect(s) != TSpatialEffect::None; }

bool RunEffectPipeline(const TBitmap& source, const TBitmap* noise, TBitmap& working, const TEffectSettings& s) {
    const int w = source.Width();
    const int h = source.Height();
    if (source.PixelFormat() != TPixelFormat::pf24bit || working.PixelFormat() != TPixelFormat::pf24bit ||
        working.Width() != w || working.Height() != h)
        return false;
    // An unsuitable noise layer is dropped rather than refused: the picture is still processed and
    // the result is true.
    if (noise && (noise->PixelFormat() != TPixelFormat::pf24bit || noise->Width() != w || noise->Height() != h))
        noise = nullptr;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = source.ScanLine(y);
        const std::uint8_t* nz = noise ? noise->ScanLine(y) : nullptr;
        std::uint8_t* dst = working.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // Rows store blue, green, red, hence the reversed offsets here and in the writes
            // below.
            TRgb v{src[3 * x + 2], src[3 * x + 1], src[3 * x]};
            const TRgb n = nz ? TRgb{nz[3 * x + 2], nz[3 * x + 1], nz[3 * x]} : TRgb{};
            v = stages::PosterizeOrSolarize(v, s);
            // Has to follow posterize, which can leave the byte range: with Posterize = 100, 255
            // becomes 300 and is clamped back to 255 here, before the final byte casts.
            v = stages::Sum(v, n, s);
            v = stages::SplitLight(v, s);
            v = stages::GrayOrSaturation(v, s);
            v = stages::Invert(v, s);
            dst[3 * x] = std::uint8_t(v.B);
            dst[3 * x + 1] = std::uint8_t(v.G);
            dst[3 * x + 2] = std::uint8_t(v.R);
        }
    }
    return true;
}

}  // namespace vx
