#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/TestUtil.h"
#include "convert/BatchRun.h"
#include "convert/Engine.h"
#include "convert/OutputTestUtil.h"
#include "convert/scale/Resample.h"
#include "convert/scale/Scale.h"

using namespace vx;

namespace {

TResizeOptions Mode(TResizeMode m, int a, int b = 0, bool noEnlarge = false) {
    TResizeOptions r;
    r.Mode = m;
    r.NoEnlarge = noEnlarge;
    switch (m) {
        case TResizeMode::Percent: r.Percent = a; break;
        case TResizeMode::Width: r.Width = a; break;
        case TResizeMode::Height: r.Height = a; break;
        case TResizeMode::Fit: r.Width = a; r.Height = b; break;
        case TResizeMode::LongEdge: r.LongEdge = a; break;
    }
    return r;
}

std::string Str(TSize s) { return std::to_string(s.cx) + "x" + std::to_string(s.cy); }

using vxtest::SamePixels;

// Largest difference of any channel, and how many values differ.
int MaxDifference(const TBitmap& a, const TBitmap& b, int* differing = nullptr) {
    int worst = 0, n = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int i = 0; i < a.Width() * 3; ++i) {
            const int d = std::abs(int(a.ScanLine(y)[i]) - int(b.ScanLine(y)[i]));
            worst = std::max(worst, d);
            n += d != 0;
        }
    if (differing) *differing = n;
    return worst;
}

TBitmap Flat(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    TBitmap out(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            out.ScanLine(y)[3 * x] = b;
            out.ScanLine(y)[3 * x + 1] = g;
            out.ScanLine(y)[3 * x + 2] = r;
        }
    return out;
}

}  // namespace

