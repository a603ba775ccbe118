/*
 * Computes where a picture lands on a printed page or in a screen element, using plain arithmetic
 * with no state kept between calls. PlacePrintedPicture drives the print side: it converts the
 * layout to printer pixels, then either fits the picture into that rectangle or sizes it from the
 * screen density and positions it for clipping. ScreenPaintRect works separately, in screen pixels
 * only. Both sides round through helpers that end in ClampToInt.
 */
#include "convert/PrintGeometry.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vx {

namespace {

// Keeps a converted coordinate inside int; printer coordinates never come
// near the limits, but a hostile layout must not overflow the conversion.
int ClampToInt(double v) {
    // NaN has to go first: both range tests below are false for it, and converting it to int is
    // undefined.
    if (!(v == v)) return 0;  // NaN
    if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(v);
}

}  // namespace

int RoundHalfEven(double value) {
    const double f = std::floor(value);
    const double diff = value - f;
    double r = f;
    if (diff > 0.5) {
        r = f + 1;
    } else if (diff == 0.5) {
        // The parity test also holds below zero: -2.5 has floor -3, whose fmod is -1, so the
        // result is -2, while 2.5 gives 2.
        r = std::fmod(f, 2.0) == 0.0 ? f : f + 1;
    }
    return ClampToInt(r);
}

double PixelsToTenthsMm(int pixels, double dpi) { return double(pixels) * 254.0 / dpi; }

// std::round sends exact halves away from zero, unlike RoundHalfEven, so the two are not
// interchangeable.
int TenthsMmToPixels(double tenths, double dpi) { return ClampToInt(std::round(tenths * dpi / 254.0)); }

TRect PrintedRect(const TReportRect& layout, double ox, double oy, double dpiX, double dpiY) {
    return TRect(TenthsMmToPixels(ox + layout.Left, dpiX), TenthsMmToPixels(oy + layout.Top, dpiY),
                 TenthsMmToPixels(ox + layout.Left + layout.Width, dpiX),
                 TenthsMmToPixels(oy + layout.Top + layout.Height, dpiY));
}

TRect FittedRect(const TRect& printed, int pictureWidth, int pictureHeight) {
    const std::int64_t W = pictureWidth, H = pictureHeight;
    if (W <= 0 || H <= 0) return printed;
    const std::int64_t w = std::int64_t(printed.Right) - printed.Left;
    const std::int64_t h = std::int64_t(printed.Bottom) - printed.Top;
    // The products are taken in 64 bits: a tall picture on a high-resolution
    // printer exceeds 32 bits (H x w).
    if (double(W) / double(w) > double(H) / double(h)) {
        // The picture is relatively wider, so it takes the full width: 400 x 200 in 1000 x 1000
        // gives f = 500 and d = 250.
        const std::int64_t f = H * w / W;
        const std::int64_t d = (h - f) / 2;
        return TRect(printed.Left, ClampToInt(double(printed.Top + d)), printed.Right,
                     ClampToInt(double(printed.Top + d + f)));
    }
    // Equal proportions also come here and fill the rectangle, with d = 0.
    const std::int64_t f = W * h / H;
    const std::int64_t d = (w - f) / 2;
    return TRect(ClampToInt(double(printed.Left + d)), printed.Top, ClampToInt(double(printed.Left + d + f)),
                 printed.Bottom);
}

TSize OnScreenPrintSize(int pictureWidth, int pictureHeight, double screenDpi, double dpiX, double dpiY) {
    // Picture pixels -> inches on screen -> tenths of a millimetre -> printer
    // pixels (the printer's pixels per tenth of a millimetre are dpi / 254).
    const double perTenthX = dpiX / 254.0, perTenthY = dpiY / 254.0;
    return TSize{RoundHalfEven(double(pictureWidth) / screenDpi * 254.0 * perTenthX),
                 RoundHalfEven(double(pictureHeight) / screenDpi * 254.0 * perTenthY)};
}

TRect OnScreenDrawRect(const TRect& printed, TSize size, bool center, int areaWidth, int areaHeight) {
    TRect r = Bounds(printed.Left, printed.Top, size.cx, size.cy);
    if (center) {
        // Integer division truncates toward zero, also for a negative
        // difference (a picture larger than the area).
        const int dx = (areaWidth - size.cx) / 2, dy = (areaHeight - size.cy) / 2;
        r = TRect(r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy);
    }
    return r;
}

TPrintPlacement PlacePrintedPicture(const TPrintPlacementInput& in) {
    TPrintPlacement p;
    p.Printed = PrintedRect(in.Layout, in.OffsetX, in.OffsetY, in.PrinterDpiX, in.PrinterDpiY);
    // Picture and design size are compared in screen pixels; the printed rectangle plays no part
    // in the choice.
    if (in.Stretch && (in.PictureHeight > in.DesignHeight || in.PictureWidth > in.DesignWidth)) {
        p.Draw = FittedRect(p.Printed, in.PictureWidth, in.PictureHeight);
        p.Fitted = true;
        return p;
    }
    const TSize size =
        OnScreenPrintSize(in.PictureWidth, in.PictureHeight, in.ScreenDpi, in.PrinterDpiX, in.PrinterDpiY);
    // The area is converted from the bare width and height, so it can differ by a pixel from
    // Printed, whose edges are rounded separately.
    p.Draw = OnScreenDrawRect(p.Printed, size, in.Center, TenthsMmToPixels(in.Layout.Width, in.PrinterDpiX),
                              TenthsMmToPixels(in.Layout.Height, in.PrinterDpiY));
    p.Clip = true;
    return p;
}

TRect ScreenPaintRect(int pictureWidth, int pictureHeight, int clientWidth, int clientHeight, bool stretch,
                      bool center) {
    int w = pictureWidth, h = pictureHeight;
    if (stretch) {
        if (w > clientWidth && w > 0) {
            h = RoundHalfEven(double(h) * clientWidth / w);
            w = clientWidth;
        }
        // Tests the height already reduced above: 800 x 600 in 400 x 200 becomes 400 x 300, then
        // 267 x 200.
        if (h > clientHeight && h > 0) {
            w = RoundHalfEven(double(w) * clientHeight / h);
            h = clientHeight;
        }
    }
    TRect r(0, 0, w, h);
    if (center) {
        const int dx = (clientWidth - w) / 2, dy = (clientHeight - h) / 2;
        r = TRect(dx, dy, dx + w, dy + h);
    }
    return r;
}

}  // namespace vx
