// The effect pipeline: the colour formulas, the order of the stages, the
// noise layer and the spatial effects on small hand-checked fixtures.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "convert/Effects.h"

namespace vx {
namespace {

// Runs one pixel through the whole pipeline (1 x 1 bitmaps), with an
// optional noise pixel.
TRgb Process(TRgb in, const TEffectSettings& s, const TRgb* noise = nullptr) {
    // Channel values must lie in 0 to 255, because the casts below wrap anything larger without
    // notice. A scan line stores blue first, so the channel order is reversed on the way in and
    // again on the way out.
    TBitmap source(1, 1), working(1, 1), layer(1, 1);
    source.ScanLine(0)[0] = std::uint8_t(in.B);
    source.ScanLine(0)[1] = std::uint8_t(in.G);
    source.ScanLine(0)[2] = std::uint8_t(in.R);
    if (noise) {
        layer.ScanLine(0)[0] = std::uint8_t(noise->B);
        layer.ScanLine(0)[1] = std::uint8_t(noise->G);
        layer.ScanLine(0)[2] = std::uint8_t(noise->R);
    }
    // The layer is passed just when a noise pixel was given; otherwise its unset bytes stay out of
    // the run. EXPECT is used because the fatal ASSERT macros need a function that returns void.
    EXPECT_TRUE(RunEffectPipeline(source, noise ? &layer : nullptr, working, s));
    const std::uint8_t* p = working.ScanLine(0);
    return {p[2], p[1], p[0]};
}

TRgb Grey(int v) { return {v, v, v}; }

// One row of a formula table. set changes a freshly built TEffectSettings, so a row names the
// fields it needs and the rest keep their defaults.
struct ColourCase {
    const char* name;
    std::function<void(TEffectSettings&)> set;
    TRgb in;
    TRgb expected;
};

// Contrast, lightness, darkness and saturation scale by 255 and truncate toward zero: contrast 100
// adds (200 - 127) * 100 / 255 = 28 to 200, and -10 to 100. Posterize and gray round ties to even
// instead: 50 / 20 = 2.5 goes to 2 and gives 40, and 255 * 0.3 = 76.5 gives 76. Solarize inverts a
// pixel when its truncated channel mean is above 255 minus the setting, so with 100 a mean of 155
// stays and 156 is inverted.
const ColourCase kColourCases[] = {
    {"brightness clamps high", [](auto& s) { s.Brightness = 255; }, {0, 128, 255}, Grey(255)},
    {"brightness clamps low", [](auto& s) { s.Brightness = -30; }, {250, 10, 0}, {220, 0, 0}},
    {"posterize 20: 2.5 ties to 2", [](auto& s) { s.Posterize = 20; }, Grey(50), Grey(40)},
    {"posterize 100: 49 and 50 go to 0", [](auto& s) { s.Posterize = 100; }, {49, 50, 0}, Grey(0)},
    {"posterize 100: 1.5 to 2, 2.5 to 2", [](auto& s) { s.Posterize = 100; }, {150, 250, 149}, {200, 200, 100}},
    {"posterize 100: 300 clamped", [](auto& s) { s.Posterize = 100; }, Grey(255), Grey(255)},
    {"posterize 1 keeps values", [](auto& s) { s.Posterize = 1; }, {7, 128, 255}, {7, 128, 255}},
    {"solarize 255 inverts any mean above 0", [](auto& s) { s.Solorize = 255; }, {3, 0, 0}, {252, 255, 255}},
    {"solarize 255 keeps black", [](auto& s) { s.Solorize = 255; }, Grey(0), Grey(0)},
    {"solarize 100: mean 155 not above 155", [](auto& s) { s.Solorize = 100; }, {155, 156, 155}, {155, 156, 155}},
    {"solarize 100: mean 156 inverted", [](auto& s) { s.Solorize = 100; }, {156, 157, 156}, {99, 98, 99}},
    {"posterize wins over solarize", [](auto& s) { s.Posterize = 100; s.Solorize = 255; }, Grey(40), Grey(0)},
    {"contrast 255: 127 fixed, 128 up", [](auto& s) { s.Contrast = 255; }, {127, 128, 0}, {127, 129, 0}},
    {"contrast 255: 200 clamped", [](auto& s) { s.Contrast = 255; }, {200, 0, 0}, {255, 0, 0}},
    {"contrast 100 truncates", [](auto& s) { s.Contrast = 100; }, {200, 100, 127}, {228, 90, 127}},
    {"contrast -255 pulls to the middle", [](auto& s) { s.Contrast = -255; }, {0, 255, 127}, {127, 127, 127}},
    {"contrast without upper limit", [](auto& s) { s.Contrast = INT_MAX; }, {128, 127, 126}, {255, 127, 0}},
    {"lightness 255 gives white", [](auto& s) { s.Lightness = 255; }, {0, 100, 255}, Grey(255)},
    {"lightness 100 truncates", [](auto& s) { s.Lightness = 100; }, Grey(55), Grey(133)},
    {"lightness without lower limit", [](auto& s) { s.Lightness = INT_MIN; }, {0, 100, 255}, {0, 0, 255}},
    {"darkness 255 gives black", [](auto& s) { s.Darkness = 255; }, {0, 100, 255}, Grey(0)},
    {"darkness 100 truncates", [](auto& s) { s.Darkness = 100; }, Grey(200), Grey(122)},
    {"negative darkness lightens", [](auto& s) { s.Darkness = -100; }, Grey(200), Grey(255)},
    {"darkness without lower limit", [](auto& s) { s.Darkness = INT_MIN; }, {0, 1, 255}, {0, 255, 255}},
    {"split light once", [](auto& s) { s.Splitlight = 1; }, {128, 64, 1}, {181, 98, 2}},
    {"split light: 0 and 255 fixed", [](auto& s) { s.Splitlight = 10; }, {0, 255, 0}, {0, 255, 0}},
    {"split light: sin(pi/6) ties to 128", [](auto& s) { s.Splitlight = 1; }, Grey(85), Grey(128)},
    {"split light twice", [](auto& s) { s.Splitlight = 2; }, Grey(128), Grey(229)},
    {"split light ten times", [](auto& s) { s.Splitlight = 10; }, Grey(1), Grey(112)},
    {"gray: 76.5 ties to 76", [](auto& s) { s.GrayScale = true; }, {255, 0, 0}, Grey(76)},
    {"gray: 1.5 ties to 2", [](auto& s) { s.GrayScale = true; }, {5, 0, 0}, Grey(2)},
    {"gray: green and blue weights", [](auto& s) { s.GrayScale = true; }, {0, 255, 255}, Grey(178)},
    {"gray wins over saturation", [](auto& s) { s.GrayScale = true; s.Saturation = 255; }, {255, 0, 0}, Grey(76)},
    {"saturation -255 gives the mean", [](auto& s) { s.Saturation = -255; }, {200, 100, 0}, Grey(100)},
    {"saturation 255 clamps", [](auto& s) { s.Saturation = 255; }, {200, 100, 0}, {255, 100, 0}},
    {"saturation 100 truncates toward 0", [](auto& s) { s.Saturation = 100; }, {150, 100, 60}, {168, 99, 44}},
    {"saturation without upper limit", [](auto& s) { s.Saturation = INT_MAX; }, {104, 103, 102}, {255, 103, 0}},
    {"invert", [](auto& s) { s.Invert = true; }, {0, 128, 255}, {255, 127, 0}},
};

TEST(ColourStages, Formulas) {
    for (const ColourCase& c : kColourCases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so no setting carries over from the row before.
        TEffectSettings s;
        c.set(s);
        const TRgb out = Process(c.in, s);
        EXPECT_EQ(out, c.expected) << out.R << "," << out.G << "," << out.B;
    }
}

// Combinations whose result tells which stage ran first.
const ColourCase kOrderCases[] = {
    {"posterize before the sum", [](auto& s) { s.Posterize = 100; s.Brightness = 10; }, Grey(49), Grey(10)},
    {"posterize's 300 reaches the sum unclamped", [](auto& s) { s.Posterize = 100; s.Darkness = 50; }, Grey(255),
     Grey(242)},
    {"solarize reads the input, not the sum", [](auto& s) { s.Solorize = 100; s.Brightness = 100; }, Grey(150),
     Grey(250)},
    {"one clamp after all terms", [](auto& s) { s.Brightness = 100; s.Darkness = 255; }, Grey(200), Grey(100)},
    {"sum before split light", [](auto& s) { s.Brightness = 64; s.Splitlight = 1; }, Grey(0), Grey(98)},
    {"split light before gray", [](auto& s) { s.Splitlight = 1; s.GrayScale = true; }, {128, 0, 0}, Grey(54)},
    {"gray before invert", [](auto& s) { s.GrayScale = true; s.Invert = true; }, {255, 0, 0}, Grey(179)},
    {"saturation before invert", [](auto& s) { s.Saturation = -255; s.Invert = true; }, {200, 100, 0}, Grey(155)},
};

// Grey 49 with posterize 100 and brightness 10 gives 0 + 10 = 10; in the reverse order 59 would
// round up to 100. Gray before invert gives 255 - 76 = 179, while inverting first would give 178.
// Brightness 100 with darkness 255 on 200 gives 200 + 100 - 200 = 100, which holds just if the 300
// in between is not clamped.
TEST(ColourStages, RunInPipelineOrder) {
    for (const ColourCase& c : kOrderCases) {
        SCOPED_TRACE(c.name);
        TEffectSettings s;
        c.set(s);
        const TRgb out = Process(c.in, s);
        EXPECT_EQ(out, c.expected) << out.R << "," << out.G << "," << out.B;
    }
}

TEST(ColourStages, NoiseIsAddedPerChannelInTheSumStage) {
    TEffectSettings s;
    const TRgb noise{1, 2, 250};
    // Red and green simply add up, while blue reaches 30 + 250 = 280 and is clamped to 255.
    EXPECT_EQ(Process({10, 20, 30}, s, &noise), (TRgb{11, 22, 255}));
    // The contrast term is computed on the value before the noise is added.
    s.Contrast = 255;
    const TRgb lift{0, 0, 5};
    // 127 is the fixed point of contrast, so its term is 0 and blue becomes 127 + 5 = 132. Taking
    // the contrast from the noisy value would add another 5 and give 137.
    EXPECT_EQ(Process(Grey(127), s, &lift), (TRgb{127, 127, 132}));
}

TEST(ColourStages, IdentityAtZeroOnAPhotoLikePicture) {
    // Every byte value in every channel, plus the smooth pattern; odd width
    // so the rows carry padding.
    TBitmap source = vxtest::PatternBitmap(257, 19);
    // Columns 0 to 255 of the top row are overwritten, and column 256 keeps the pattern. The
    // factor 7 is odd, so x * 7 modulo 256 still visits each byte value once, in a different order
    // from the other two channels.
    for (int x = 0; x < 256; ++x) {
        std::uint8_t* p = source.ScanLine(0) + 3 * x;
        p[0] = std::uint8_t(x);
        p[1] = std::uint8_t(255 - x);
        p[2] = std::uint8_t(x * 7);
    }
    TBitmap noise(257, 19);
    std::memset(noise.Bits(), 0, noise.BitsSize());
    // A missing layer and an all-zero one must both leave the picture unchanged. as_const turns
    // the second entry into a pointer to const, because the braced list needs one element type.
    for (const TBitmap* layer : {static_cast<const TBitmap*>(nullptr), &std::as_const(noise)}) {
        TBitmap working(257, 19);
        ASSERT_TRUE(RunEffectPipeline(source, layer, working, TEffectSettings{}));
        for (int y = 0; y < source.Height(); ++y)
            ASSERT_EQ(0, std::memcmp(source.ScanLine(y), working.ScanLine(y), 257 * 3)) << "row " << y;
    }
}

// --- Noise ------------------------------------------------------------------

TEST(Noise, GeneratorIsTheLinearCongruentialOne) {
    TNoiseRandom random(0);
    // The layer fixtures in the next test are worked out from these same six draws, so a change to
    // the generator breaks both tests.
    const int expected[] = {0, 3, 86, 20, 27, 67};
    for (int e : expected) EXPECT_EQ(random.Next(100), e);
    // A seed with all bits set and the largest int as range probe the upper end: a result that
    // wrapped into the sign bit would fail the lower bound.
    TNoiseRandom big(0xFFFFFFFFu);
    for (int i = 0; i < 1000; ++i) {
        const int v = big.Next(INT_MAX);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, INT_MAX);
    }
}

TEST(Noise, LayersFromAFixedSeed) {
    // Draws 0, 3, 86, 20, 27, 67 minus 50, negatives clamped to 0.
    TNoiseRandom random(0);
    // The bitmap starts without a size, so BuildNoiseLayer has to set size and format itself.
    // Draws 0, 3 and 86 make the first pixel red 0, green 0 and blue 36, which is why 36 comes
    // first in the expected bytes.
    TBitmap colour;
    BuildNoiseLayer(colour, 2, 1, 100, false, random);
    ASSERT_EQ(colour.Width(), 2);
    ASSERT_EQ(colour.Height(), 1);
    ASSERT_EQ(colour.PixelFormat(), TPixelFormat::pf24bit);
    // Red, then green, then blue: bytes are stored blue, green, red.
    const std::uint8_t expectedColour[] = {36, 0, 0, 17, 0, 0};
    EXPECT_EQ(0, std::memcmp(colour.ScanLine(0), expectedColour, 6));

    // Restarts the sequence so that the grey layer gets the same six draws. It takes one draw per
    // pixel, so 86 now decides the third pixel of the first row and no longer the blue of the
    // first pixel.
    random.SetSeed(0);
    // Goes in with another size and an 8-bit format, both of which the call has to replace.
    TBitmap mono(TBitmap(1, 1, TPixelFormat::pf8bit));
    BuildNoiseLayer(mono, 3, 2, 100, true, random);
    ASSERT_EQ(mono.PixelFormat(), TPixelFormat::pf24bit);
    const int expectedMono[] = {0, 0, 36, 0, 0, 17};
    for (int i = 0; i < 6; ++i) {
        // The draws run along a row before moving down, so value i belongs to row i / 3 and column
        // i % 3.
        const std::uint8_t* p = mono.ScanLine(i / 3) + 3 * (i % 3);
        EXPECT_EQ(p[0], expectedMono[i]);
        EXPECT_EQ(p[1], expectedMono[i]);
        EXPECT_EQ(p[2], expectedMono[i]);
    }
}

TEST(Noise, ValuesStayInRangeAndNewDrawsDiffer) {
    // max is the largest possible draw, amplitude - 1, minus half the amplitude in whole numbers:
    // 6 - 3 = 3 for 7 and 99 - 50 = 49 for 100. For 1000 that would be 499, which is clamped to
    // 255.
    struct Case {
        int amplitude;
        int max;
    } cases[] = {{1, 0}, {7, 3}, {100, 49}, {1000, 255}, {INT_MAX, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amplitude);
        TNoiseRandom random(12345);
        TBitmap layer;
        BuildNoiseLayer(layer, 64, 64, c.amplitude, false, random);
        int zeros = 0, top = 0;
        for (int y = 0; y < 64; ++y)
            for (int i = 0; i < 64 * 3; ++i) {
                const int v = layer.ScanLine(y)[i];
                zeros += v == 0;
                top = std::max(top, v);
            }
        EXPECT_EQ(top, c.max);
        if (c.amplitude >= 100) {  // about half of the draws are negative
            // With amplitude 100 the draws 0 to 50 end up as 0, which is 51 values out of 100. The
            // count is therefore expected near half of the 12288 bytes, and the band of 40 to 60
            // percent leaves room for the spread of the draws.
            EXPECT_GT(zeros, 64 * 64 * 3 * 4 / 10);
            EXPECT_LT(zeros, 64 * 64 * 3 * 6 / 10);
        }
    }
    TNoiseRandom random(0);
    TBitmap first, second;
    BuildNoiseLayer(first, 16, 16, 200, false, random);
    // The generator is not reseeded between the two calls, so the second layer continues the
    // sequence where the first one stopped. Reseeding here would make both layers equal.
    BuildNoiseLayer(second, 16, 16, 200, false, random);
    EXPECT_NE(0, std::memcmp(first.Bits(), second.Bits(), first.BitsSize()));
}

// --- Spatial effects ----------------------------------------------------------

// A grey bitmap (all channels equal) from rows of values.
TBitmap GreyBitmap(const std::vector<std::vector<int>>& rows) {
    // The first row sets the width, so the other rows must be at least as long. An empty grid
    // gives a 0 x 0 bitmap.
    const int h = int(rows.size());
    const int w = h ? int(rows[0].size()) : 0;
    TBitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memset(b.ScanLine(y) + 3 * x, rows[y][x], 3);
    return b;
}

// The grey values of a bitmap; -1 where the channels differ.
std::vector<std::vector<int>> GreyValues(const TBitmap& b) {
    std::vector<std::vector<int>> rows(b.Height(), std::vector<int>(b.Width()));
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const std::uint8_t* p = b.ScanLine(y) + 3 * x;
            // An expected grid holds byte values, so -1 cannot match it and a pixel whose channels
            // drift apart fails the comparison.
            rows[y][x] = (p[0] == p[1] && p[1] == p[2]) ? p[0] : -1;
        }
    return rows;
}

