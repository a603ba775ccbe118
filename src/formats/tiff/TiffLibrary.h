// TIFF files outside the reader's own layouts, read through libtiff: every
// compression libtiff knows (Deflate, JPEG, CCITT G3/G4, ...), tiles,
// separate planes, other bit depths, floating-point samples, subsampled
// YCbCr and BigTIFF. libtiff reads the TIFF data at the stream's position through the
// stream itself (no file name is handed over), its warnings are silenced, and
// its errors are raised as EInvalidGraphic with the library's message.
#pragma once

#include "platform/Bitmap.h"

namespace vx {

// Replaces bitmap with the first image of the TIFF data at the stream's
// position: 24 bits, or 32 bits with premultiplied alpha (composited over
// white when it leaves 32 bits) when the file has an alpha sample; turned
// upright by the file's orientation tag unless AutoOrient() is off. Fills
// bitmap.Metadata (ICC profile, XMP packet, orientation). The picture limit
// is checked and every strip or tile is checked against the file's size
// before the pixels are allocated.
void LoadTiffWithLibrary(TStream& stream, TBitmap& bitmap);

// What LoadTiffWithLibrary would give, from the first directory alone.
void ReadTiffInfoWithLibrary(TStream& stream, TPictureInfo& info);

}  // namespace vx
