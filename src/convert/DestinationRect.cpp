/*
 * Works in three steps: a fitted size, a placement that uses or ignores it, then the zoom. A 400 x
 * 200 picture centred in 100 x 100 fits to 100 x 50 and lands at (0, 25, 100, 75). Nothing clips
 * the result, so a zoom can push it outside the client area.
 */
#include "convert/DestinationRect.h"

#include <cmath>

namespace vx {

TRect DestinationRect(int pictureWidth, int pictureHeight, int clientWidth, int clientHeight,
                      const TViewLayout& layout) {
    const int w0 = pictureWidth;
    const int h0 = pictureHeight;
    const int cw = clientWidth;
    const int ch = clientHeight;
    int w = w0;
    int h = h0;

    if (layout.Proportional && (w > cw || h > ch)) {
        // One side can be zero while the other exceeds the client; the ratio would then be zero or
        // infinite.
        if (w <= 0 || h <= 0) {
            w = cw;
            h = ch;
        } else {
            const double ratio = double(w) / double(h);
            if (w > h) {
                w = cw;
                h = int(std::trunc(cw / ratio));
                // For 300 x 200 in 300 x 100 the width gives a height of 200, so the height
                // decides instead: 150 x 100.
                if (h > ch) {
                    h = ch;
                    w = int(std::trunc(ch * ratio));
                }
            } else {
                h = ch;
                w = int(std::trunc(ch * ratio));
                if (w > cw) {
                    w = cw;
                    h = int(std::trunc(cw / ratio));
                }
            }
        }
    }

    TRect r(0, 0, w, h);
    if (layout.Stretch) {
        r = TRect(0, 0, cw, ch);
    } else if (layout.Center) {
        const int dx = (cw - w) / 2;  // C++ division truncates toward zero
        const int dy = (ch - h) / 2;
        r = TRect(dx, dy, dx + w, dy + h);
    } else {
        r = TRect(0, 0, w0, h0);
    }

    // The zoom is measured on the natural size, not on the fitted one.
    const int dx = int(std::trunc(w0 * (layout.ZoomX / 100.0))) - w0;
    const int dy = int(std::trunc(h0 * (layout.ZoomY / 100.0))) - h0;
    if (layout.Center) {
        // Halves truncate: dx = 5 adds 2 on each side, 4 in all. A zoom below 100 makes dx
        // negative and shrinks the rectangle.
        r.Left -= dx / 2;
        r.Right += dx / 2;
        r.Top -= dy / 2;
        r.Bottom += dy / 2;
    } else {
        r.Right += dx;
        r.Bottom += dy;
    }
    return r;
}

}  // namespace vx
