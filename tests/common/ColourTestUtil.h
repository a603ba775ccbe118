// Colour checks for the tests, computed with lcms2 apart from the program's
// own colour step: the sRGB a pixel under a profile should become, and the
// CIE 1976 colour difference of two sRGB pixels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vxtest {

using Rgb = std::array<std::uint8_t, 3>;

// The pixel's colour under the profile, in sRGB (relative colorimetric,
// out-of-gamut channels clipped).
Rgb ToSrgb(const std::vector<std::uint8_t>& icc, Rgb pixel);

// ΔE76 between two sRGB pixels (CIELAB under D50).
double DeltaE76(Rgb a, Rgb b);

}  // namespace vxtest
