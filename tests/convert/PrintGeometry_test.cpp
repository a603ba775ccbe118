#include "convert/PrintGeometry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vx::TRect;

// The report's picture element: design bounds 77, 79, 640, 960 pixels.
vx::TReportRect ReportLayout() {
    return vx::TReportRect{vx::PixelsToTenthsMm(77), vx::PixelsToTenthsMm(79), vx::PixelsToTenthsMm(640),
                           vx::PixelsToTenthsMm(960)};
}

std::string Str(const TRect& r) {
    return "(" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " + std::to_string(r.Right) + ", " +
           std::to_string(r.Bottom) + ")";
}

TEST(PrintGeometry, DesignPixelsToTenthsOfMillimetre) {
    EXPECT_NEAR(vx::PixelsToTenthsMm(77), 203.73, 0.005);
    EXPECT_NEAR(vx::PixelsToTenthsMm(79), 209.02, 0.005);
    EXPECT_NEAR(vx::PixelsToTenthsMm(640), 1693.33, 0.005);
    EXPECT_DOUBLE_EQ(vx::PixelsToTenthsMm(960), 2540.0);
    // The detail band: 189.97 x 286.28 mm.
    EXPECT_NEAR(vx::PixelsToTenthsMm(718), 1899.7, 0.05);
    EXPECT_NEAR(vx::PixelsToTenthsMm(1082), 2862.8, 0.05);
}

