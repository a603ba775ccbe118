// How a conversion sizes its picture: the percentage reduction of each path
// or a requested width, height, box or long edge, and the resampler that
// produces the pixels.
#pragma once

#include "platform/Bitmap.h"

namespace vx {

enum class TResizeMode {
    Percent,   // the path's own reduction rule
    Width,     // the width given, the height in proportion
    Height,    // the height given, the width in proportion
    Fit,       // inside a box Width x Height, proportions kept
    LongEdge,  // the longer side given, the other in proportion
};

struct TResizeOptions {
    TResizeMode Mode = TResizeMode::Percent;
    int Percent = 100;   // Percent: 0..100
    int Width = 0;       // Width, Fit
    int Height = 0;      // Height, Fit
    int LongEdge = 0;    // LongEdge
    bool NoEnlarge = false;  // a picture already within the request keeps its size
};

// The two paths, which differ in their percentage rule and default resampler.
enum class TScalingPath {
    Convert,  // main window and `convert`: ComputeTargetSize, colour-on-colour stretch
    Batch,    // batch run: each side rounded (at least 1), box average ResampleBitmap
};

enum class TResampler {
    Default,   // the path's own
    Stretch,   // colour-on-colour: one source pixel per target pixel, no averaging
    Box,       // batch run's box average in percent mode, area average otherwise
    Lanczos3,
};

// Target size of the requested modes, with ComputeTargetSize's rounding: the
// side that the request fixes takes its value, the other follows with a
// truncating integer proportion of the source (64-bit product), raised to 1
// so that a request never gives an empty picture. Fit fixes the side that
// limits the scale. With NoEnlarge a picture that already fits (its width
// for Width, its height for Height, both sides for Fit, its longer side for
// LongEdge) keeps its size. An empty source gives 0 x 0. Percent mode gives
// ComputeTargetSize.
TSize ComputeResizeTarget(int width, int height, const TResizeOptions& resize);

// The batch run's percentage rule: each side round(side * percent / 100),
// halves to even, at least 1 (an empty source gives 1 x 1, as ResampleBitmap).
TSize BatchTargetSize(int width, int height, int percent);

// The target size a path gives a source of this size.
TSize ScaledSize(int width, int height, const TResizeOptions& resize, TScalingPath path);

// The resampler a path uses: the one chosen, or the path's own for Default
// (the stretch for Convert, the box average for Batch).
TResampler ChosenResampler(TResampler resampler, TScalingPath path);

// Scales the working picture for a path. Percent mode with the path's own
// resampler is exactly what the path does today (BuildJpeg's stretch,
// ResampleBitmap); every other combination computes ScaledSize and fills it
// with the chosen resampler. The source is taken by value so that a caller
// that moves it in lets it go once scaled. The result is 24 bits.
TBitmap ScalePicture(TBitmap source, const TResizeOptions& resize, TResampler resampler, TScalingPath path);
// The same from a picture the caller keeps (the main window's working
// picture): read in place, never changed.
TBitmap ScaledCopy(const TBitmap& source, const TResizeOptions& resize, TResampler resampler, TScalingPath path);

}  // namespace vx