using Grid = std::vector<std::vector<int>>;

struct SpatialCase {
    const char* name;
    std::function<void(TBitmap&)> effect;
    Grid in;
    Grid expected;
};

const Grid k3x3 = {{0, 40, 80}, {120, 160, 200}, {240, 20, 60}};
const Grid k4x3 = {{0, 40, 80, 120}, {160, 200, 240, 20}, {60, 100, 140, 180}};
// 21 and 61 break the even steps of 10, which makes truncation visible: half way between 10 and 21
// is 15.5 and has to come out as 15, whereas 20 would give 15 exactly.
const Grid k4x4 = {{0, 10, 21, 30}, {40, 50, 61, 70}, {80, 90, 100, 110}, {120, 130, 140, 150}};

// Emboss gives (value + 255 - partner) / 2. The partner lies one row down and three to the right,
// or straight below near the right edge: 0 against 40 gives 107. The last row uses the already
// processed row above it: 10 against 207 gives 29. Smooth averages the four direct neighbours, so
// the second inner pixel reads the new 135 to its left and not the old 200: (80 + 135 + 20 + 140)
// / 4 = 93.
const SpatialCase kSpatialCases[] = {
    {"emboss: uniform grey, last row against the processed one", EmbossBitmap, Grid(3, std::vector<int>(5, 128)),
     {{127, 127, 127, 127, 127}, {127, 127, 127, 127, 127}, {128, 128, 128, 128, 128}}},
    {"emboss: three to the right, then straight below", EmbossBitmap, {{0, 50, 100, 200}, {10, 20, 30, 40}},
     {{107, 142, 162, 207}, {29, 66, 61, 44}}},
    {"emboss: a single row against itself", EmbossBitmap, {{0, 50, 100, 200, 250}}, {{27, 27, 127, 127, 127}}},
    {"emboss: 1 x 1", EmbossBitmap, {{9}}, {{127}}},
    {"mosaic 2: blocks from the top-left corner, clipped edges", [](TBitmap& b) { MosaicBitmap(b, 2); },
     {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}},
     {{1, 1, 3, 3, 5}, {1, 1, 3, 3, 5}, {11, 11, 13, 13, 15}}},
    {"mosaic 1 keeps the picture", [](TBitmap& b) { MosaicBitmap(b, 1); }, k3x3, k3x3},
    {"mosaic larger than the picture", [](TBitmap& b) { MosaicBitmap(b, INT_MAX); }, k3x3, Grid(3, {0, 0, 0})},
    {"split blur 1: in place, own row and column at the edges", [](TBitmap& b) { SplitBlurBitmap(b, 1); }, k3x3,
     {{80, 120, 140}, {115, 130, 85}, {126, 96, 92}}},
    {"split blur wider than the picture keeps it", [](TBitmap& b) { SplitBlurBitmap(b, 255); }, k3x3, k3x3},
    {"split blur 0 does nothing", [](TBitmap& b) { SplitBlurBitmap(b, 0); }, k3x3, k3x3},
    {"smooth: inner pixels only, in place", SmoothBitmap, k4x3,
     {{0, 40, 80, 120}, {160, 135, 93, 20}, {60, 100, 140, 180}}},
    {"smooth: 2 x 2 unchanged", SmoothBitmap, {{0, 255}, {90, 3}}, {{0, 255}, {90, 3}}},
    {"tile 2 x 2 of the shrunken picture", [](TBitmap& b) { TileBitmap(b, GreyBitmap(k4x4), 2, 2); }, k4x4,
     {{0, 15, 0, 15}, {60, 75, 60, 75}, {0, 15, 0, 15}, {60, 75, 60, 75}}},
    {"tile 3 x 3 clipped at the edges", [](TBitmap& b) { TileBitmap(b, GreyBitmap(k4x4), 3, 3); }, k4x4,
     {{0, 10, 21, 0}, {40, 50, 61, 40}, {80, 90, 100, 80}, {0, 10, 21, 0}}},
    {"tile larger than the picture", [](TBitmap& b) { TileBitmap(b, GreyBitmap(k4x4), 10, 10); }, k4x4,
     {{0, 2, 5, 8}, {11, 14, 17, 20}, {23, 26, 29, 32}, {35, 38, 41, 44}}},
};