TEST(PrintGeometry, RoundHalfEven) {
    const struct {
        double in;
        int out;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {2.4999, 2}, {2.5001, 3},
                 {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {-2.6, -3}, {7.0, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(vx::RoundHalfEven(c.in), c.out);
    }
}

TEST(PrintGeometry, PrintedRectConvertsEachEdge) {
    // 600 dpi: 6.25 printer pixels per design pixel; 481.25 -> 481, 493.75 -> 494.
    EXPECT_EQ(vx::PrintedRect(ReportLayout(), 0, 0, 600, 600), TRect(481, 494, 4481, 6494));
    // The holder's offsets are added before converting.
    EXPECT_EQ(vx::PrintedRect(ReportLayout(), 100, 254, 600, 600), TRect(717, 1094, 4717, 7094));
    // 300 x 600 dpi: each axis with its own resolution.
    EXPECT_EQ(vx::PrintedRect(ReportLayout(), 0, 0, 300, 600), TRect(241, 494, 2241, 6494));
}

// The picture element of the print report on a printer and a screen.
struct PlacementCase {
    const char* name;
    int width, height;  // picture pixels
    double screenDpi;
    bool stretch;
    TRect draw;  // printer pixels at 600 dpi
    bool fitted;
};

TEST(PrintGeometry, PlacementOfTheReportPicture) {
    const PlacementCase cases[] = {
        // 84.67 x 63.50 mm (2000 x 1500 px at 600 dpi), centred in the 4000 x 6000 rectangle.
        {"320x240", 320, 240, 96, true, TRect(1481, 2744, 3481, 4244), false},
        // Wider than the design size: full width (169.33 mm), centred vertically.
        {"1280x960", 1280, 960, 96, true, TRect(481, 1994, 4481, 4994), true},
        // Exactly the design size: on-screen size, which is the whole rectangle.
        {"640x960", 640, 960, 96, true, TRect(481, 494, 4481, 6494), false},
        // Too wide: fitted by width, f = trunc(100 * 4000 / 700) = 571, d = 2714.
        {"700x100", 700, 100, 96, true, TRect(481, 3208, 4481, 3779), true},
        // Too high: fitted by height, f = 600, d = 1700.
        {"100x1000", 100, 1000, 96, true, TRect(2181, 494, 2781, 6494), true},
        // 120 dpi screen: 1600 x 1200 px instead of 2000 x 1500.
        {"320x240@120", 320, 240, 120, true, TRect(1681, 2894, 3281, 4094), false},
        // 169.33 x 127.00 mm.
        {"640x480", 640, 480, 96, true, TRect(481, 1994, 4481, 4994), false},
        // 158.75 mm and 79.38 mm wide; (4000 - 1875) div 2 = 1062.
        {"600x400", 600, 400, 96, true, TRect(606, 2244, 4356, 4744), false},
        {"300x200", 300, 200, 96, true, TRect(1543, 2869, 3418, 4119), false},
        // Stretching off: a large picture keeps its on-screen size (8000 px
        // wide), centred with a negative offset and cropped by the clip.
        {"1280x960 no stretch", 1280, 960, 96, false, TRect(-1519, 494, 6481, 6494), false},
        // 643 px -> 4018.75 -> 4019; (4000 - 4019) div 2 truncates to -9.
        {"643x960 no stretch", 643, 960, 96, false, TRect(472, 494, 4491, 6494), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vx::TPrintPlacementInput in;
        in.Layout = ReportLayout();
        in.DesignWidth = 640;
        in.DesignHeight = 960;
        in.PictureWidth = c.width;
        in.PictureHeight = c.height;
        in.Stretch = c.stretch;
        in.ScreenDpi = c.screenDpi;
        const vx::TPrintPlacement p = vx::PlacePrintedPicture(in);
        EXPECT_EQ(p.Printed, TRect(481, 494, 4481, 6494));
        EXPECT_EQ(Str(p.Draw), Str(c.draw));
        EXPECT_EQ(p.Fitted, c.fitted);
        EXPECT_EQ(p.Clip, !c.fitted);
    }
}

TEST(PrintGeometry, OnScreenSizeInMillimetres) {
    // At 600 dpi one printer pixel is 25.4 / 600 mm.
    const auto mm = [](int px) { return px * 25.4 / 600; };
    vx::TSize s = vx::OnScreenPrintSize(320, 240, 96, 600, 600);
    EXPECT_NEAR(mm(s.cx), 84.67, 0.005);
    EXPECT_NEAR(mm(s.cy), 63.50, 0.005);
    s = vx::OnScreenPrintSize(300, 200, 96, 600, 600);
    EXPECT_NEAR(mm(s.cx), 79.38, 0.005);
    // Horizontal and vertical printer resolutions apply separately.
    s = vx::OnScreenPrintSize(96, 96, 96, 300, 600);
    EXPECT_EQ(s.cx, 300);
    EXPECT_EQ(s.cy, 600);
}

TEST(PrintGeometry, FittedRectEdgeCases) {
    const TRect printed(481, 494, 4481, 6494);
    // No picture size: the printed rectangle itself.
    EXPECT_EQ(vx::FittedRect(printed, 0, 100), printed);
    EXPECT_EQ(vx::FittedRect(printed, 100, -1), printed);
    // Same proportions as the rectangle: the equal case fits by height.
    EXPECT_EQ(vx::FittedRect(printed, 2000, 3000), printed);
    // H x w beyond 32 bits (600000 x 4000): still the proportional height,
    // f = 2400, d = 1800, not a wrapped product.
    EXPECT_EQ(vx::FittedRect(printed, 1000000, 600000), TRect(481, 2294, 4481, 4694));
    EXPECT_EQ(vx::FittedRect(printed, 400000, 1200000), TRect(1481, 494, 3481, 6494));
}

TEST(PrintGeometry, ScreenPaintRect) {
    const struct {
        int w, h;
        bool stretch, center;
        TRect out;
    } cases[] = {
        // Shrunk to the width: 105 * 105 / 210 = 52.5 rounds to 52.
        {210, 105, true, true, TRect(0, 26, 105, 78)},
        {210, 105, true, false, TRect(0, 0, 105, 52)},
        // Shrunk to the height: 50 * 105 / 300 = 17.5 rounds to 18.
        {50, 300, true, true, TRect(43, 0, 61, 105)},
        // Wider, then still higher after the first shrink.
        {300, 600, true, true, TRect(26, 0, 78, 105)},
        // A small picture keeps its size.
        {50, 40, true, true, TRect(27, 32, 77, 72)},
        // Without stretching: own size, centred (cropped evenly) or at the corner.
        {210, 105, false, true, TRect(-52, 0, 158, 105)},
        {210, 105, false, false, TRect(0, 0, 210, 105)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.stretch ? " stretch" : "") +
                     (c.center ? " center" : ""));
        EXPECT_EQ(Str(vx::ScreenPaintRect(c.w, c.h, 105, 105, c.stretch, c.center)), Str(c.out));
    }
}

}  // namespace
