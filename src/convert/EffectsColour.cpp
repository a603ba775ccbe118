// The per-pixel colour stages of the effect pipeline.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "convert/Effects.h"

namespace vx::stages {

namespace {
using i64 = std::int64_t;

int Clamp255(i64 v) { return int(std::clamp<i64>(v, 0, 255)); }

// num / den rounded to the nearest integer, ties to the even neighbour, in
// exact integer arithmetic (so 2.5 really is a tie); den != 0.
i64 DivRoundHalfEven(i64 num, i64 den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const bool negative = num < 0;
    const i64 a = negative ? -num : num;
    i64 q = a / den;
    const i64 r = a % den;
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return negative ? -q : q;
}

// One split-light pass for every byte value: round(sin(v / 255 * pi / 2) * 255).
// The only exact tie is v = 85: sin(pi / 6) is exactly 1/2, giving 127.5,
// which rounds to the even 128; a double sine lands one ulp below it, so that
// entry is taken exactly. Every other entry lies at least 0.0019 from a tie,
// far beyond any floating-point error.
const std::array<std::uint8_t, 256>& SplitLightTable() {
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v) {
            const double x = v == 85 ? 127.5 : std::sin(v / 255.0 * std::numbers::pi / 2.0) * 255.0;
            t[v] = std::uint8_t(std::nearbyint(x));  // default rounding: ties to even
        }
        return t;
    }();
    return table;
}

int ContrastTerm(i64 v, const TEffectSettings& s) {
    if (s.Contrast == 0) return 0;
    const i64 k = (v > 127 ? v - 127 : 127 - v) * i64(s.Contrast) / 255;
    return int(v <= 127 ? -k : k);
}

i64 LightnessTerm(i64 v, const TEffectSettings& s) {
    return s.Lightness == 0 ? 0 : (255 - v) * i64(s.Lightness) / 255;
}

i64 DarknessTerm(i64 v, const TEffectSettings& s) {
    return s.Darkness == 0 ? 0 : -(v * i64(s.Darkness)) / 255;
}
}  // namespace

TRgb PosterizeOrSolarize(const TRgb& in, const TEffectSettings& s) {
    if (s.Posterize != 0) {
        const i64 p = s.Posterize;
        auto one = [p](int v) { return int(DivRoundHalfEven(v, p) * p); };
        return {one(in.R), one(in.G), one(in.B)};
    }
    if (s.Solorize != 0) {
        const i64 mean = (i64(in.R) + in.G + in.B) / 3;
        if (mean > 255 - i64(s.Solorize)) return {255 - in.R, 255 - in.G, 255 - in.B};
    }
    return in;
}

TRgb Sum(const TRgb& in, const TRgb& noise, const TEffectSettings& s) {
    auto one = [&](int value, int n) {
        const i64 v = value;
        return Clamp255(v + n + ContrastTerm(v, s) + LightnessTerm(v, s) + DarknessTerm(v, s) + s.Brightness);
    };
    return {one(in.R, noise.R), one(in.G, noise.G), one(in.B, noise.B)};
}

TRgb SplitLight(const TRgb& in, const TEffectSettings& s) {
    if (s.Splitlight <= 0) return in;
    const auto& table = SplitLightTable();
    TRgb v{Clamp255(in.R), Clamp255(in.G), Clamp255(in.B)};
    for (int i = 0; i < s.Splitlight; ++i) v = {table[v.R], table[v.G], table[v.B]};
    return v;
}

TRgb GrayOrSaturation(const TRgb& in, const TEffectSettings& s) {
    if (s.GrayScale) {
        // 0.3 R + 0.59 G + 0.11 B in hundredths, so ties are exact.
        const int g = int(DivRoundHalfEven(30 * i64(in.R) + 59 * i64(in.G) + 11 * i64(in.B), 100));
        return {g, g, g};
    }
    if (s.Saturation != 0) {
        const i64 mean = (i64(in.R) + in.G + in.B) / 3;
        const i64 factor = i64(s.Saturation) + 255;
        auto one = [&](int v) { return Clamp255((v - mean) * factor / 255 + mean); };
        return {one(in.R), one(in.G), one(in.B)};
    }
    return in;
}

TRgb Invert(const TRgb& in, const TEffectSettings& s) {
    if (!s.Invert) return in;
    return {255 - in.R, 255 - in.G, 255 - in.B};
}

}  // namespace vx::stages
