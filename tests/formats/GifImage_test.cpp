// Rendering of the GIF model: frame and image bitmaps, palettes, masks,
// dithering to the web palette, and assignment into bitmaps.
#include <gtest/gtest.h>

#include "common/Hostile.h"
#include "formats/GifBuilder.h"
#include "formats/gif/GifReader.h"
#include "platform/Jpeg.h"
#include "platform/SafeMath.h"

using namespace vx;
using namespace giftest;

namespace {

const std::vector<Rgb> kColors = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

TColor C(const Rgb& c) { return RGBColor(c.r, c.g, c.b); }

// Forces the screen kind for one test.
struct ScreenKind {
    explicit ScreenKind(bool paletted) { ScreenIsPaletted = paletted; }
    ~ScreenKind() { ScreenIsPaletted = false; }
};

TBitmap Rendered(TGIFImage& image) {
    TBitmap b;
    b.Assign(&image);
    return b;
}

}  // namespace

TEST(GifImage, FrameCoveringTheScreenGivesItsEightBitBitmap) {
    struct Case {
        const char* name;
        std::vector<Rgb> global, local;
        std::vector<Rgb> expected;
    } cases[] = {
        {"global table", kColors, {}, kColors},
        {"local table wins", {{9, 9, 9}, {8, 8, 8}}, kColors, kColors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRecipe f = MakeFrame(4, 3, [](int x, int y) { return (x + y) % 4; });
        f.local = c.local;
        Loaded l = Load(GifBuilder().Screen(4, 3, c.global).Frame(f).Trailer().Build());
        TBitmap b = Rendered(*l.image);
        ASSERT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
        ASSERT_EQ(b.Width(), 4);
        ASSERT_EQ(b.Height(), 3);
        const TPalette pal = b.Palette();
        ASSERT_EQ(pal.size(), 256u);
        for (std::size_t i = 0; i < pal.size(); ++i) {
            const Rgb e = i < c.expected.size() ? c.expected[i] : Rgb{};
            EXPECT_EQ(pal[i], (TPaletteEntry{e.r, e.g, e.b, 0})) << i;
        }
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(b.ScanLine(y)[x], (x + y) % 4);
        EXPECT_EQ(l.image->Images()[0].Mask(), nullptr);
    }
}

TEST(GifImage, FrameSmallerThanOrOffsetInTheScreen) {
    struct Case {
        const char* name;
        int left, top, w, h;
    } cases[] = {
        {"inside", 2, 1, 3, 2},
        {"at the origin, smaller", 0, 0, 2, 2},
        {"partly outside", 4, 3, 5, 5},
        {"larger than the screen", 0, 0, 9, 8},
        {"far outside", 60000, 50000, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRecipe f = MakeFrame(c.w, c.h, [](int x, int y) { return (x + 2 * y) % 4; });
        f.left = c.left;
        f.top = c.top;
        Loaded l = Load(GifBuilder().Screen(6, 5, kColors).Frame(f).Trailer().Build());
        TBitmap b = Rendered(*l.image);
        ASSERT_EQ(b.Width(), 6);
        ASSERT_EQ(b.Height(), 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const int fx = x - c.left, fy = y - c.top;
                const bool inFrame = fx >= 0 && fx < c.w && fy >= 0 && fy < c.h;
                const TColor expected = inFrame ? C(kColors[std::size_t((fx + 2 * fy) % 4)]) : clWhite;
                EXPECT_EQ(b.GetPixelColor(x, y), expected) << x << "," << y;
            }
    }
}

TEST(GifImage, FirstFrameOnlyAndNoTransparencyInTheResult) {
    FrameRecipe first = MakeFrame(3, 3, [](int x, int) { return x == 1 ? 2 : 0; });
    FrameRecipe second = MakeFrame(3, 3, [](int, int) { return 3; });
    Loaded l = Load(GifBuilder().Screen(3, 3, kColors).Gce(true, 2).Frame(first).Frame(second).Trailer().Build());
    TBitmap b = Rendered(*l.image);
    // The transparent index shows the colour its table gives it.
    EXPECT_EQ(b.GetPixelColor(1, 0), C(kColors[2]));
    EXPECT_EQ(b.GetPixelColor(0, 2), C(kColors[0]));
    EXPECT_FALSE(b.Transparent());

    const TBitmap* mask = l.image->Images()[0].Mask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->PixelFormat(), TPixelFormat::pf1bit);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ((mask->ScanLine(y)[0] >> (7 - x)) & 1, x == 1 ? 1 : 0);

    // A transparent frame without transparent pixels has no mask.
    FrameRecipe opaque = MakeFrame(2, 2, [](int, int) { return 1; });
    Loaded o = Load(GifBuilder().Screen(2, 2, kColors).Gce(true, 2).Frame(opaque).Trailer().Build());
    Rendered(*o.image);
    EXPECT_EQ(o.image->Images()[0].Mask(), nullptr);
}

TEST(GifImage, IndicesBeyondTheTableShowBlack) {
    FrameRecipe f = MakeFrame(4, 1, [](int x, int) { return x * 3; });  // 0, 3, 6, 9 with a 4-entry table
    Loaded l = Load(GifBuilder().Screen(4, 1, kColors).Frame(f).Trailer().Build());
    TBitmap b = Rendered(*l.image);
    EXPECT_EQ(b.GetPixelColor(0, 0), C(kColors[0]));
    EXPECT_EQ(b.GetPixelColor(1, 0), C(kColors[3]));
    EXPECT_EQ(b.GetPixelColor(2, 0), clBlack);
    EXPECT_EQ(b.GetPixelColor(3, 0), clBlack);
}

TEST(GifImage, MissingColourTables) {
    FrameRecipe f = MakeFrame(2, 2, [](int x, int) { return x; });
    FrameRecipe small = f;
    small.left = 1;
    const Bytes covering = GifBuilder().Screen(2, 2).Frame(f).Trailer().Build();
    const Bytes offset = GifBuilder().Screen(3, 3).Frame(small).Trailer().Build();
    for (const Bytes* gif : {&covering, &offset}) {
        Loaded l = Load(*gif);
        try {
            Rendered(*l.image);
            ADD_FAILURE() << "no error";
        } catch (const GIFException& e) {
            EXPECT_EQ(e.Message(), "No global or local color table defined");
        }
        EXPECT_THROW(l.image->ImagePalette(), GIFException);
        // The lookup guard is released after the error.
        EXPECT_THROW(l.image->Images()[0].FramePalette(), GIFException);
    }
    // A later frame without a table takes the first frame's.
    FrameRecipe withTable = f;
    withTable.local = kColors;
    Loaded l = Load(GifBuilder().Screen(2, 2).Frame(withTable).Frame(f).Trailer().Build());
    TPalette p = l.image->Images()[1].FramePalette();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[1], (TPaletteEntry{0, 255, 0, 0}));

    // Dithering needs no table: such pixels take black.
    ScreenKind paletted(true);
    Loaded d = Load(covering);
    TBitmap b = Rendered(*d.image);
    EXPECT_EQ(b.GetPixelColor(1, 1), clBlack);
}

