// The system clipboard in its bitmap form.
#pragma once

#include "platform/Bitmap.h"
#include "platform/Graphics.h"

namespace vx::ui {

// Empties the clipboard and puts the graphic on it in its clipboard form:
// a bitmap (and what the system derives from it). Null or empty graphics
// leave the clipboard empty.
void CopyGraphicToClipboard(TGraphic* graphic);

// True when the clipboard offers a bitmap (an image put there by this or
// another program).
bool ClipboardHasBitmap();

// The clipboard's picture as a 24-bit bitmap. A PNG, BMP or JPEG picture
// another program offers is decoded by the program's own reader, under the
// program's picture limit (not Qt's smaller one); a picture beyond it is
// refused with EInvalidGraphic ClipboardTooLarge, one that cannot be read
// with ClipboardUnreadable, so the user is told why nothing was pasted.
TBitmap ClipboardPicture();

// Loads a pasted picture into bitmap through the bitmap's own clipboard load
// (the device-independent bitmap the system hands over).
void LoadPastedBitmap(TBitmap& bitmap, const TBitmap& pasted);

extern const char* const ClipboardTooLarge;    // with %s: the limit in MB
extern const char* const ClipboardUnreadable;

}  // namespace vx::ui
