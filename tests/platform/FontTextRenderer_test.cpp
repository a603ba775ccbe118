// Canvas text through the program's own renderer (FreeType on the fonts
// fontconfig finds): what it measures is where it draws, in the font colour,
// clipped to the bitmap, alike on every thread.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/FontTextRenderer.h"

namespace {

using vx::TBitmap;
using vx::TCanvas;
using vx::TRect;

// The rectangle holding every pixel that is not white (empty when none).
TRect InkBox(const TBitmap& b) {
    TRect r(b.Width(), b.Height(), -1, -1);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            if (b.GetPixelColor(x, y) == vx::clWhite) continue;
            r.Left = std::min(r.Left, x);
            r.Top = std::min(r.Top, y);
            r.Right = std::max(r.Right, x + 1);
            r.Bottom = std::max(r.Bottom, y + 1);
        }
    return r;
}

int CountColour(const TBitmap& b, vx::TColor c) {
    int n = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) n += b.GetPixelColor(x, y) == c;
    return n;
}

std::vector<std::uint8_t> Rows(const TBitmap& b) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.Width() * 3);
    return out;
}

TBitmap Drawn(const std::string& text, int x, int y, int points = 14, vx::TColor colour = vx::clBlack,
              int w = 200, int h = 60) {
    TBitmap b(w, h, vx::TPixelFormat::pf24bit);
    TCanvas& c = b.Canvas();
    c.Font.Name = "Arial";
    c.Font.Size = points;
    c.Font.Color = colour;
    c.Brush.Style = vx::TBrushStyle::bsClear;
    c.TextOut(x, y, text);
    return b;
}

TEST(FontTextRenderer, IsTheDefaultAndComesBackWhenAnInstalledOneIsRemoved) {
    EXPECT_EQ(vx::GetTextRenderer(), &vx::CoreTextRenderer());
    struct TNone : vx::ITextRenderer {
        void TextOut(TCanvas&, int, int, const std::string&) override {}
        vx::TSize TextExtent(const TCanvas&, const std::string&) override { return {1, 1}; }
    } none;
    vx::SetTextRenderer(&none);
    EXPECT_EQ(vx::GetTextRenderer(), &none);
    vx::SetTextRenderer(nullptr);
    EXPECT_EQ(vx::GetTextRenderer(), &vx::CoreTextRenderer());
}