TEST(GifImage, PalettesFollowTheirOrder) {
    FrameRecipe f = MakeFrame(2, 2, [](int x, int) { return x; });
    f.local = {{1, 2, 3}, {4, 5, 6}};
    Loaded l = Load(GifBuilder().Screen(4, 4, kColors).Frame(f).Trailer().Build());
    EXPECT_EQ(l.image->ImagePalette().size(), 4u);  // the global table
    EXPECT_EQ(l.image->Images()[0].FramePalette().size(), 2u);
    EXPECT_EQ(&l.image->Images()[0].ActiveColorTable(), &l.image->Images()[0].ColorMap());
    {
        ScreenKind paletted(true);
        Loaded d = Load(GifBuilder().Screen(4, 4, kColors).Frame(f).Trailer().Build());
        EXPECT_EQ(d.image->ImagePalette(), WebPalette());
        EXPECT_EQ(d.image->Images()[0].FramePalette(), WebPalette());
    }
    const TPalette web = WebPalette();
    ASSERT_EQ(web.size(), 216u);
    EXPECT_EQ(web[0], (TPaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(web[36 * 2 + 6 * 3 + 4], (TPaletteEntry{102, 153, 204, 0}));
    EXPECT_EQ(web[215], (TPaletteEntry{255, 255, 255, 0}));
}

TEST(GifImage, DitheringFollowsTheOptionsAndTheScreen) {
    struct Case {
        bool paletted, dither, autoDither;
        bool expected;
    } cases[] = {
        {false, true, true, false}, {true, true, true, true},   {false, true, false, true},
        {true, false, true, false}, {true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paletted << c.dither << c.autoDither);
        ScreenKind screen(c.paletted);
        TGIFImage image;
        image.Options.DrawOptions.Dither = c.dither;
        image.Options.DrawOptions.AutoDither = c.autoDither;
        EXPECT_EQ(image.UseDithering(), c.expected);
    }
    EXPECT_TRUE(GIFImageDefaults().DrawOptions.Dither);
    EXPECT_TRUE(GIFImageDefaults().DrawOptions.AutoDither);
}

TEST(GifImage, DitheredBuildOnAPalettedScreen) {
    ScreenKind paletted(true);
    struct Case {
        const char* name;
        std::vector<Rgb> row;  // one row of distinct colours
        std::vector<int> expected;
    } cases[] = {
        // An exact web colour carries no error on.
        {"exact colour", {{0, 51, 255}, {140, 140, 140}}, {11, 86}},
        // 128 goes to 102 with an error of 26, which lifts 140 over the next step.
        {"error carried", {{128, 128, 128}, {140, 140, 140}}, {86, 129}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = int(c.row.size());
        FrameRecipe f = MakeFrame(w, 1, [](int x, int) { return x; });
        f.local = c.row;
        Loaded l = Load(GifBuilder().Screen(w, 1).Frame(f).Trailer().Build());
        TBitmap b = Rendered(*l.image);
        ASSERT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
        const TPalette pal = b.Palette();
        ASSERT_EQ(pal.size(), 256u);
        EXPECT_EQ(TPalette(pal.begin(), pal.begin() + 216), WebPalette());
        EXPECT_EQ(pal[216], (TPaletteEntry{0, 0, 0, 0}));
        for (int x = 0; x < w; ++x) EXPECT_EQ(b.ScanLine(0)[x], c.expected[std::size_t(x)]) << x;
    }
}

TEST(GifImage, DitheredTransparentPixelsKeepTheFillIndex) {
    ScreenKind paletted(true);
    // The fill index is round(36 R / 51) + round(6 G / 51) + B div 51 + 1, modulo 256.
    const Rgb colors[] = {{0, 0, 0}, {255, 255, 255}, {25, 26, 50}};
    const int fills[] = {1, 216, 22};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Row: transparent, grey 128, grey 140. The transparent pixel does not
        // move the error position, so the greys dither as if it were absent.
        FrameRecipe f = MakeFrame(3, 2, [](int x, int) { return x; });
        f.local = {colors[i], {128, 128, 128}, {140, 140, 140}, {0, 0, 0}};
        Loaded l = Load(GifBuilder().Screen(3, 2).Gce(true, 0).Frame(f).Trailer().Build());
        TBitmap b = Rendered(*l.image);
        const int expectedFill = fills[i];
        EXPECT_EQ(b.ScanLine(0)[0], expectedFill);
        EXPECT_EQ(b.ScanLine(0)[1], 86);
        EXPECT_EQ(b.ScanLine(0)[2], 129);
        EXPECT_EQ(b.ScanLine(1)[0], expectedFill);
        const TBitmap* mask = l.image->Images()[0].Mask();
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->ScanLine(0)[0] & 0xE0, 0x80);
        EXPECT_EQ(mask->ScanLine(1)[0] & 0xE0, 0x80);
    }
}

TEST(GifImage, FloydSteinbergSerpentine) {
    TNetscapeColorLookup lookup;
    TGIFColor chosen;
    const struct {
        Rgb in;
        int index;
    } lookups[] = {{{0, 0, 0}, 0}, {{47, 47, 48}, 1}, {{47, 48, 49}, 7}, {{255, 255, 255}, 215}, {{128, 128, 128}, 86}, {{0, 51, 255}, 11}};
    for (const auto& c : lookups) EXPECT_EQ(lookup.Lookup(c.in.r, c.in.g, c.in.b, chosen), c.index);

    TFloydSteinbergDitherer d(lookup, 3);
    EXPECT_EQ(d.Direction(), 1);
    EXPECT_EQ(d.Dither(128, 128, 128), 86);  // 102, error 26
    EXPECT_EQ(d.Column(), 1);
    // 140 + (0 + 7 * 26 + 8) / 16 = 151: index 129 (153) instead of 86.
    EXPECT_EQ(d.Dither(140, 140, 140), 129);
    // 0 + (-14 + 8) / 16 truncates to 0.
    EXPECT_EQ(d.Dither(0, 0, 0), 0);
    d.NextLine();
    EXPECT_EQ(d.Direction(), -1);
    EXPECT_EQ(d.Column(), 2);
    EXPECT_EQ(d.Dither(100, 100, 100), 86);
    EXPECT_EQ(d.Column(), 1);

    // One column: the error row entry written by the first row is read back
    // two rows later, when the row runs left to right again.
    TFloydSteinbergDitherer one(lookup, 1);
    EXPECT_EQ(one.Dither(128, 128, 128), 86);  // stores 3 * 26 = 78
    one.NextLine();
    EXPECT_EQ(one.Dither(102, 102, 102), 86);  // exact, no error
    one.NextLine();
    EXPECT_EQ(one.Dither(146, 146, 146), 129);  // 146 + (78 + 8) / 16 = 151
    TFloydSteinbergDitherer fresh(lookup, 1);
    EXPECT_EQ(fresh.Dither(146, 146, 146), 86);
}

TEST(GifImage, AssigningIntoBitmapsAndOtherGraphics) {
    FrameRecipe f = MakeFrame(2, 2, [](int x, int y) { return x + y; });
    Loaded l = Load(GifBuilder().Screen(2, 2, kColors).Frame(f).Trailer().Build());
    TBitmap b(5, 5);
    b.Assign(l.image.get());
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.GetPixelColor(1, 1), C(kColors[2]));
    EXPECT_EQ(l.image->ImageBitmap(), l.image->ImageBitmap());  // built once

    TGIFImage empty;
    b.Assign(&empty);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(empty.ImageBitmap(), nullptr);

    TJPEGImage jpeg;
    try {
        jpeg.Assign(l.image.get());
        ADD_FAILURE() << "assigned";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), FormatMessage(msg::AssignError, "TGIFImage", "TJPEGImage"));
    }

    // Drawing paints the image bitmap.
    TBitmap canvas(4, 4);
    canvas.Canvas().StretchDraw(TRect(0, 0, 4, 4), *l.image);
    EXPECT_EQ(canvas.GetPixelColor(3, 3), C(kColors[2]));
}

