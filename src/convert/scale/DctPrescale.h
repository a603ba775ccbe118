// The Lanczos-3 resampler on a JPEG that flows in bands: libjpeg decodes it
// at a reduced DCT scale first, as long as the decoded picture keeps at
// least twice the target's size on both sides. The kernel then works from
// far fewer pixels; the result is close to a full decode's (its quality
// against one is measured in docs/benchmarks.md) but not byte for byte the
// same, which is why only this resampler does it.
#pragma once

#include "convert/scale/Scale.h"
#include "platform/Graphics.h"
#include "platform/Rows.h"

namespace vx {

// The numerator n of the smallest scale n/8 (1..8) whose decoded size,
// rounded up as libjpeg rounds it, is at least twice target on both sides;
// 8 (a full decode) when none is smaller.
unsigned DctPrescaleNumerator(int width, int height, TSize target);

// When rows is a JPEG reader not yet read, the resampler Lanczos-3 and the
// target smaller than half the picture: sets the reader's scale and gives
// true with target, the size the full picture scales to (the scaled rows
// go to that size, not to the size of the reduced picture's own rule).
bool PrescaleJpegRows(IRowSource& rows, const TResizeOptions& resize, TResampler resampler, TScalingPath path,
                      TSize& target);

}  // namespace vx
