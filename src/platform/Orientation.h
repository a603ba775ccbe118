// Pictures the right way up: the EXIF orientation values (TIFF 6.0 tag 274,
// 1-8) and the pixel transformation that shows a picture upright.
#pragma once

#include "platform/Bitmap.h"

namespace vx {

// Whether readers apply the orientation their file declares when they load
// it (default true). The command line turns it off with --no-auto-orient.
bool AutoOrient();
void SetAutoOrient(bool enabled);

// Transforms bitmap so that a picture stored with the given orientation
// shows upright: 2 mirrors, 3 turns by 180 degrees, 4 flips, 5 transposes,
// 6 turns clockwise by 90 degrees, 7 transverses, 8 turns counter-clockwise.
// 1, 0 and values outside 1..8 leave the bitmap as it is. Bitmaps of 1 and 4
// bits become 8 bits with the same colour table.
void ApplyOrientation(TBitmap& bitmap, int orientation);

}  // namespace vx
