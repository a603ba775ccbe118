// Geometry of a printed picture: page positions in tenths of a millimetre,
// their conversion to printer pixels, the rectangle a picture is fitted into,
// the size a picture prints at when it keeps its on-screen size, and the
// rectangle it is painted into on screen. No GUI library here: the print
// report applies these to whatever printer the job runs on.
#pragma once

#include "platform/Types.h"

namespace vx {

// Rounds to the nearest integer; an exact half goes to the even neighbour.
int RoundHalfEven(double value);

// Tenths of a millimetre covered by a length in pixels at the given dots per
// inch (design layouts are kept at 96 dots per inch).
double PixelsToTenthsMm(int pixels, double dpi = 96.0);

// A page position or length in tenths of a millimetre as printer pixels, for
// a printer of the given dots per inch (nearest pixel).
int TenthsMmToPixels(double tenths, double dpi);

// Position and size of an element in tenths of a millimetre, relative to the
// band or page that holds it.
struct TReportRect {
    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;
};

// The element's rectangle in printer pixels, for a holder at offsets (ox, oy)
// in tenths of a millimetre: each edge is converted on its own, so adjacent
// elements meet without gaps.
TRect PrintedRect(const TReportRect& layout, double ox, double oy, double dpiX, double dpiY);

// The largest rectangle of the picture's proportions inside printed, centred
// along the direction with free space. A picture without a positive size gets
// the printed rectangle itself.
TRect FittedRect(const TRect& printed, int pictureWidth, int pictureHeight);

// Printer pixels covered by a picture printed at its on-screen size (one
// picture pixel per screen pixel at screenDpi), for a printer of dpiX x dpiY.
TSize OnScreenPrintSize(int pictureWidth, int pictureHeight, double screenDpi, double dpiX, double dpiY);

// The rectangle of an on-screen-size picture: it starts at the printed
// rectangle's top-left corner; centred, it moves by half the free space of an
// area of areaWidth x areaHeight printer pixels (negative when the picture is
// larger, so it is cropped evenly).
TRect OnScreenDrawRect(const TRect& printed, TSize size, bool center, int areaWidth, int areaHeight);

// Where a printed picture goes on the page.
struct TPrintPlacement {
    TRect Printed;        // the element's rectangle in printer pixels
    TRect Draw;           // the rectangle the picture is stretch-drawn into
    bool Clip = false;    // drawing is clipped to Printed (on-screen size)
    bool Fitted = false;  // the picture was shrunk to fit Printed
};

// Everything the placement depends on.
struct TPrintPlacementInput {
    TReportRect Layout;           // the element, tenths of a millimetre
    double OffsetX = 0;           // the holder's offsets, tenths of a millimetre
    double OffsetY = 0;
    int DesignWidth = 0;          // the element's design size, screen pixels
    int DesignHeight = 0;
    int PictureWidth = 0;
    int PictureHeight = 0;
    bool Stretch = true;
    bool Center = true;
    double ScreenDpi = 96.0;
    double PrinterDpiX = 600.0;
    double PrinterDpiY = 600.0;
};

// A picture larger than the design size in either direction is fitted into
// the printed rectangle when stretching is allowed; any other picture prints
// at its on-screen size, clipped to the printed rectangle.
TPrintPlacement PlacePrintedPicture(const TPrintPlacementInput& in);

// The rectangle a picture is painted into on screen, in an element of
// clientWidth x clientHeight pixels. With stretching, a picture wider than
// the element is shrunk to its width, then, if still higher, to its height,
// keeping its proportions; otherwise it keeps its own size. Centred, it moves
// by half the free space; else it starts at (0, 0).
TRect ScreenPaintRect(int pictureWidth, int pictureHeight, int clientWidth, int clientHeight, bool stretch,
                      bool center);

}  // namespace vx
