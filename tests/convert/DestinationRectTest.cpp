/*
 * Checks where a picture lands in a client area, and some basic properties of the effect pipeline.
 * The layout cases sit in a table, and one loop feeds their sizes and layout to DestinationRect
 * and compares the resulting edges, so a new case is a new row. The pipeline tests build small
 * bitmaps and look at the returned flag, the output bytes or the result of a single stage.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "convert/DestinationRect.h"
#include "convert/Effects.h"
#include "common/TestUtil.h"

namespace vx {
namespace {

struct RectCase {
    const char* name;
    int w0, h0, cw, ch;
    TViewLayout layout;
    TRect expected;
};

const TViewLayout kPane{};  // centred, proportional, no stretch, zoom 100

TViewLayout Zoom(int zx, int zy) {
    TViewLayout l;
    l.ZoomX = zx;
    l.ZoomY = zy;
    return l;
}
// Zoom stays at its default here, so a row that needs both sets it on the result, as the 200
// percent row does.
TViewLayout Plain(bool stretch, bool center, bool proportional) {
    TViewLayout l;
    l.Stretch = stretch;
    l.Center = center;
    l.Proportional = proportional;
    return l;
}

// A fit to the width has to give way when it makes the picture too high: 1000x400 in 300x100 would
// become 300x120, so the height rules, the width is 100 * 1000 / 400 = 250 and (300 - 250) / 2 =
// 25 is left on each side.
const RectCase kCases[] = {
    {"landscape 800x600 fits width", 800, 600, 321, 321, kPane, TRect(0, 40, 321, 280)},
    {"portrait 600x800 fits height", 600, 800, 321, 321, kPane, TRect(40, 0, 280, 321)},
    {"wide picture in a wide client refits height", 1000, 400, 300, 100, kPane, TRect(25, 0, 275, 100)},
    {"zoom 150 grows from the natural size", 200, 100, 321, 321, Zoom(150, 150), TRect(10, 85, 310, 235)},
    {"small picture keeps its size, centred", 200, 100, 321, 321, kPane, TRect(60, 110, 260, 210)},
    {"offset truncates toward zero", 240, 240, 321, 321, kPane, TRect(40, 40, 280, 280)},
    {"empty picture, centred", 0, 0, 321, 321, kPane, TRect(160, 160, 160, 160)},
    {"zero height, too wide: whole client", 500, 0, 321, 321, kPane, TRect(0, 0, 321, 321)},
    {"neither stretch nor center: natural size", 800, 600, 321, 321, Plain(false, false, true),
     TRect(0, 0, 800, 600)},
    {"stretch takes the client", 50, 20, 321, 200, Plain(true, true, true), TRect(0, 0, 321, 200)},
    {"larger picture without proportional is cropped evenly", 401, 321, 321, 321, Plain(false, true, false),
     TRect(-40, 0, 361, 321)},
    {"zoom without center grows right and down", 100, 50, 321, 321, [] {
         TViewLayout l = Plain(false, false, true);
         l.ZoomX = l.ZoomY = 200;
         return l;
     }(),
     TRect(0, 0, 200, 100)},
};

TEST(DestinationRect, Examples) {
    for (const RectCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const TRect r = DestinationRect(c.w0, c.h0, c.cw, c.ch, c.layout);
        EXPECT_EQ(r, c.expected) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
    }
}

TEST(EffectPipeline, IdentityAtZeroCopiesEveryByte) {
    const TBitmap source = vxtest::PatternBitmap(37, 23);  // odd width: rows carry padding
    TBitmap working(37, 23, TPixelFormat::pf24bit);
    // ASSERT stops the test on a refusal, since comparing rows makes sense just for a filled
    // target.
    ASSERT_TRUE(RunEffectPipeline(source, nullptr, working, TEffectSettings{}));
    for (int y = 0; y < source.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(source.ScanLine(y), working.ScanLine(y), 37 * 3)) << "row " << y;
}

TEST(EffectPipeline, SumStageAddsNoiseAndBrightnessWithClamp) {
    TEffectSettings s;
    s.Brightness = 20;
    // Red reaches 250 + 0 + 20 = 270 and is cut to 255, green gives 10 + 5 + 20 = 35. With -30
    // below, green falls to -15 and becomes 0.
    EXPECT_EQ(stages::Sum({250, 10, 0}, {0, 5, 0}, s), (TRgb{255, 35, 20}));
    s.Brightness = -30;
    EXPECT_EQ(stages::Sum({250, 10, 0}, {0, 5, 0}, s), (TRgb{220, 0, 0}));
}

TEST(EffectPipeline, RefusesMismatchedBitmaps) {
    const TBitmap source = vxtest::PatternBitmap(8, 8);
    TBitmap working(8, 7, TPixelFormat::pf24bit);
    EXPECT_FALSE(RunEffectPipeline(source, nullptr, working, TEffectSettings{}));
    // The size matches this time, so the refusal has to come from the pixel format.
    TBitmap paletted(8, 8, TPixelFormat::pf8bit);
    EXPECT_FALSE(RunEffectPipeline(source, nullptr, paletted, TEffectSettings{}));
}

}  // namespace
}  // namespace vx
