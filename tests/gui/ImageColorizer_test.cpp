// The working-picture pane's effect properties: clamping, the properties
// each setter switches off, the noise layer and the effect bitmap they build
// or drop, and the rebuild after a change of the picture.
#include <algorithm>
#include <functional>

#include "controls/ImageColorizer.h"
#include "gui/GuiFixture.h"

namespace vxtest {
namespace {

using vx::TBitmap;
using vx::TImageColorizer;

// Assigning to the original is all a test does to change the picture: the pane itself then
// rebuilds the working picture, and with it the noise layer and effect bitmap when their
// properties are on.
void Load(TImageColorizer& pane, const TBitmap& picture) {
    pane.PictureOriginal().Assign(&static_cast<const vx::TGraphic&>(picture));
}

// Needs a loaded picture, since the graphic is dereferenced. The cast is to a reference, so a
// working graphic of another kind throws std::bad_cast and fails the test.
const TBitmap& Working(const TImageColorizer& pane) {
    return dynamic_cast<const TBitmap&>(*pane.PictureWorking().Graphic());
}

TEST(ColorizerEffects, SettersClampTheirValues) {
    App();
    // Each row pairs a setter with its getter and the value expected back. The limits are not
    // symmetrical: contrast and saturation stop at -255 but pass 5000 and 999, while lightness
    // stops at 255 but passes -5000. Mosaic 1000 and tile 4 come back unchanged because their
    // upper rule depends on the picture's size and no picture is loaded.
    struct Case {
        const char* name;
        std::function<void(TImageColorizer&)> set;
        std::function<int(const TImageColorizer&)> get;
        int expected;
    } cases[] = {
        {"brightness high", [](auto& p) { p.SetPicBrightness(300); }, [](auto& p) { return p.PicBrightness(); }, 255},
        {"brightness low", [](auto& p) { p.SetPicBrightness(-300); }, [](auto& p) { return p.PicBrightness(); }, -255},
        {"contrast low", [](auto& p) { p.SetPicContrast(-300); }, [](auto& p) { return p.PicContrast(); }, -255},
        {"contrast unbounded above", [](auto& p) { p.SetPicContrast(5000); }, [](auto& p) { return p.PicContrast(); },
         5000},
        {"lightness high", [](auto& p) { p.SetPicLightness(300); }, [](auto& p) { return p.PicLightness(); }, 255},
        {"lightness unbounded below", [](auto& p) { p.SetPicLightness(-5000); },
         [](auto& p) { return p.PicLightness(); }, -5000},
        {"darkness high", [](auto& p) { p.SetPicDarkness(256); }, [](auto& p) { return p.PicDarkness(); }, 255},
        {"saturation low", [](auto& p) { p.SetPicSaturation(-256); }, [](auto& p) { return p.PicSaturation(); },
         -255},
        {"saturation unbounded above", [](auto& p) { p.SetPicSaturation(999); },
         [](auto& p) { return p.PicSaturation(); }, 999},
        {"split light high", [](auto& p) { p.SetPicSplitlight(11); }, [](auto& p) { return p.PicSplitlight(); }, 10},
        {"split light low", [](auto& p) { p.SetPicSplitlight(-1); }, [](auto& p) { return p.PicSplitlight(); }, 0},
        {"posterize low", [](auto& p) { p.SetPicPosterize(-5); }, [](auto& p) { return p.PicPosterize(); }, 0},
        {"solarize high", [](auto& p) { p.SetPicSolorize(300); }, [](auto& p) { return p.PicSolorize(); }, 255},
        {"solarize low", [](auto& p) { p.SetPicSolorize(-1); }, [](auto& p) { return p.PicSolorize(); }, 0},
        {"colour noise low", [](auto& p) { p.SetPicColorNoise(-1); }, [](auto& p) { return p.PicColorNoise(); }, 0},
        {"mono noise low", [](auto& p) { p.SetPicMonoNoise(-9); }, [](auto& p) { return p.PicMonoNoise(); }, 0},
        {"mosaic low", [](auto& p) { p.SetPicMosaic(-1); }, [](auto& p) { return p.PicMosaic(); }, 0},
        {"mosaic without a picture", [](auto& p) { p.SetPicMosaic(1000); }, [](auto& p) { return p.PicMosaic(); },
         1000},
        {"split blur high", [](auto& p) { p.SetPicSplitBlur(256); }, [](auto& p) { return p.PicSplitBlur(); }, 255},
        {"gaussian blur high", [](auto& p) { p.SetPicGaussianBlur(51); },
         [](auto& p) { return p.PicGaussianBlur(); }, 50},
        {"anti-alias high", [](auto& p) { p.SetPicAntiAlias(99); }, [](auto& p) { return p.PicAntiAlias(); }, 50},
        {"trace high", [](auto& p) { p.SetPicTrace(11); }, [](auto& p) { return p.PicTrace(); }, 10},
        {"tile low", [](auto& p) { p.SetPicTile(-2); }, [](auto& p) { return p.PicTile(); }, 0},
        {"tile without a picture", [](auto& p) { p.SetPicTile(4); }, [](auto& p) { return p.PicTile(); }, 4},
    };
    // A new pane for each row, because many of these setters reset one another and a value left by
    // an earlier row would blur the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageColorizer pane(nullptr);
        c.set(pane);
        EXPECT_EQ(c.get(pane), c.expected);
        EXPECT_EQ(pane.EffectBitmap(), nullptr);  // nothing is built without a picture
        EXPECT_EQ(pane.NoiseLayer(), nullptr);
    }
}

// One pane goes through the whole sequence, so each step relies on the state left by the one
// before. Among single setters the last call wins: it resets the other members of its group.
TEST(ColorizerEffects, ExclusiveSettersResetTheirPartners) {
    App();
    TImageColorizer pane(nullptr);
    Load(pane, PatternBitmap(30, 20));
    pane.SetPicPosterize(8);
    pane.SetPicSolorize(40);
    EXPECT_EQ(pane.PicPosterize(), 0);
    pane.SetPicPosterize(8);
    EXPECT_EQ(pane.PicSolorize(), 0);

    // Colour noise, then monochrome: one layer, with equal channels.
    pane.SetPicColorNoise(60);
    // Both checks on the layer are fatal, because the code below dereferences it.
    ASSERT_NE(pane.NoiseLayer(), nullptr);
    pane.SetPicMonoNoise(60);
    EXPECT_EQ(pane.PicColorNoise(), 0);
    ASSERT_NE(pane.NoiseLayer(), nullptr);
    // Taken after the change to monochrome and read before the noise is switched off; the layer no
    // longer exists after that call.
    const TBitmap& layer = *pane.NoiseLayer();
    EXPECT_EQ(layer.Width(), 30);
    EXPECT_EQ(layer.Height(), 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            // Three bytes a pixel, so column x starts at byte 3 * x. Equal bytes make a grey
            // offset, which shifts the brightness of a pixel and not its hue.
            const std::uint8_t* p = layer.ScanLine(y) + 3 * x;
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
        }
    // Zero resets the partner too: the monochrome noise of 60 goes although the call names the
    // colour one.
    pane.SetPicColorNoise(0);
    EXPECT_EQ(pane.PicMonoNoise(), 0);
    EXPECT_EQ(pane.NoiseLayer(), nullptr);

    // One spatial effect at a time; the bitmap exists only while one is on.
    pane.SetPicEmboss(true);
    ASSERT_NE(pane.EffectBitmap(), nullptr);
    pane.SetPicSplitBlur(3);
    EXPECT_FALSE(pane.PicEmboss());
    EXPECT_EQ(pane.PicSplitBlur(), 3);
    pane.SetPicTrace(2);
    EXPECT_EQ(pane.PicSplitBlur(), 0);
    // A tile of 0 starts no effect but still ends the trace, so the group is left empty and the
    // bitmap is dropped.
    pane.SetPicTile(0);
    EXPECT_EQ(pane.PicTrace(), 0);
    EXPECT_EQ(pane.EffectBitmap(), nullptr);
    // Posterize has been at 8 since the start of the test. It has to go as well before the working
    // picture can equal the source.
    pane.SetPicPosterize(0);
    EXPECT_EQ(Pixels(Working(pane)), Pixels(PatternBitmap(30, 20)));
}

TEST(ColorizerEffects, ColourSettersRunThePipelineAndZeroRestoresTheCopy) {
    App();
    TImageColorizer pane(nullptr);
    const TBitmap picture = PatternBitmap(13, 9);
    Load(pane, picture);
    // Clamped to 255, which lifts even a black channel to full white: 0 + 255 = 255. The expected
    // picture is therefore 13 * 9 * 3 = 351 bytes of 255, whatever the pattern holds.
    pane.SetPicBrightness(300);
    const std::vector<std::uint8_t> white(13 * 9 * 3, 255);
    EXPECT_EQ(Pixels(Working(pane)), white);
    // An all-white result holds nothing of the pattern, so getting the pattern back shows that the
    // pipeline starts again from the original and not from its own last output.
    pane.SetPicBrightness(0);
    pane.SetPicInvert(true);
    pane.SetPicInvert(false);
    EXPECT_EQ(Pixels(Working(pane)), Pixels(picture));
    EXPECT_EQ(Pixels(dynamic_cast<const TBitmap&>(*pane.PictureOriginal().Graphic())), Pixels(picture));
}

TEST(ColorizerEffects, NoiseFromAnInjectedSeedIsAddedToThePicture) {
    App();
    // Declared before the pane, which is given its address, so that it is destroyed after the
    // pane.
    vx::TNoiseRandom random(0);
    TImageColorizer pane(nullptr);
    pane.SetNoiseRandom(&random);
    const TBitmap picture = PatternBitmap(7, 5);
    Load(pane, picture);
    pane.SetPicColorNoise(100);
    ASSERT_NE(pane.NoiseLayer(), nullptr);
    // A second generator with the same seed gives the same layer only if the pane drew nothing
    // from the first one before building its own.
    vx::TNoiseRandom same(0);
    TBitmap expectedLayer;
    vx::BuildNoiseLayer(expectedLayer, 7, 5, 100, false, same);
    EXPECT_EQ(Pixels(*pane.NoiseLayer()), Pixels(expectedLayer));
    // These are copies of the pixels, so the first layer can still be compared after the pane has
    // replaced it.
    const std::vector<std::uint8_t> original = Pixels(picture), noise = Pixels(expectedLayer),
                                    working = Pixels(Working(pane));
    // The sum stops at 255 and does not wrap: 200 + 90 gives 255, not 34. Both terms are unsigned
    // bytes, so no lower limit is needed.
    for (std::size_t i = 0; i < original.size(); ++i)
        ASSERT_EQ(working[i], std::min(255, original[i] + noise[i])) << i;
    // Every call with an amplitude draws new values.
    pane.SetPicColorNoise(100);
    // The amplitude is the same as before, yet the setter does not skip the call. The generator
    // has moved on, so the second layer differs.
    EXPECT_NE(Pixels(*pane.NoiseLayer()), noise);
}

// Compares each setter with the core function called directly. For tile 2 on 23 x 17, the width is
// 23 / 2 = 11, while the height of 17 / 2 = 8 is raised to 10.
TEST(ColorizerEffects, SpatialSettersBuildTheirEffects) {
    App();
    const TBitmap picture = PatternBitmap(23, 17);
    struct Case {
        const char* name;
        std::function<void(TImageColorizer&)> set;
        std::function<void(TBitmap&)> expected;
    } cases[] = {
        {"emboss", [](auto& p) { p.SetPicEmboss(true); }, vx::EmbossBitmap},
        {"mosaic", [](auto& p) { p.SetPicMosaic(4); }, [](TBitmap& b) { vx::MosaicBitmap(b, 4); }},
        {"split blur", [](auto& p) { p.SetPicSplitBlur(5); }, [](TBitmap& b) { vx::SplitBlurBitmap(b, 5); }},
        {"gaussian blur 1: two passes at distance 3", [](auto& p) { p.SetPicGaussianBlur(1); },
         [](TBitmap& b) {
             // The second pass works on the result of the first, so the two calls are not the same
             // as one.
             vx::SplitBlurBitmap(b, 3);
             vx::SplitBlurBitmap(b, 3);
         }},
        {"anti-alias 3: three smoothing passes", [](auto& p) { p.SetPicAntiAlias(3); },
         [](TBitmap& b) {
             for (int i = 0; i < 3; ++i) vx::SmoothBitmap(b);
         }},
        {"trace", [](auto& p) { p.SetPicTrace(2); }, [](TBitmap& b) { vx::TraceContours(b, 2); }},
        {"tile 2: tiles of 11 x 10", [](auto& p) { p.SetPicTile(2); },
         [&picture](TBitmap& b) { vx::TileBitmap(b, picture, 11, 10); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageColorizer pane(nullptr);
        Load(pane, picture);
        c.set(pane);
        // The core functions change their bitmap in place, so each starts from a fresh copy.
        // Tiling also reads the untouched picture as its source.
        TBitmap expected = picture;
        c.expected(expected);
        ASSERT_NE(pane.EffectBitmap(), nullptr);
        EXPECT_EQ(Pixels(*pane.EffectBitmap()), Pixels(expected));
        // With no colour effect the working picture is the effect bitmap.
        EXPECT_EQ(Pixels(Working(pane)), Pixels(expected));
    }
}

TEST(ColorizerEffects, PictureDependentRulesAndRebuildAfterAChange) {
    App();
    TImageColorizer pane(nullptr);
    Load(pane, PatternBitmap(30, 20));
    // 30 / 4 = 7 and 20 / 4 = 5 are both raised to 10, and 30 / 10 leaves 3 tiles along the larger
    // side.
    pane.SetPicTile(4);
    EXPECT_EQ(pane.PicTile(), 3);  // tiles of 10 x 10: the count comes from the larger side
    pane.SetPicMosaic(1000);
    EXPECT_EQ(pane.PicMosaic(), 30);
    EXPECT_EQ(pane.PicTile(), 0);

    // A new picture drops the effect bitmap; the pipeline builds it again
    // for the new picture, through the setter's rule.
    const TBitmap second = PatternBitmap(12, 8);
    // The mosaic of 30 kept from the first picture is cut to 12, the larger side of the new one.
    Load(pane, second);
    EXPECT_EQ(pane.PicMosaic(), 12);
    ASSERT_NE(pane.EffectBitmap(), nullptr);
    EXPECT_EQ(pane.EffectBitmap()->Width(), 12);
    // A mosaic block as large as the picture leaves a single colour, that of the top left pixel.
    // The index i % 3 walks through its three channel bytes again and again.
    const std::uint8_t* corner = second.ScanLine(0);
    const std::vector<std::uint8_t> working = Pixels(Working(pane));
    ASSERT_EQ(working.size(), 12u * 8 * 3);
    for (std::size_t i = 0; i < working.size(); ++i) ASSERT_EQ(working[i], corner[i % 3]) << i;

    // Tile under 10 pixels both ways switches the effect off.
    Load(pane, PatternBitmap(8, 6));
    // 8 / 2 = 4 and 6 / 2 = 3 are both under 10. The refused tile still resets the mosaic carried
    // over from the previous picture; otherwise an effect bitmap would remain.
    pane.SetPicTile(2);
    EXPECT_EQ(pane.PicTile(), 0);
    EXPECT_EQ(pane.EffectBitmap(), nullptr);
    EXPECT_EQ(Pixels(Working(pane)), Pixels(PatternBitmap(8, 6)));

    // The noise layer follows the new picture's size.
    pane.SetPicMonoNoise(20);
    // Loaded while the noise is on, so the 8 x 6 layer has to be replaced: adding it to a 5 x 3
    // picture would pair the wrong pixels.
    Load(pane, PatternBitmap(5, 3));
    ASSERT_NE(pane.NoiseLayer(), nullptr);
    EXPECT_EQ(pane.NoiseLayer()->Width(), 5);
    EXPECT_EQ(pane.NoiseLayer()->Height(), 3);
}

// Two limits of size: a single row, where embossing has no neighbouring row to read, and a bitmap
// of 0 x 0.
TEST(ColorizerEffects, EmbossOnASingleRowAndAnEmptyPicture) {
    App();
    TImageColorizer pane(nullptr);
    Load(pane, PatternBitmap(6, 1));
    EXPECT_NO_THROW(pane.SetPicEmboss(true));
    ASSERT_NE(pane.EffectBitmap(), nullptr);
    EXPECT_EQ(Working(pane).Width(), 6);
    // An empty bitmap leaves the emboss property on. It still counts as a picture for the mosaic
    // rule, unlike a pane with nothing loaded, which keeps the value it is given.
    Load(pane, TBitmap(0, 0));
    EXPECT_TRUE(pane.PicEmboss());
    pane.SetPicMosaic(3);
    EXPECT_EQ(pane.PicMosaic(), 0);  // at most the larger dimension, 0
}

// Setting everything at once follows another rule than the single setters: within a group the
// first property that is on wins, not the last one set. Posterize beats solarize, colour noise
// beats monochrome and mosaic beats tile.
TEST(ColorizerEffects, SetEffectsClampsKeepsTheFirstOfEachGroupAndZeroIsTheCopy) {
    App();
    TImageColorizer pane(nullptr);
    const TBitmap picture = PatternBitmap(30, 20);
    Load(pane, picture);
    vx::TEffectSettings s;
    s.Brightness = 400;
    s.Posterize = 16;
    s.Solorize = 100;
    s.ColorNoise = 10;
    s.MonoNoise = 10;
    s.Mosaic = 500;
    s.Tile = 4;
    pane.SetEffects(s);
    EXPECT_EQ(pane.PicBrightness(), 255);
    EXPECT_EQ(pane.PicSolorize(), 0);
    EXPECT_EQ(pane.PicMonoNoise(), 0);
    EXPECT_EQ(pane.PicMosaic(), 30);  // the picture's rule, applied when the bitmap is built
    EXPECT_EQ(pane.PicTile(), 0);
    EXPECT_NE(pane.NoiseLayer(), nullptr);
    EXPECT_NE(pane.EffectBitmap(), nullptr);

    // Default settings must clear the properties and also drop both bitmaps, leaving the working
    // picture as a plain copy.
    pane.SetEffects(vx::TEffectSettings{});
    EXPECT_EQ(pane.Effects(), vx::TEffectSettings{});
    EXPECT_EQ(pane.NoiseLayer(), nullptr);
    EXPECT_EQ(pane.EffectBitmap(), nullptr);
    EXPECT_EQ(Pixels(Working(pane)), Pixels(picture));
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// The pane's working picture is the one `veloximag-cli decode` writes for the
// same file: one rule (a bitmap in 24 bits, every other graphic drawn on
// white, transparency over white), whatever the reader.
TEST(ColorizerWorkingPicture, IsTheCommandLinesWorkingPicture) {
    App();
    TempDir dir;
    // Paletted bitmaps, converted in place.
    vx::TBitmap pal8(7, 5, vx::TPixelFormat::pf8bit);
    pal8.SetPalette({{200, 10, 10, 0}, {10, 160, 30, 0}, {20, 40, 220, 0}});
    // The remainder by 3 keeps each index within the three palette entries: x = 6, y = 4 gives 16
    // % 3 = 1.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) pal8.ScanLine(y)[x] = std::uint8_t((x * 2 + y) % 3);
    pal8.SaveToFile(dir.File("pal8.bmp"));
    vx::TBitmap mono(19, 3, vx::TPixelFormat::pf1bit);
    // Writes the first byte of each row, eight of its 19 pixels, shifted by one more bit on each
    // row so that the rows differ. A width of 19 also leaves unused bits in the last byte.
    for (int y = 0; y < 3; ++y) mono.ScanLine(y)[0] = std::uint8_t(0xA5 >> y);
    mono.SaveToFile(dir.File("mono.bmp"));
    const std::string data = VX_TEST_DATA;
    const std::string files[] = {
        dir.File("pal8.bmp"),
        dir.File("mono.bmp"),
        data + "/bmp/alpha_v5.bmp",          // 32-bit with transparency
        data + "/gif/transparent.gif",
        data + "/pngsuite/basn3p04.png",     // paletted PNG
        data + "/pngsuite/basn6a08.png",     // PNG with transparency
        data + "/jpeg/orient6.jpg",          // turned upright when loaded
        data + "/heif/alpha.heic",
        data + "/webp/alpha.webp",
        data + "/jxl/alpha.jxl",
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        TImageColorizer pane(nullptr);
        pane.PictureOriginal().LoadFromFile(file);
        // The pointer form of the cast gives null for another kind of graphic, so the check below
        // can report it. Whatever the file format, the original itself must already be a 24-bit
        // bitmap.
        const auto* original = dynamic_cast<const TBitmap*>(pane.PictureOriginal().Graphic());
        ASSERT_NE(original, nullptr);
        EXPECT_EQ(original->PixelFormat(), vx::TPixelFormat::pf24bit);
        const TBitmap& working = Working(pane);
        EXPECT_EQ(working.PixelFormat(), vx::TPixelFormat::pf24bit);
        EXPECT_EQ(Pixels(working), Pixels(*original));

        // The same output name serves each file. The fatal check on the exit status keeps a failed
        // run from being compared through the bitmap of the previous one.
        const std::string out = dir.File("cli.bmp");
        std::string err;
        ASSERT_EQ(RunProgram({VX_CLI_PATH, "decode", file, out}, nullptr, &err), 0) << err;
        TBitmap decoded;
        decoded.LoadFromFile(out);
        // Sizes are compared first because Pixels returns a flat list: 7 x 5 and 5 x 7 pictures
        // give lists of the same length.
        ASSERT_EQ(decoded.Width(), working.Width());
        ASSERT_EQ(decoded.Height(), working.Height());
        EXPECT_EQ(Pixels(decoded), Pixels(working));
    }
}

}  // namespace
}  // namespace vxtest