TEST(FontTextRenderer, FamiliesAndSizesFollowTheWindowsFonts) {
    const struct {
        const char* face;
        const char* family;
        int points, pixels;
    } cases[] = {
        {"MS Sans Serif", "Liberation Sans", 8, 10},  // one tenth smaller than 11
        {"ms sans serif", "Liberation Sans", 8, 10},
        {"Microsoft Sans Serif", "Liberation Sans", 8, 11},
        {"Arial", "Liberation Sans", 36, 48},
        {"ARIAL", "Liberation Sans", 9, 12},
        {"Times New Roman", "Liberation Serif", 12, 16},
        {"Courier New", "Liberation Mono", 10, 13},
        {"DejaVu Serif", "DejaVu Serif", 10, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        EXPECT_EQ(vx::FontFamilyFor(c.face), c.family);
        EXPECT_EQ(vx::FontPixelSize(c.face, c.points), c.pixels);
    }
}

TEST(FontTextRenderer, MeasuresWhatItDraws) {
    TBitmap probe(1, 1, vx::TPixelFormat::pf24bit);
    TCanvas& c = probe.Canvas();
    c.Font.Name = "Arial";
    c.Font.Size = 14;
    const vx::TSize text = vx::GetTextRenderer()->TextExtent(c, "TEXTE 123");
    const int ascent = vx::GetTextRenderer()->TextAscent(c, "TEXTE 123");
    // 19 pixels: Liberation Sans' line is about 1.15 em, its ascent 0.9 em.
    EXPECT_GE(text.cy, 20);
    EXPECT_LE(text.cy, 24);
    EXPECT_GE(ascent, 16);
    EXPECT_LT(ascent, text.cy);
    EXPECT_GT(text.cx, 60);
    EXPECT_LT(text.cx, 120);
    // One height for every text of the font; an empty text has no width.
    EXPECT_EQ(c.TextHeight(""), text.cy);
    EXPECT_EQ(c.TextHeight("g"), text.cy);
    EXPECT_EQ(c.TextWidth(""), 0);
    EXPECT_GT(c.TextWidth("TEXTE 1234"), text.cx);
    // Control characters take no room.
    EXPECT_EQ(c.TextWidth("TEXTE\n 123\t"), text.cx);
    // Bold is drawn from the bold face: wider lower case (capitals and
    // digits keep their widths in these faces).
    const int regular = c.TextWidth("minimum");
    c.Font.Bold = true;
    EXPECT_GT(c.TextWidth("minimum"), regular);
    c.Font.Bold = false;

    // The ink lies inside the measured box (at most a pixel of a glyph's
    // overhang past the last advance), capitals and digits standing on the
    // baseline, the line's top at y.
    const TBitmap b = Drawn("TEXTE 123", 10, 20);
    const TRect ink = InkBox(b);
    EXPECT_GE(ink.Left, 10);
    EXPECT_LE(ink.Left, 12);
    EXPECT_LE(ink.Right, 10 + text.cx + 1);
    EXPECT_GE(ink.Right, 10 + text.cx - 3);
    EXPECT_GT(ink.Top, 20);
    EXPECT_LE(ink.Bottom, 20 + ascent + 1);
    EXPECT_GE(ink.Bottom, 20 + ascent - 1);
}

TEST(FontTextRenderer, DrawsInTheFontColourAndFillsTheBoxWithASolidBrush) {
    const TBitmap red = Drawn("TEXTE", 4, 4, 36, vx::clRed);
    EXPECT_GT(CountColour(red, vx::clRed), 200);  // the stems are fully covered
    for (int y = 0; y < red.Height(); ++y)
        for (int x = 0; x < red.Width(); ++x) {
            const vx::TColor p = red.GetPixelColor(x, y);
            // Blends of red over white only: green and blue stay equal.
            ASSERT_EQ(vx::GetGValue(p), vx::GetBValue(p)) << x << "," << y;
            ASSERT_EQ(vx::GetRValue(p), 255) << x << "," << y;
        }

    TBitmap b(120, 40, vx::TPixelFormat::pf24bit);
    TCanvas& c = b.Canvas();
    c.Font.Name = "Arial";
    c.Font.Size = 14;
    c.Brush.Color = vx::clBlue;
    c.Brush.Style = vx::TBrushStyle::bsSolid;
    const vx::TSize box{c.TextWidth("TEXTE"), c.TextHeight("TEXTE")};
    c.TextOut(3, 5, "TEXTE");
    EXPECT_EQ(b.GetPixelColor(3, 5), vx::clBlue);
    EXPECT_EQ(b.GetPixelColor(3 + box.cx - 1, 5 + box.cy - 1), vx::clBlue);
    EXPECT_EQ(b.GetPixelColor(2, 5), vx::clWhite);
    EXPECT_EQ(b.GetPixelColor(3 + box.cx, 5), vx::clWhite);
    EXPECT_EQ(b.GetPixelColor(3, 5 + box.cy), vx::clWhite);
    EXPECT_EQ(InkBox(b), TRect(3, 5, 3 + box.cx, 5 + box.cy));
}

TEST(FontTextRenderer, ClipsToTheBitmap) {
    // Across each edge, wholly outside, and at coordinates far away: only
    // pixels of the bitmap are touched (the sanitizers watch the rest).
    const struct {
        int x, y;
        bool ink;
    } cases[] = {
        {-30, -8, true}, {170, 45, true}, {-5000, 10, false}, {10, 5000, false},
        {-2000000000, -2000000000, false}, {2000000000, 2000000000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const TBitmap b = Drawn("TEXTE 123", c.x, c.y, 20);
        EXPECT_EQ(InkBox(b).Right > 0, c.ink);
    }
    // A huge font on a small bitmap.
    const TBitmap big = Drawn("WWW", -100, -100, 2000, vx::clBlack, 50, 50);
    EXPECT_EQ(big.Width(), 50);
}

TEST(FontTextRenderer, MalformedTextDrawsReplacementsAndMissingCharactersComeFromOtherFonts) {
    // A stray continuation byte, a truncated sequence, an overlong "/", a
    // surrogate and a value past U+10FFFF: each is a replacement mark.
    for (const std::string bad : {"\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        const TBitmap b = Drawn("A" + bad + "B", 5, 5);
        EXPECT_NE(Rows(b), Rows(Drawn("AB", 5, 5)));
    }
    // A snowman is not in Liberation Sans; a font that has it draws it,
    // not the missing-glyph box of a private-use character.
    FcPattern* p = FcPatternCreate();
    FcCharSet* cs = FcCharSetCreate();
    FcCharSetAddChar(cs, 0x2603);
    FcPatternAddCharSet(p, FC_CHARSET, cs);
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(nullptr, p, os);
    const bool have = set && set->nfont > 0;
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcCharSetDestroy(cs);
    FcPatternDestroy(p);
    if (!have) GTEST_SKIP() << "no font of this system has U+2603";
    EXPECT_NE(Rows(Drawn("\xE2\x98\x83", 5, 5, 20)), Rows(Drawn("\xEE\x80\x80", 5, 5, 20)));
}

TEST(FontTextRenderer, DrawsAlikeOnManyThreads) {
    const std::vector<std::uint8_t> expected = Rows(Drawn("TEXTE 123 \xC3\x89t\xC3\xA9", 3, 3, 16));
    std::vector<std::vector<std::uint8_t>> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k) results[i] = Rows(Drawn("TEXTE 123 \xC3\x89t\xC3\xA9", 3, 3, 16));
        });
    for (std::thread& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
