// The perceptual distance of the JPEG XL library: how different a distorted
// picture looks from its reference, in the metric's units (below about 1 the
// eye sees no difference at a normal viewing distance; compression artefacts
// that show side by side are above 3). The one door to those functions.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"

namespace vx {

// The most pixels a comparison takes: the metric holds several float planes
// per pixel (about 150 bytes a pixel); callers reduce larger pictures first.
constexpr std::int64_t kMaxDistancePixels = std::int64_t(16) << 20;

// The luminance, in nits, the library gives to the 8-bit white: 255, so
// that linear light runs from 0 to 255 as in the older 8-bit tools of the
// metric (which is also this library's own default).
constexpr float kDistanceIntensityTarget = 255.0f;

// Per-pixel distances, row by row from the top, Width x Height values.
struct TDistanceMap {
    int Width = 0;
    int Height = 0;
    std::vector<float> Values;
};

// The maximum distance between two pictures of the same size (any pixel
// format, converted to 24 bits as the JPEG encoder converts it; both are
// read as sRGB), and the per-pixel
// map when map is given. Raises Exception("Erreur de mesure : ...") for
// sizes that differ, an empty or too large picture, or a library that
// cannot be opened or fails; nothing of the library escapes.
double ButteraugliDistance(const TBitmap& reference, const TBitmap& distorted, TDistanceMap* map = nullptr);

}  // namespace vx
