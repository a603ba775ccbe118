/*
 * Converts between the core's bitmaps and Qt images, and draws a graphic on a widget without a
 * second scaling. PaintGraphic finds the pixel ratio of the device, has RenderGraphic stretch the
 * graphic onto a 24-bit bitmap covering just the visible device pixels, and draws the result at
 * the returned origin. RenderGraphic works in device pixels throughout and goes back to client
 * coordinates only for that origin. An empty image stands for nothing to draw.
 */
#include "toolkit/GraphicPainter.h"

#include <algorithm>
#include <cstring>

#include <QPaintEngine>
#include <QtMath>

#include "platform/Canvas.h"

namespace vx::ui {

QImage BitmapToQImage(const TBitmap& bitmap) {
    if (bitmap.Empty()) return {};
    const TBitmap* src = &bitmap;
    TBitmap converted;
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit) {
        converted = To24Bit(bitmap);
        src = &converted;
    }
    QImage image(src->Width(), src->Height(), QImage::Format_BGR888);
    if (image.isNull()) return {};
    const std::size_t rowBytes = std::size_t(src->Width()) * 3;
    // Rows are copied one at a time because QImage pads its lines to four bytes: a row 5 pixels
    // wide holds 15 bytes of colour but occupies 16.
    for (int y = 0; y < src->Height(); ++y) std::memcpy(image.scanLine(y), src->ScanLine(y), rowBytes);
    return image;
}

TBitmap QImageToBitmap(const QImage& image) {
    if (image.isNull()) return TBitmap(0, 0, TPixelFormat::pf24bit);
    TBitmap out(image.width(), image.height(), TPixelFormat::pf24bit);
    if (!image.hasAlphaChannel()) {
        const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
        for (int y = 0; y < bgr.height(); ++y)
            std::memcpy(out.ScanLine(y), bgr.constScanLine(y), std::size_t(bgr.width()) * 3);
        return out;
    }
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        std::uint8_t* d = out.ScanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            const int a = qAlpha(s[x]);
            // Blends one channel over white; the 127 rounds to nearest. Black at alpha 128 gives
            // (0 + 255 * 127 + 127) / 255 = 127.
            auto over = [a](int c) { return std::uint8_t((c * a + 255 * (255 - a) + 127) / 255); };
            d[3 * x] = over(qBlue(s[x]));
            d[3 * x + 1] = over(qGreen(s[x]));
            d[3 * x + 2] = over(qRed(s[x]));
        }
    }
    return out;
}

TRect DeviceRect(const TRect& r, qreal dpr) {
    // Scaling edges, not sizes, keeps rectangles that share an edge touching. At ratio 1.5, edges
    // 1 and 4 become 2 and 6.
    return TRect(qRound(r.Left * dpr), qRound(r.Top * dpr), qRound(r.Right * dpr), qRound(r.Bottom * dpr));
}

QImage RenderGraphic(TGraphic& graphic, const TRect& dest, const QSize& client, const QColor& background,
                     QPointF* origin, qreal dpr) {
    if (dpr <= 0) dpr = 1.0;
    const TRect d = DeviceRect(dest, dpr);
    const QRect deviceClient(0, 0, qCeil(client.width() * dpr), qCeil(client.height() * dpr));
    // TRect's right and bottom edges lie just outside, while QRect's second corner is its last
    // pixel, hence the -1.
    const QRect visible = QRect(QPoint(d.Left, d.Top), QPoint(d.Right - 1, d.Bottom - 1)).intersected(deviceClient);
    // Written before the early return, so the caller's origin is set even when no image comes
    // back.
    if (origin) *origin = QPointF(visible.left() / dpr, visible.top() / dpr);
    if (visible.isEmpty() || d.IsEmpty() || graphic.Empty()) return {};
    TBitmap target(visible.width(), visible.height(), TPixelFormat::pf24bit);
    TCanvas& canvas = target.Canvas();
    canvas.Brush.Color = RGBColor(std::uint8_t(background.red()), std::uint8_t(background.green()),
                                  std::uint8_t(background.blue()));
    canvas.FillRect(TRect(0, 0, target.Width(), target.Height()));
    // The whole destination is passed, shifted but not cropped, so that clipping leaves the scale
    // unchanged. With d.Left at -20 and the visible part starting at 0, the stretch begins 20
    // pixels left of the bitmap.
    canvas.StretchDraw(TRect(d.Left - visible.left(), d.Top - visible.top(), d.Right - visible.left(),
                             d.Bottom - visible.top()),
                       graphic);
    QImage image = BitmapToQImage(target);
    // With the ratio set, drawing at a client position lays one image pixel on one device pixel.
    image.setDevicePixelRatio(dpr);
    return image;
}

void PaintGraphic(QPainter& painter, TGraphic& graphic, const TRect& dest, const QSize& client,
                  const QColor& background) {
    // The device painted on (the window's backing store, or an image when the
    // widget is rendered elsewhere) tells how many pixels a client pixel has.
    const QPaintDevice* device = painter.paintEngine() ? painter.paintEngine()->paintDevice() : painter.device();
    const qreal dpr = device ? device->devicePixelRatioF() : 1.0;
    QPointF origin;
    const QImage image = RenderGraphic(graphic, dest, client, background, &origin, dpr);
    if (image.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(origin, image);
}

}  // namespace vx::ui
