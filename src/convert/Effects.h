// The effect pipeline of the working picture: every pixel of the source goes
// through the colour stages in a fixed order and is written into the working
// bitmap. With every setting at zero (the program's settings) each stage
// leaves the value unchanged, so the working picture is an exact copy.
#pragma once

#include <cstdint>

#include "platform/Bitmap.h"

namespace vx {

// The nineteen effect settings of the working-picture control.
struct TEffectSettings {
    int Brightness = 0;
    int Contrast = 0;
    bool GrayScale = false;
    int Lightness = 0;
    int Darkness = 0;
    int Saturation = 0;
    int Splitlight = 0;
    bool Invert = false;
    int ColorNoise = 0;
    int MonoNoise = 0;
    int Posterize = 0;
    int Solorize = 0;
    bool Emboss = false;
    int Mosaic = 0;
    int SplitBlur = 0;
    int GaussianBlur = 0;
    int AntiAlias = 0;
    int Trace = 0;
    int Tile = 0;

    bool operator==(const TEffectSettings&) const = default;
};

// True when one of the spatial effects (emboss, mosaic, blurs, anti-alias,
// trace, tile) is active; the pipeline then reads the effect bitmap instead
// of the loaded picture.
bool AnySpatialEffect(const TEffectSettings& s);

// One pixel's channels while it moves through the stages (0..255 on entry).
struct TRgb {
    int R = 0;
    int G = 0;
    int B = 0;
    bool operator==(const TRgb&) const = default;
};

// The stages, in pipeline order. Each is the identity when its settings are
// at zero. The formulas of the individual effects are supplied by the effect
// module; until then an active effect passes its input through unchanged.
namespace stages {
TRgb PosterizeOrSolarize(const TRgb& in, const TEffectSettings& s);
// value + noise + contrast, lightness and darkness terms + brightness, clamped to 0..255.
TRgb Sum(const TRgb& in, const TRgb& noise, const TEffectSettings& s);
TRgb SplitLight(const TRgb& in, const TEffectSettings& s);
TRgb GrayOrSaturation(const TRgb& in, const TEffectSettings& s);
TRgb Invert(const TRgb& in, const TEffectSettings& s);
}  // namespace stages

// Runs the pipeline: every pixel of source (24 bits) through the stages into
// the same pixel of working (24 bits, same size), with the noise layer's
// bytes (24 bits, same size) added in the sum stage when one is given.
// Returns false and writes nothing when the bitmaps do not fit together.
bool RunEffectPipeline(const TBitmap& source, const TBitmap* noise, TBitmap& working, const TEffectSettings& s);

}  // namespace vx