TEST(SpatialEffects, HandCheckedFixtures) {
    for (const SpatialCase& c : kSpatialCases) {
        SCOPED_TRACE(c.name);
        TBitmap b = GreyBitmap(c.in);
        // The bitmap is source and target at once, so the expected values depend on the scan
        // order. Split blur 1 averages the four diagonal neighbours, with the pixel's own row or
        // column standing in at an edge: the corner becomes (0 + 40 + 120 + 160) / 4 = 80, and the
        // next pixel already reads that 80: (80 + 80 + 120 + 200) / 4 = 120.
        c.effect(b);
        EXPECT_EQ(GreyValues(b), c.expected);
    }
}

TEST(SpatialEffects, ShrinkBilinearFixedPoint) {
    // Samples start at 0 and lie (source size - 1) / target size apart. Four pixels to two give a
    // step of 1.5, so the second sample falls between pixels 1 and 2; four to three give a step of
    // 1 and copy pixels. A source side of 1 gives a step of 0, which repeats the single row or
    // column.
    struct Case {
        const char* name;
        Grid in;
        int w, h;
        Grid expected;
    } cases[] = {
        {"halves with truncated weights", k4x4, 2, 2, {{0, 15}, {60, 75}}},
        {"whole steps sample pixels", k4x4, 3, 3, {{0, 10, 21}, {40, 50, 61}, {80, 90, 100}}},
        {"one source row", {{0, 100, 200, 40}}, 2, 1, {{0, 150}}},
        {"one source pixel fills everything", {{77}}, 3, 2, {{77, 77, 77}, {77, 77, 77}}},
        {"one source column, half way down", {{10}, {30}}, 2, 2, {{10, 10}, {20, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap dest(c.w, c.h);
        ShrinkBilinear(GreyBitmap(c.in), dest);
        EXPECT_EQ(GreyValues(dest), c.expected);
    }
}

// Spatial effects work on each channel alone: a colour picture gives, in each
// channel, what the grey picture of that channel gives.
TEST(SpatialEffects, ChannelsAreIndependent) {
    // The tile entry passes a copy of b as its picture, so the picture is a separate bitmap from
    // the one being overwritten.
    const std::pair<const char*, std::function<void(TBitmap&)>> effects[] = {
        {"emboss", EmbossBitmap},
        {"mosaic", [](TBitmap& b) { MosaicBitmap(b, 3); }},
        {"split blur", [](TBitmap& b) { SplitBlurBitmap(b, 2); }},
        {"smooth", SmoothBitmap},
        {"tile", [](TBitmap& b) { TileBitmap(b, TBitmap(b), 4, 3); }},
    };
    const TBitmap colour = vxtest::PatternBitmap(11, 7);
    for (const auto& [name, effect] : effects) {
        SCOPED_TRACE(name);
        // The effect runs on a copy, because colour is read again below to build the grey
        // pictures.
        TBitmap all = colour;
        effect(all);
        // c is the byte offset inside a pixel: 0 for blue, 1 for green, 2 for red. An effect that
        // mixed channels would give a different value here than on the grey picture made from
        // channel c alone.
        for (int c = 0; c < 3; ++c) {
            TBitmap grey(11, 7);
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 11; ++x) std::memset(grey.ScanLine(y) + 3 * x, colour.ScanLine(y)[3 * x + c], 3);
            effect(grey);
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 11; ++x)
                    ASSERT_EQ(all.ScanLine(y)[3 * x + c], grey.ScanLine(y)[3 * x]) << c << " " << x << "," << y;
        }
    }
}

// Marks of TraceContours: 1 where a pixel became black.
Grid Marks(const TBitmap& b) {
    // Black can stand for a mark because the pictures from TwoColours hold just red and blue. A
    // picture with black pixels of its own would show marks that no trace had set.
    Grid rows(b.Height(), std::vector<int>(b.Width()));
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const std::uint8_t* p = b.ScanLine(y) + 3 * x;
            rows[y][x] = p[0] == 0 && p[1] == 0 && p[2] == 0;
        }
    return rows;
}

