// Resamplers to an exact target size, beside the two the program's paths use
// by default (the colour-on-colour stretch and the batch run's box average):
// an area average and a separable Lanczos-3. Both take any bitmap (converted
// to 24 bits first) and give a 24-bit picture; both work down the columns
// first, then along the rows, and use integer weights only, so the output is
// the same on every machine.
#pragma once

#include <memory>

#include "convert/scale/Scale.h"
#include "platform/Bitmap.h"
#include "platform/Rows.h"

namespace vx {

// Every target pixel is the mean of the source area it covers, partly
// covered pixels weighted by the covered fraction (weights of 14 fractional
// bits per axis), rounded once. Enlarging, a target pixel inside one source
// pixel takes its colour.
TBitmap ResampleArea(const TBitmap& source, int width, int height);

// Lanczos-3, sinc(x) sinc(x / 3) for |x| < 3, one axis after the other with
// an 8-bit result between the two.
// Target pixel t samples the source at (t + 0.5) * s - 0.5, s = source side /
// target side; reducing, the kernel is widened by s so that every source
// pixel contributes, and pixels beyond the edges repeat the edge pixel. A
// reduction by s >= 4 first averages blocks of k = floor(s / 2) pixels, then
// applies the kernel for the remaining s / k: the same result within one
// level, at a fraction of the cost. Positions are taken to 1/64 pixel and the
// weights to 6 fractional bits down the columns and 12 along the rows; this
// is the arithmetic of libvips' resize, whose output this one reproduces
// within one level when the target sides are the source sides times the scale.
TBitmap ResampleLanczos3(const TBitmap& source, int width, int height);

// The two over rows that come in bands (width, height > 0, a source of at
// least one pixel): the bytes of the whole-picture functions, with a window
// of source rows of the kernel's height.
std::unique_ptr<IRowSource> AreaRows(IRowSource& source, int width, int height, int bandRows);
std::unique_ptr<IRowSource> Lanczos3Rows(IRowSource& source, int width, int height, int bandRows);
// About the source rows such a resampler holds at once (Box: area, Lanczos3).
int HeldRows(TResampler resampler, int sourceHeight, int height);

}  // namespace vx
