// Bridges between the imaging core and Qt: bitmaps to images and back, and
// painting a graphic on a widget. A graphic is rendered through its own
// Draw onto a bitmap of exactly the device pixels it covers on screen, and
// that bitmap is drawn 1:1, so the screen shows the core's scaling,
// unsmoothed, also on a screen scaled by 1.5 or 2 (the picture is scaled
// once, straight to device pixels, never enlarged afterwards).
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

// A rectangle of client coordinates in device pixels: each edge scaled by
// the device pixel ratio and rounded.
TRect DeviceRect(const TRect& r, qreal devicePixelRatio);

// Renders graphic stretched into dest (client coordinates) at the device
// pixel ratio and returns the part inside the client area, as an image of
// that ratio; origin receives its top-left corner in client coordinates.
// Parts of dest the graphic leaves transparent show background.
QImage RenderGraphic(TGraphic& graphic, const TRect& dest, const QSize& client, const QColor& background,
                     QPointF* origin, qreal devicePixelRatio = 1.0);

// Paints graphic into dest at the device pixel ratio of the painter's device.
void PaintGraphic(QPainter& painter, TGraphic& graphic, const TRect& dest, const QSize& client,
                  const QColor& background);

}  // namespace vx::ui