TBitmap TwoColours(int w, int h, std::function<bool(int, int)> first) {
    TBitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixelColor(x, y, first(x, y) ? clRed : clBlue);
    return b;
}

TEST(SpatialEffects, TraceMarksTheSideWithoutTheKeyColour) {
    struct Case {
        const char* name;
        // The case holds the picture itself and TraceContours overwrites it, which is why the loop
        // below takes the case by non-const reference.
        TBitmap picture;
        // With 0 the picture stays as it was. In the 4 x 4 horizontal case W - 3 is 1, so one pass
        // marks columns 0 and 1 of row 1, and the second pass completes that row.
        int passes;
        Grid marks;
    } cases[] = {
        // First differing pair: red (2,0) and blue (3,0); blue becomes the
        // key, so the red side is marked. The forward sweep stops a row
        // above the bottom; the backward sweep of pass 2 reaches it.
        {"vertical boundary, one pass", TwoColours(6, 4, [](int x, int) { return x < 3; }), 1,
         {{0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}},
        {"vertical boundary, two passes", TwoColours(6, 4, [](int x, int) { return x < 3; }), 2,
         {{0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0}}},
        {"later passes repeat the second", TwoColours(6, 4, [](int x, int) { return x < 3; }), 10,
         {{0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0}}},
        // The forward sweep covers columns 0 to W - 3 only.
        {"horizontal boundary, one pass", TwoColours(4, 4, [](int, int y) { return y < 2; }), 1,
         {{0, 0, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"horizontal boundary, two passes", TwoColours(4, 4, [](int, int y) { return y < 2; }), 2,
         {{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"uniform picture", TwoColours(5, 5, [](int, int) { return true; }), 3, Grid(5, std::vector<int>(5, 0))},
        {"zero passes", TwoColours(6, 4, [](int x, int) { return x < 3; }), 0, Grid(4, std::vector<int>(6, 0))},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceContours(c.picture, c.passes);
        EXPECT_EQ(Marks(c.picture), c.marks);
        EXPECT_EQ(c.picture.PixelFormat(), TPixelFormat::pf24bit);
    }
}

// Every effect on pictures smaller than its kernel, a tile or a block, and on
// an empty one: nothing leaves the bitmap (the sanitizer build checks every
// access) and the size and format are kept.
TEST(SpatialEffects, EdgeSizesStayInside) {
    // The shrink entry writes into its own 10 x 10 bitmap, so b is the source there and is smaller
    // than the target in both directions.
    const std::pair<const char*, std::function<void(TBitmap&)>> effects[] = {
        {"emboss", EmbossBitmap},
        {"mosaic", [](TBitmap& b) { MosaicBitmap(b, 4); }},
        {"split blur", [](TBitmap& b) { SplitBlurBitmap(b, 3); }},
        {"smooth", SmoothBitmap},
        {"trace", [](TBitmap& b) { TraceContours(b, 2); }},
        {"tile", [](TBitmap& b) { TileBitmap(b, TBitmap(b), 10, 10); }},
        {"shrink into 10 x 10", [](TBitmap& b) { TBitmap d(10, 10); ShrinkBilinear(b, d); }},
    };
    // One-pixel rows and columns have no neighbour to the side or below, and for 0 x 0 even
    // reading the first pixel would leave the buffer.
    const std::pair<int, int> sizes[] = {{0, 0}, {1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 2}, {2, 3}, {4, 5}};
    for (const auto& [name, effect] : effects)
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(w) + "x" + std::to_string(h));
            // The empty bitmap is built directly, so PatternBitmap is not asked for a zero size.
            TBitmap b = w && h ? vxtest::PatternBitmap(w, h) : TBitmap(0, 0);
            EXPECT_NO_THROW(effect(b));
            EXPECT_EQ(b.Width(), w);
            EXPECT_EQ(b.Height(), h);
            EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
        }
}

TEST(SpatialEffects, StoredValueRules) {
    // These bitmaps have to outlive the table, which keeps plain pointers to them. Their pixels
    // are left unset, since the expected rules follow from the sizes.
    const TBitmap p200x100(200, 100), p30x20(30, 20), p8x6(8, 6), p5x100(5, 100), p35x20(35, 20), empty(0, 0);
    struct TileCase {
        const char* name;
        int value;
        const TGraphic* picture;
        // Holds the stored value, the tile width and the tile height. A tile side is the picture
        // side divided by the value, but at least 10: 30 x 20 by 4 gives 7 and 5, both raised to
        // 10. The value then becomes the larger side divided by 10, here 3, and for 8 x 6 that is
        // 0, which turns the effect off. 5 x 100 by 2 gives 10 and 50, so the 2 stays.
        TTileRule expected;
    } tiles[] = {
        {"four by four tiles of 50 x 25", 4, &p200x100, {4, 50, 25}},
        {"both sizes 10: count from the larger side", 4, &p30x20, {3, 10, 10}},
        {"the count is replaced, the sizes stay 10", 10, &p35x20, {3, 10, 10}},
        {"under 10 pixels both ways: off", 2, &p8x6, {0, 10, 10}},
        {"one side above 10 keeps the value", 2, &p5x100, {2, 10, 50}},
        {"without a picture", 5, nullptr, {5, 10, 10}},
        {"zero", 0, &p200x100, {0, 10, 10}},
        {"negative", -3, &p200x100, {0, 10, 10}},
        {"empty picture", 3, &empty, {0, 10, 10}},
    };
    for (const TileCase& c : tiles) {
        SCOPED_TRACE(c.name);
        const TTileRule r = TileRuleFor(c.value, c.picture);
        EXPECT_EQ(r, c.expected) << r.Stored << " " << r.TileWidth << "x" << r.TileHeight;
    }
    EXPECT_EQ(MosaicStoredValue(-1, &p30x20), 0);
    EXPECT_EQ(MosaicStoredValue(7, &p30x20), 7);
    // The upper limit is the larger side of the picture, 30 for 30 x 20 and 100 for 5 x 100.
    // Without a picture there is no limit, while an empty picture brings the value down to 0.
    EXPECT_EQ(MosaicStoredValue(1000, &p30x20), 30);
    EXPECT_EQ(MosaicStoredValue(1000, &p5x100), 100);
    EXPECT_EQ(MosaicStoredValue(1000, nullptr), 1000);
    EXPECT_EQ(MosaicStoredValue(4, &empty), 0);
}

TEST(SpatialEffects, FirstActiveEffectInPipelineOrder) {
    TEffectSettings s;
    EXPECT_EQ(ActiveSpatialEffect(s), TSpatialEffect::None);
    EXPECT_FALSE(AnySpatialEffect(s));
    // The effects are switched on from a later stage to an earlier one and stay on, so each new
    // answer shows that the earlier stage wins over those already set.
    s.Tile = 1;
    EXPECT_EQ(ActiveSpatialEffect(s), TSpatialEffect::Tile);
    s.GaussianBlur = 2;
    EXPECT_EQ(ActiveSpatialEffect(s), TSpatialEffect::GaussianBlur);
    s.Emboss = true;
    EXPECT_EQ(ActiveSpatialEffect(s), TSpatialEffect::Emboss);
    EXPECT_TRUE(AnySpatialEffect(s));
    // Fresh settings are needed because s still has three effects on. A negative strength counts
    // as off.
    TEffectSettings negative;
    negative.Mosaic = -4;
    EXPECT_EQ(ActiveSpatialEffect(negative), TSpatialEffect::None);
}

}  // namespace
}  // namespace vx
