// Pictures decoded smaller than their full size, for thumbnails and
// previews, by the readers that can do it much faster than a full load:
// camera RAW files from their embedded preview, JPEG 2000 at one of the
// codestream's lower resolutions.
#pragma once

#include <string>

#include "platform/Bitmap.h"

namespace vx {

// Whether the reader of the file's extension has a reduced decode.
bool HasReducedDecode(const std::string& path);

// When it has: out holds the picture upright, at least minWidth x
// minHeight where the file allows (never larger than a full load would be
// needed for), and the result is true. False, with out untouched, when the
// file's reader has none: the caller loads the file as usual. Raises what
// opening the file and its reader raise.
bool LoadReducedPicture(const std::string& path, int minWidth, int minHeight, TBitmap& out);

}  // namespace vx