TEST(Resize, TargetSizeOfEachMode) {
    using M = TResizeMode;
    struct Case {
        const char* name;
        int w, h;
        TResizeOptions r;
        int tw, th;
    };
    const Case cases[] = {
        // The fixed side exact, the other truncated: 480 * 1000 / 640 = 750.
        {"width", 640, 480, Mode(M::Width, 1000), 1000, 750},
        {"width truncates", 641, 480, Mode(M::Width, 320), 320, 239},
        {"height", 640, 480, Mode(M::Height, 100), 133, 100},
        {"width enlarges", 100, 50, Mode(M::Width, 300), 300, 150},
        {"width never enlarges", 100, 50, Mode(M::Width, 300, 0, true), 100, 50},
        {"width reduces despite no-enlarge", 100, 50, Mode(M::Width, 40, 0, true), 40, 20},
        {"height never enlarges", 100, 50, Mode(M::Height, 51, 0, true), 100, 50},
        // Fit: the side that limits the scale takes the box's value.
        {"fit, width limits", 4000, 3000, Mode(M::Fit, 800, 800), 800, 600},
        {"fit, height limits", 3000, 4000, Mode(M::Fit, 800, 800), 600, 800},
        {"fit, wide box", 4000, 3000, Mode(M::Fit, 2000, 600), 800, 600},
        {"fit, exact ratio", 400, 300, Mode(M::Fit, 200, 150), 200, 150},
        {"fit enlarges", 40, 30, Mode(M::Fit, 80, 80), 80, 60},
        {"fit never enlarges", 40, 30, Mode(M::Fit, 80, 80, true), 40, 30},
        {"fit reduces when one side is over", 40, 30, Mode(M::Fit, 80, 20, true), 26, 20},
        {"long edge, landscape", 6000, 4000, Mode(M::LongEdge, 1500), 1500, 1000},
        {"long edge, portrait", 4000, 6000, Mode(M::LongEdge, 1500), 1000, 1500},
        {"long edge, square", 500, 500, Mode(M::LongEdge, 33), 33, 33},
        {"long edge never enlarges", 300, 200, Mode(M::LongEdge, 301, 0, true), 300, 200},
        // A thin picture keeps one pixel on its short side.
        {"thin", 1000, 1, Mode(M::Width, 10), 10, 1},
        {"empty source", 0, 0, Mode(M::Width, 10), 0, 0},
        // Large sides: the proportion does not overflow.
        {"large", 60000, 50000, Mode(M::Width, 59999), 59999, 49999},
        // Percent mode is the main window's rule.
        {"percent", 640, 480, Mode(M::Percent, 4), 25, 18},
        {"percent, tall", 1, 3, Mode(M::Percent, 50), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TSize s = ComputeResizeTarget(c.w, c.h, c.r);
        EXPECT_EQ(s.cx, c.tw);
        EXPECT_EQ(s.cy, c.th);
    }
}

TEST(Resize, PercentSizeDependsOnThePath) {
    const TResizeOptions half = Mode(TResizeMode::Percent, 50);
    // 320.5 rounds to even in the batch run, truncates in the main window.
    EXPECT_EQ(Str(ScaledSize(641, 481, half, TScalingPath::Batch)), "320x240");
    EXPECT_EQ(Str(ScaledSize(641, 481, half, TScalingPath::Convert)), "320x240");
    EXPECT_EQ(Str(ScaledSize(643, 480, half, TScalingPath::Batch)), "322x240");
    EXPECT_EQ(Str(ScaledSize(643, 480, half, TScalingPath::Convert)), "321x239");
    EXPECT_EQ(Str(ScaledSize(640, 480, Mode(TResizeMode::Percent, 0), TScalingPath::Batch)), "1x1");
    EXPECT_EQ(Str(ScaledSize(640, 480, Mode(TResizeMode::Percent, 0), TScalingPath::Convert)), "0x0");
    // The other modes use one rule on both paths.
    EXPECT_EQ(Str(ScaledSize(641, 480, Mode(TResizeMode::Width, 320), TScalingPath::Batch)), "320x239");
}

TEST(Resize, DefaultResamplersAreThoseOfEachPath) {
    const TBitmap src = vxtest::PatternBitmap(97, 61);
    for (int p : {100, 50, 33, 4}) {
        SCOPED_TRACE(p);
        // The main window: exactly BuildJpeg's scaled bitmap.
        const TBitmap viaEngine = *BuildJpeg(src, p, 80)->Bitmap();
        EXPECT_TRUE(SamePixels(ScalePicture(src, Mode(TResizeMode::Percent, p), TResampler::Default,
                                            TScalingPath::Convert),
                               viaEngine));
        // The batch run: its box average, also when asked for by name.
        TBitmap copy = src, viaBatch;
        ResampleBitmap(copy, viaBatch, p / 100.0);
        for (TResampler r : {TResampler::Default, TResampler::Box})
            EXPECT_TRUE(SamePixels(ScalePicture(src, Mode(TResizeMode::Percent, p), r, TScalingPath::Batch), viaBatch));
    }
    // Another mode on the batch path: the area average at the computed size.
    const TBitmap w = ScalePicture(src, Mode(TResizeMode::Width, 40), TResampler::Default, TScalingPath::Batch);
    EXPECT_TRUE(SamePixels(w, ResampleArea(src, 40, 25)));
    // And the stretch on the convert path.
    TBitmap stretched(40, 25, TPixelFormat::pf24bit);
    stretched.Canvas().StretchBitmap(TRect(0, 0, 40, 25), src);
    EXPECT_TRUE(SamePixels(ScalePicture(src, Mode(TResizeMode::Width, 40), TResampler::Default, TScalingPath::Convert),
                           stretched));
}

// The fixtures come from tests/data/resample/make.sh (vips resize, lanczos3).
TEST(Resamplers, LanczosMatchesLibvipsWithinOneLevel) {
    const std::string dir = std::string(VX_TEST_DATA) + "/resample/";
    const TBitmap src = vxtest::ReadPpmFile(dir + "source.ppm");
    for (const char* scale : {"0.5", "0.4", "0.2", "0.125"}) {
        SCOPED_TRACE(scale);
        const TBitmap ref = vxtest::ReadPpmFile(dir + "vips_" + scale + ".ppm");
        const TBitmap ours = ResampleLanczos3(src, ref.Width(), ref.Height());
        ASSERT_EQ(ours.Width(), ref.Width());
        ASSERT_EQ(ours.Height(), ref.Height());
        int differing = 0;
        EXPECT_LE(MaxDifference(ours, ref, &differing), 1);
        // Nearly every value is the same, not merely close.
        EXPECT_LT(differing, ref.Width() * ref.Height() * 3 / 20);
    }
}

TEST(Resamplers, FlatPicturesStayFlat) {
    // Weights that do not sum to one show up as a shifted colour.
    const TBitmap flat = Flat(45, 31, 7, 128, 250);
    const TSize sizes[] = {{45, 31}, {44, 30}, {22, 15}, {9, 6}, {4, 3}, {1, 1}, {90, 62}, {131, 97}, {3, 200}};
    for (const TSize& s : sizes) {
        SCOPED_TRACE(std::to_string(s.cx) + "x" + std::to_string(s.cy));
        for (const TBitmap& out : {ResampleLanczos3(flat, s.cx, s.cy), ResampleArea(flat, s.cx, s.cy)}) {
            ASSERT_EQ(out.Width(), s.cx);
            ASSERT_EQ(out.Height(), s.cy);
            EXPECT_EQ(MaxDifference(out, Flat(s.cx, s.cy, 7, 128, 250)), 0);
        }
    }
}

TEST(Resamplers, LanczosKeepsTheSameSizeAndRingsAtEdges) {
    const TBitmap src = vxtest::PatternBitmap(33, 17);
    EXPECT_TRUE(SamePixels(ResampleLanczos3(src, 33, 17), src));
    // A black-white step: the kernel's negative lobes overshoot and are
    // clipped, the step stays where it was.
    TBitmap step = Flat(40, 4, 0, 0, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 20; x < 40; ++x) std::memset(step.ScanLine(y) + 3 * x, 255, 3);
    const TBitmap half = ResampleLanczos3(step, 20, 2);
    EXPECT_EQ(half.ScanLine(0)[3 * 0], 0);
    EXPECT_EQ(half.ScanLine(0)[3 * 19], 255);
    EXPECT_LT(half.ScanLine(0)[3 * 9], 20);
    EXPECT_GT(half.ScanLine(0)[3 * 10], 235);
}

TEST(Resamplers, AreaAverageWeighsCoveredFractions) {
    // 3 columns to 2: the middle column is shared half and half.
    TBitmap src(3, 1, TPixelFormat::pf24bit);
    const std::uint8_t v[3] = {0, 100, 200};
    for (int x = 0; x < 3; ++x) std::memset(src.ScanLine(0) + 3 * x, v[x], 3);
    const TBitmap out = ResampleArea(src, 2, 1);
    // (0 * 1 + 100 * 0.5) / 1.5 = 33.3 and (100 * 0.5 + 200) / 1.5 = 166.7.
    EXPECT_EQ(out.ScanLine(0)[0], 33);
    EXPECT_EQ(out.ScanLine(0)[3], 167);
    // 2 x 2 blocks: the rounded means.
    TBitmap sq(2, 2, TPixelFormat::pf24bit);
    sq.ScanLine(0)[0] = 10; sq.ScanLine(0)[3] = 20; sq.ScanLine(1)[0] = 30; sq.ScanLine(1)[3] = 41;
    EXPECT_EQ(ResampleArea(sq, 1, 1).ScanLine(0)[0], 25);
}

TEST(Resamplers, OtherPixelFormatsAreConvertedFirst) {
    TBitmap src(8, 8, TPixelFormat::pf32bit);
    const TBitmap out = ResampleLanczos3(src, 4, 4);
    EXPECT_EQ(out.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(out.ScanLine(0)[0], 255);  // new bitmaps are white
    EXPECT_TRUE(ResampleArea(TBitmap(), 4, 4).Empty());
    EXPECT_TRUE(ResampleLanczos3(src, 0, 4).Empty());
}
