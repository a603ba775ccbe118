// The effect pipeline of the working picture: every pixel of the source goes
// through the colour stages in a fixed order and is written into the working
// bitmap. With every setting at zero (the program's settings) each stage
// leaves the value unchanged, so the working picture is an exact copy.
//
// The module also holds the noise layer (per-pixel values added in the sum
// stage) and the spatial effects, which turn a copy of the loaded 24-bit
// picture into the effect bitmap the pipeline then reads instead.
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

// The spatial effects in the order the pipeline looks for the active one.
enum class TSpatialEffect { None, Emboss, Mosaic, SplitBlur, GaussianBlur, AntiAlias, Trace, Tile };
// The first active spatial effect in that order, or None.
TSpatialEffect ActiveSpatialEffect(const TEffectSettings& s);

// One pixel's channels while it moves through the stages (0..255 on entry).
struct TRgb {
    int R = 0;
    int G = 0;
    int B = 0;
    bool operator==(const TRgb&) const = default;
};

// The stages, in pipeline order. Each is the identity when its settings are
// at zero. Intermediate sums are computed in 64 bits, so settings without an
// upper or lower limit (contrast, lightness, darkness, saturation) cannot
// overflow; the clamps then bring the values back to 0..255.
namespace stages {
// Posterize (Posterize != 0): v = round(v / P) * P, ties to even; may exceed
// 255 until the sum stage clamps it. Otherwise solarize (Solorize != 0): the
// channels are inverted when their integer mean exceeds 255 - S.
TRgb PosterizeOrSolarize(const TRgb& in, const TEffectSettings& s);
// value + noise + contrast, lightness and darkness terms + brightness, clamped to 0..255.
TRgb Sum(const TRgb& in, const TRgb& noise, const TEffectSettings& s);
// Splitlight passes of v = round(sin(v / 255 * pi / 2) * 255).
TRgb SplitLight(const TRgb& in, const TEffectSettings& s);
// Gray scale (0.3 R + 0.59 G + 0.11 B, ties to even), otherwise saturation
// around the channels' integer mean.
TRgb GrayOrSaturation(const TRgb& in, const TEffectSettings& s);
TRgb Invert(const TRgb& in, const TEffectSettings& s);
}  // namespace stages

// Runs the pipeline: every pixel of source (24 bits) through the stages into
// the same pixel of working (24 bits, same size), with the noise layer's
// bytes (24 bits, same size) added in the sum stage when one is given.
// Returns false and writes nothing when the bitmaps do not fit together.
bool RunEffectPipeline(const TBitmap& source, const TBitmap* noise, TBitmap& working, const TEffectSettings& s);

// ---------------------------------------------------------------------------
// Noise

// The 32-bit linear congruential generator behind the noise layer:
// seed = seed * 134775813 + 1 (mod 2^32), and Next(n) is the high 32 bits of
// the 64-bit product seed * n, so 0 <= Next(n) < n.
class TNoiseRandom {
public:
    explicit TNoiseRandom(std::uint32_t seed = 0) : seed_(seed) {}
    std::uint32_t Seed() const { return seed_; }
    void SetSeed(std::uint32_t seed) { seed_ = seed; }
    // A value in 0..n-1; 0 (and the seed unchanged) for n <= 0.
    int Next(int n);

private:
    std::uint32_t seed_;
};

// The program's generator: seeded with 0 at start-up and never reseeded, so
// the noise repeats from run to run.
TNoiseRandom& ProgramNoiseRandom();

// Makes layer a 24-bit bitmap of width x height and fills it row by row,
// pixel by pixel with clamp(random(amplitude) - amplitude div 2): one value
// per channel (red, then green, then blue) for colour noise, one value for
// all three channels for monochrome noise. Needs amplitude > 0.
void BuildNoiseLayer(TBitmap& layer, int width, int height, int amplitude, bool mono, TNoiseRandom& random);

// ---------------------------------------------------------------------------
// Spatial effects. Each works in place on a bitmap (made 24-bit first, which
// the effect bitmap already is), row 0 at the top, on each channel's bytes
// separately. None of them reads or writes outside the bitmap, whatever its
// size: an empty bitmap is left as it is.

// Relief in mid-grey: each row against the row below it, three pixels to the
// right (the last three columns against the pixel straight below); the last
// row against the row above it, which is already processed. A picture of a
// single row is compared with itself.
void EmbossBitmap(TBitmap& bitmap);
// Blocks of blockSize x blockSize from (0, 0), each painted in the colour of
// its top-left pixel; nothing happens for blockSize <= 0.
void MosaicBitmap(TBitmap& bitmap, int blockSize);
// In place, top to bottom and left to right: each pixel becomes the quarter of
// the four pixels at distance a diagonally; a side that would leave the
// bitmap uses the pixel's own row or column. Nothing happens for a <= 0.
void SplitBlurBitmap(TBitmap& bitmap, int distance);
// One pass of the four-neighbour average over the inner pixels, in place; the
// outermost ring of pixels does not change.
void SmoothBitmap(TBitmap& bitmap);
// Marks in black, over passes passes, one side of every boundary between
// pixels whose colours differ in a 256-colour copy of the bitmap.
void TraceContours(TBitmap& bitmap, int passes);
// Bilinear reduction of source into dest (both used at their sizes, dest made
// 24-bit), in 15-bit fixed point. Nothing happens when either is empty.
void ShrinkBilinear(const TBitmap& source, TBitmap& dest);
// Shrinks original into one tile of tileWidth x tileHeight and repeats it
// over bitmap from (0, 0), clipped at the edges.
void TileBitmap(TBitmap& bitmap, const TBitmap& original, int tileWidth, int tileHeight);

// The value the mosaic setting keeps: negative becomes 0; with a picture,
// values above its larger dimension become that dimension.
int MosaicStoredValue(int value, const TGraphic* picture);

// The tile setting's rule: the value kept and the size of one tile.
struct TTileRule {
    int Stored = 0;       // 0: the effect is off
    int TileWidth = 10;
    int TileHeight = 10;
    bool operator==(const TTileRule&) const = default;
};
// Tiles are max(10, H div N) high and max(10, W div N) wide; when both come
// out as 10 the setting becomes max(W, H) div 10 (0 below 10 pixels both
// ways). Without a picture the tiles are 10 x 10 and the value is kept.
TTileRule TileRuleFor(int value, const TGraphic* picture);

}  // namespace vx