TEST(GifImage, RenderingProgressAndAbort) {
    FrameRecipe f = MakeFrame(3, 70, [](int x, int y) { return (x + y) % 4; });
    const Bytes gif = GifBuilder().Screen(3, 70, kColors).Frame(f).Trailer().Build();
    struct Note {
        TProgressStage stage;
        int percent;
        std::string message;
    };
    Loaded l = Load(gif);
    std::vector<Note> notes;
    bool abort = true;
    l.image->OnProgress = [&](void*, TProgressStage st, int pct, bool, const TRect&, const std::string& m) {
        notes.push_back({st, pct, m});
        if (abort && st == TProgressStage::psRunning && pct > 0) throw EAbort();
    };
    TBitmap b;
    b.Assign(l.image.get());  // aborted silently
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(l.image->Images()[0].FrameBitmap(), nullptr);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().stage, TProgressStage::psEnding);
    EXPECT_EQ(notes.back().percent, 0);

    abort = false;
    notes.clear();
    b.Assign(l.image.get());
    EXPECT_EQ(b.Height(), 70);
    ASSERT_EQ(notes.size(), 5u);
    const std::pair<TProgressStage, int> expected[] = {{TProgressStage::psStarting, 0},
                                                       {TProgressStage::psRunning, 0},
                                                       {TProgressStage::psRunning, 46},
                                                       {TProgressStage::psRunning, 91},
                                                       {TProgressStage::psEnding, 100}};
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].stage, expected[i].first) << i;
        EXPECT_EQ(notes[i].percent, expected[i].second) << i;
        EXPECT_EQ(notes[i].message, "Rendering...");
    }
}

