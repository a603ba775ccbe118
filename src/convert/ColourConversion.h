// Colour profiles on the way to the JPEG, through lcms2: every lcms2 call of
// the program is here, in its own context with its log silenced. A profile
// is checked (CheckIccProfile: declared sizes, signature, tag table) before
// lcms2 parses it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Bitmap.h"

namespace vx {

enum class TIccMode {
    // The default: pixels under a profile that is not sRGB are converted to
    // sRGB (no profile written); sRGB and profile-less sources as they are.
    Auto,
    Keep,  // the source's profile written into the JPEG, the numbers as they are
    Srgb,  // pixels converted from the source's profile to sRGB, no profile written
    Drop,  // neither: the numbers as they are, no profile
};

// Converts the pixels from the profile to sRGB (perceptual intent) with
// lcms2. An empty profile means sRGB already: nothing to do. A profile that
// fails the checks, is not RGB or gray, or that lcms2 refuses leaves the
// pixels as they are, with a warning.
void ConvertToSrgb(TBitmap& picture, std::span<const std::uint8_t> icc, std::vector<std::string>& warnings);

// True when the profile (RGB or gray, valid) maps every 8-bit colour of a
// test grid to itself in sRGB within one level: an sRGB profile, whoever
// wrote it. False for other profiles and for profiles lcms2 cannot use.
bool IsSrgbEquivalent(std::span<const std::uint8_t> icc);

// The colour step of a conversion for a mode: Srgb converts, Auto converts
// what IsSrgbEquivalent refuses (an RGB or gray profile only: the pixels of
// a CMYK source are the reader's own RGB, which its profile does not
// describe), Keep and Drop leave the pixels.
void ApplyIccMode(TBitmap& picture, std::span<const std::uint8_t> icc, TIccMode mode,
                  std::vector<std::string>& warnings);

// The profile's description (lcms2's reading of its desc tag), empty when
// none can be read.
std::string IccProfileDescription(std::span<const std::uint8_t> icc);

}  // namespace vx
