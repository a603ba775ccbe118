// Bridges between the imaging core and Qt: bitmaps to images and back, and
// painting a graphic on a widget. A graphic is rendered through its own
// Draw onto a bitmap of exactly the size it covers on screen, and that
// bitmap is drawn 1:1, so the screen shows the core's scaling, unsmoothed.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSize>

#include "platform/Bitmap.h"

namespace vx::ui {

// A 24-bit image of the bitmap (any pixel format).
QImage BitmapToQImage(const TBitmap& bitmap);
// A 24-bit bitmap of the image; transparent parts come out white.
TBitmap QImageToBitmap(const QImage& image);

// Renders graphic stretched into dest (client coordinates) and returns the
// part inside the client area; origin receives its top-left corner. Parts
// of dest the graphic leaves transparent show background.
QImage RenderGraphic(TGraphic& graphic, const TRect& dest, const QSize& client, const QColor& background,
                     QPoint* origin);

void PaintGraphic(QPainter& painter, TGraphic& graphic, const TRect& dest, const QSize& client,
                  const QColor& background);

}  // namespace vx::ui
