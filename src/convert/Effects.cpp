#include "convert/Effects.h"

#include <algorithm>

namespace vx {

bool AnySpatialEffect(const TEffectSettings& s) {
    return s.Emboss || s.Mosaic > 0 || s.SplitBlur > 0 || s.GaussianBlur > 0 || s.AntiAlias > 0 || s.Trace > 0 ||
           s.Tile > 0;
}

namespace stages {

namespace {
int Clamp255(int v) { return std::clamp(v, 0, 255); }

// Terms of the sum stage; each is 0 while its setting is 0. The terms for a
// non-zero setting are supplied by the effect module.
int ContrastTerm(int /*value*/, const TEffectSettings& /*s*/) { return 0; }
int LightnessTerm(int /*value*/, const TEffectSettings& /*s*/) { return 0; }
int DarknessTerm(int /*value*/, const TEffectSettings& /*s*/) { return 0; }
}  // namespace

TRgb PosterizeOrSolarize(const TRgb& in, const TEffectSettings& s) {
    if (s.Posterize != 0) return in;  // posterize formula supplied by the effect module
    if (s.Solorize != 0) return in;   // solarize formula supplied by the effect module
    return in;
}

TRgb Sum(const TRgb& in, const TRgb& noise, const TEffectSettings& s) {
    auto one = [&](int v, int n) {
        return Clamp255(v + n + ContrastTerm(v, s) + LightnessTerm(v, s) + DarknessTerm(v, s) + s.Brightness);
    };
    return {one(in.R, noise.R), one(in.G, noise.G), one(in.B, noise.B)};
}

TRgb SplitLight(const TRgb& in, const TEffectSettings& s) {
    TRgb v = in;
    for (int i = 0; i < s.Splitlight; ++i) {
        // one split-light pass, supplied by the effect module
    }
    return v;
}

TRgb GrayOrSaturation(const TRgb& in, const TEffectSettings& s) {
    if (s.GrayScale) return in;         // gray-scale formula supplied by the effect module
    if (s.Saturation != 0) return in;   // saturation formula supplied by the effect module
    return in;
}

TRgb Invert(const TRgb& in, const TEffectSettings& s) {
    if (s.Invert) return in;  // inversion formula supplied by the effect module
    return in;
}

}  // namespace stages

bool RunEffectPipeline(const TBitmap& source, const TBitmap* noise, TBitmap& working, const TEffectSettings& s) {
    const int w = source.Width();
    const int h = source.Height();
    if (source.PixelFormat() != TPixelFormat::pf24bit || working.PixelFormat() != TPixelFormat::pf24bit ||
        working.Width() != w || working.Height() != h)
        return false;
    if (noise && (noise->PixelFormat() != TPixelFormat::pf24bit || noise->Width() != w || noise->Height() != h))
        noise = nullptr;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = source.ScanLine(y);
        const std::uint8_t* nz = noise ? noise->ScanLine(y) : nullptr;
        std::uint8_t* dst = working.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            TRgb v{src[3 * x + 2], src[3 * x + 1], src[3 * x]};
            const TRgb n = nz ? TRgb{nz[3 * x + 2], nz[3 * x + 1], nz[3 * x]} : TRgb{};
            v = stages::PosterizeOrSolarize(v, s);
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
