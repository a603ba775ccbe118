// The batch run's resampler: a box average by a factor.
#pragma once

#include "platform/Bitmap.h"

namespace vx {

// Box-average resampling by factor (0..1, values outside are clamped): the
// target gets round(side * factor) pixels a side (halves to even, at least
// 1), every target pixel is the average of a block of source pixels with the
// same step SW / TW for rows and columns. Source is switched to 24 bits for
// the work and given its pixel format back; target becomes 24 bits.
void ResampleBitmap(TBitmap& source, TBitmap& target, double factor);

}  // namespace vx
