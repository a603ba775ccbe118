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

// Loads the clipboard's bitmap into bitmap through the bitmap's own
// clipboard load. False, with bitmap untouched, when there is none.
bool LoadBitmapFromClipboard(TBitmap& bitmap);

}  // namespace vx::ui