TEST(GifImage, BitmapMemoryFailure) {
    // 1 x 200 pixels: 200 bytes of indices, 800 bytes of bitmap rows.
    FrameRecipe f = MakeFrame(1, 200, [](int, int y) { return y % 4; });
    Loaded l = Load(GifBuilder().Screen(1, 200, kColors).Frame(f).Trailer().Build());
    {
        const vxtest::PictureLimit limit(400);
        try {
            l.image->Images()[0].FrameBitmap();
            ADD_FAILURE() << "built";
        } catch (const EOutOfMemory& e) {
            EXPECT_EQ(e.Message(), "Failed to allocate memory for GIF DIB");
        }
    }
    EXPECT_NE(l.image->Images()[0].FrameBitmap(), nullptr);
}

TEST(GifImage, BitmapBuilderRefusals) {
    const struct {
        int w, h;
        TPixelFormat pf;
        const char* error;
    } cases[] = {
        {2, 2, TPixelFormat::pf4bit, "Unsupported PixelFormat"},
        {0, 2, TPixelFormat::pf8bit, "Invalid image dimensions"},
        {2, 0, TPixelFormat::pf24bit, "Invalid image dimensions"},
    };
    for (const auto& c : cases) {
        try {
            TDIBWriter w(c.w, c.h, c.pf, {});
            ADD_FAILURE() << c.error;
        } catch (const GIFException& e) {
            EXPECT_EQ(e.Message(), c.error);
        }
    }
    TDIBWriter w(2, 2, TPixelFormat::pf24bit, {});
    w.Release();
    EXPECT_THROW(w.Row(0), GIFException);
}
