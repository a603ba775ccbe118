// TIFF files outside the reader's own layouts, read through libtiff: every
// compression libtiff knows (Deflate, JPEG, CCITT G3/G4, ...), tiles,
// separate planes, other bit depths, floating-point samples, subsampled
// YCbCr and BigTIFF. libtiff reads the TIFF data at the stream's position through the
// stream itself (no file name is handed over), its warnings are silenced, and
// its errors are raised as EInvalidGraphic with the library's message.
#pragma once

#include <memory>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Rows.h"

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

// The rows LoadTiffWithLibrary gives for the TIFF file at path, top to
// bottom, decoded in the same bands of whole strips through libtiff's RGBA
// conversion, for a picture in strips of contiguous samples, without alpha,
// that libtiff's conversion reads and whose rows need no turn (orientation
// top-left, or AutoOrient() off); metadata as that load fills it. Null for
// every other file (read whole), also when it cannot be opened.
std::unique_ptr<IRowSource> OpenTiffLibraryRows(const std::string& path, TPictureMetadata& metadata);

}  // namespace vx
