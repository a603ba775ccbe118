// The format registry of the program: every reader module's entries,
// registered in start-up order into the picture format lists of
// platform/PictureFormats.h.
#pragma once

#include "platform/PictureFormats.h"

namespace vx {

// Registers every reader module in the program's start-up order (platform
// entries, JPEG, GIF, PCX, PNG, the reader family, HEIF/AVIF, WebP, JPEG XL,
// the OLE picture entry).
// Safe to call more than once.
void InitializeFormats();

}  // namespace vx
