// Where a picture is drawn inside a client area: fitted, centred, stretched
// and zoomed. Shared by the picture panes and the printable image element.
#pragma once

#include "platform/Types.h"

namespace vx {

struct TViewLayout {
    bool Stretch = false;
    bool Center = true;
    bool Proportional = true;
    int ZoomX = 100;  // percent
    int ZoomY = 100;  // percent
};

// The rectangle, in client coordinates, into which a picture of natural size
// pictureWidth x pictureHeight (0 x 0 when empty) is stretch-drawn:
//  - Proportional shrinks a picture larger than the client in either
//    direction to fit, keeping its aspect ratio (never enlarges);
//  - Stretch then takes the whole client area, else Center moves the
//    rectangle to the middle (integer offsets truncated toward zero), else
//    the picture keeps its natural size at the top-left corner;
//  - the zoom grows the rectangle by the natural size times (zoom - 100) %,
//    symmetrically when centred, to the right and bottom otherwise.
TRect DestinationRect(int pictureWidth, int pictureHeight, int clientWidth, int clientHeight,
                      const TViewLayout& layout);

}  // namespace vx
