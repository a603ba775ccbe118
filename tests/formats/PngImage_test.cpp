// The PNG image data: every colour type and bit depth with and without
// Adam7, gamma, the three transparency modes, drawing and alpha blending,
// assignment to bitmaps, the writer, and the public conformance files.
#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <map>
#include <random>
#include <sstream>

#include "common/TestUtil.h"
#include "formats/PngBuilder.h"
#include "formats/png/PngReader.h"

using namespace vx;
using namespace pngtest;

namespace {

// A palette whose entries are easy to tell apart.
Bytes TestPalette(unsigned count) {
    Bytes p;
    for (unsigned i = 0; i < count; ++i) p.insert(p.end(), {std::uint8_t(i * 37 + 5), std::uint8_t(i * 91 + 7), std::uint8_t(255 - i * 13)});
    return p;
}

std::uint8_t To8(std::uint16_t v, std::uint8_t depth) {
    if (depth == 16) return std::uint8_t(v >> 8);
    return std::uint8_t(v * 255u / ((1u << depth) - 1));
}

// The gamma correction the reader applies for a file gamma of g / 100000.
std::array<std::uint8_t, 256> GammaFor(std::uint32_t g) {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[std::size_t(i)] = g ? std::uint8_t(std::nearbyint(255.0 * std::pow(i / 255.0, 1.0 / (g / 100000.0 * 2.2)))) : std::uint8_t(i);
    return t;
}

std::uint8_t Blend(unsigned s, unsigned a, unsigned d) { return std::uint8_t((s * a + (255 - a) * d + 255) / 256); }

TBitmap WhiteBitmap(int w, int h) { return TBitmap(w, h, TPixelFormat::pf24bit); }

struct Layout {
    std::uint8_t colorType, depth;
};

struct DecodeCase {
    Layout layout;
    bool interlaced;
    std::uint32_t w, h;
};

std::string CaseName(const testing::TestParamInfo<DecodeCase>& info) {
    const DecodeCase& c = info.param;
    std::ostringstream s;
    s << "type" << int(c.layout.colorType) << "_depth" << int(c.layout.depth) << (c.interlaced ? "_adam7_" : "_")
      << c.w << "x" << c.h;
    return s.str();
}

std::vector<DecodeCase> AllDecodeCases() {
    const Layout layouts[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                              {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{13, 9}, {1, 1}, {6, 3}};
    std::vector<DecodeCase> cases;
    for (const Layout& l : layouts)
        for (bool interlaced : {false, true})
            for (auto [w, h] : sizes) cases.push_back({l, interlaced, w, h});
    return cases;
}

class PngImageLayout : public testing::TestWithParam<DecodeCase> {};

}  // namespace

TEST_P(PngImageLayout, EveryPixelAsStored) {
    const DecodeCase& c = GetParam();
    const std::uint8_t ct = c.layout.colorType, depth = c.layout.depth;
    const unsigned paletteSize = ct == 3 ? std::min(256u, 1u << depth) : 0;
    const Samples s = MakeSamples(c.w, c.h, depth, ct, paletteSize);
    PngBuilder b;
    b.Ihdr(c.w, c.h, depth, ct, c.interlaced);
    const Bytes plte = TestPalette(paletteSize);
    if (ct == 3) b.Chunk("PLTE", plte);
    auto png = LoadPng(b.Image(s, c.interlaced, 2).Iend().Build());
    const TChunkIHDR& h = *png->Header();
    for (std::uint32_t y = 0; y < c.h; ++y)
        for (std::uint32_t x = 0; x < c.w; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            TColor want = 0;
            switch (ct) {
                case 0:
                case 4: {
                    const std::uint8_t v = To8(s.At(x, y, 0), depth);
                    want = RGBColor(v, v, v);
                    break;
                }
                case 2:
                case 6:
                    want = RGBColor(To8(s.At(x, y, 0), depth), To8(s.At(x, y, 1), depth), To8(s.At(x, y, 2), depth));
                    break;
                case 3: {
                    const std::size_t i = s.At(x, y, 0);
                    want = RGBColor(plte[3 * i], plte[3 * i + 1], plte[3 * i + 2]);
                    break;
                }
            }
            ASSERT_EQ(png->Pixel(int(x), int(y)), want);
            if (ct == 4 || ct == 6) {
                ASSERT_EQ(const_cast<TChunkIHDR&>(h).AlphaRow(y)[x], To8(s.At(x, y, ct == 4 ? 1 : 3), depth));
            }
            if (depth == 16 && (ct == 0 || ct == 4)) {
                ASSERT_EQ(const_cast<TChunkIHDR&>(h).LowByteRow(y)[x], std::uint8_t(s.At(x, y, 0)));
            }
        }
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, PngImageLayout, testing::ValuesIn(AllDecodeCases()), CaseName);

TEST(PngImage, TwoBitGrayIsKeptAsFourBitsOfTheFullRange) {
    // Samples 0..3 become the 4-bit values 0, 5, 10, 15, which the 16-level
    // ramp shows as 0, 85, 170, 255: white stays white.
    Samples s;
    s.width = 4;
    s.height = 2;
    s.depth = 2;
    s.v = {0, 1, 2, 3, 3, 2, 1, 0};
    for (bool interlaced : {false, true}) {
        auto png = LoadPng(SimplePng(s, interlaced));
        const std::uint8_t* row = png->Header()->ImageRow(0);
        EXPECT_EQ(row[0], 0x05);
        EXPECT_EQ(row[1], 0xAF);
        EXPECT_EQ(png->Pixel(3, 0), RGBColor(255, 255, 255));
        EXPECT_EQ(png->Pixel(1, 0), RGBColor(85, 85, 85));
        EXPECT_EQ(png->Palette().size(), 16u);
    }
}

TEST(PngImage, SixteenBitSamplesKeepTheirHighBytes) {
    Samples s;
    s.width = 1;
    s.height = 1;
    s.depth = 16;
    s.colorType = 2;
    s.v = {0x1234, 0xABCD, 0xFFFF};
    auto png = LoadPng(SimplePng(s));
    EXPECT_EQ(png->Pixel(0, 0), RGBColor(0x12, 0xAB, 0xFF));
    const std::uint8_t* low = png->Header()->LowByteRow(0);
    EXPECT_EQ(low[0], 0xFF);  // blue
    EXPECT_EQ(low[1], 0xCD);
    EXPECT_EQ(low[2], 0x34);  // red
}

TEST(PngImage, GammaAppliesToWhatFollowsTheChunk) {
    Samples gray;
    gray.width = 1;
    gray.height = 1;
    gray.v = {128};
    auto g = LoadPng(PngBuilder().Ihdr(1, 1, 8, 0).Gama(100000).Image(gray, false).Iend().Build());
    EXPECT_EQ(g->Pixel(0, 0), RGBColor(186, 186, 186));

    Samples rgb = MakeSamples(1, 1, 8, 2);
    rgb.v = {128, 0, 255};
    auto c = LoadPng(PngBuilder().Ihdr(1, 1, 8, 2).Gama(100000).Image(rgb, false).Iend().Build());
    EXPECT_EQ(c->Pixel(0, 0), RGBColor(186, 0, 255));

    // A palette read before gAMA is not corrected; one read after it is.
    Samples idx = MakeSamples(1, 1, 8, 3, 1);
    const Bytes plte = {128, 64, 0};
    auto before = LoadPng(PngBuilder().Ihdr(1, 1, 8, 3).Chunk("PLTE", plte).Gama(100000).Image(idx, false).Iend().Build());
    auto after = LoadPng(PngBuilder().Ihdr(1, 1, 8, 3).Gama(100000).Chunk("PLTE", plte).Image(idx, false).Iend().Build());
    EXPECT_EQ(before->Pixel(0, 0), RGBColor(128, 64, 0));
    const auto t = GammaFor(100000);
    EXPECT_EQ(after->Pixel(0, 0), RGBColor(t[128], t[64], 0));

    // 0.45455 is (almost) the identity.
    auto id = LoadPng(PngBuilder().Ihdr(1, 1, 8, 0).Gama(45455).Image(gray, false).Iend().Build());
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(id->GammaTable()[std::size_t(i)], i, 1);
    // The inverse table undoes the forward one where it is one-to-one.
    EXPECT_EQ(g->InverseGammaTable()[g->GammaTable()[200]], 200);
}

TEST(PngImage, DrawsByColourOnColourStretching) {
    Samples s = MakeSamples(2, 2, 8, 2);
    auto png = LoadPng(SimplePng(s));
    TBitmap target = WhiteBitmap(6, 6);
    target.Canvas().Draw(1, 1, *png);  // own size at (1, 1)
    EXPECT_EQ(target.GetPixelColor(0, 0), clWhite);
    EXPECT_EQ(target.GetPixelColor(2, 2), png->Pixel(1, 1));
    TBitmap big = WhiteBitmap(4, 4);
    big.Canvas().StretchDraw(TRect(0, 0, 4, 4), *png);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(big.GetPixelColor(x, y), png->Pixel(x / 2, y / 2));
}

TEST(PngImage, SingleColourTransparencyKeepsTheBackground) {
    const TColor background = RGBColor(1, 2, 3);
    struct Case {
        const char* name;
        Bytes file;
        TColor key;
    };
    // Pixel (0, 0) has the transparent value, pixel (1, 0) does not.
    Samples gray;
    gray.width = 2;
    gray.height = 1;
    gray.v = {77, 78};
    Samples rgb = MakeSamples(2, 1, 8, 2);
    rgb.v = {10, 20, 30, 10, 20, 31};
    Samples rgb16 = MakeSamples(2, 1, 16, 2);
    rgb16.v = {0x1200, 0x3400, 0x5600, 0x1300, 0x3400, 0x5600};
    Samples idx = MakeSamples(2, 1, 8, 3, 3);
    idx.v = {0, 1};
    const Case cases[] = {
        {"gray", PngBuilder().Ihdr(2, 1, 8, 0).Chunk("tRNS", {0, 77}).Image(gray, false).Iend().Build(), RGBColor(77, 77, 77)},
        {"rgb", PngBuilder().Ihdr(2, 1, 8, 2).Chunk("tRNS", {0, 10, 0, 20, 0, 30}).Image(rgb, false).Iend().Build(),
         RGBColor(10, 20, 30)},
        // The key of a 16-bit picture is compared with the high bytes the rows keep.
        {"rgb16", PngBuilder().Ihdr(2, 1, 16, 2).Chunk("tRNS", {0x12, 0, 0x34, 0, 0x56, 0}).Image(rgb16, false).Iend().Build(),
         RGBColor(0x12, 0x34, 0x56)},
        {"palette", PngBuilder().Ihdr(2, 1, 8, 3).Chunk("PLTE", TestPalette(3)).Chunk("tRNS", {0, 255, 255}).Image(idx, false).Iend().Build(),
         RGBColor(5, 7, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = LoadPng(c.file);
        ASSERT_EQ(png->TransparencyMode(), TPNGTransparencyMode::ptmBit);
        EXPECT_EQ(png->TransparentColor(), c.key);
        TBitmap target = WhiteBitmap(2, 1);
        target.Canvas().Brush.Color = background;
        target.Canvas().FillRect(TRect(0, 0, 2, 1));
        target.Canvas().Draw(0, 0, *png);
        EXPECT_EQ(target.GetPixelColor(0, 0), background);
        EXPECT_EQ(target.GetPixelColor(1, 0), png->Pixel(1, 0));

        TBitmap assigned;
        assigned.Assign(png.get());
        EXPECT_TRUE(assigned.Transparent());
        EXPECT_EQ(assigned.TransparentColor(), c.key);
        EXPECT_EQ(assigned.GetPixelColor(0, 0), clWhite);
        EXPECT_EQ(assigned.GetPixelColor(1, 0), png->Pixel(1, 0));
    }
}

TEST(PngImage, AlphaBlendsOverTheDestination) {
    // RGBA: alpha 128 red over white gives (255, 127, 127); 0 leaves the
    // destination, 255 copies.
    Samples rgba = MakeSamples(3, 1, 8, 6);
    rgba.v = {255, 0, 0, 128, 9, 9, 9, 0, 10, 20, 30, 255};
    auto png = LoadPng(SimplePng(rgba));
    TBitmap target = WhiteBitmap(3, 1);
    target.Canvas().Draw(0, 0, *png);
    EXPECT_EQ(target.GetPixelColor(0, 0), RGBColor(255, 127, 127));
    EXPECT_EQ(target.GetPixelColor(1, 0), clWhite);
    EXPECT_EQ(target.GetPixelColor(2, 0), RGBColor(10, 20, 30));

    // Gray + alpha: the sample itself, always blended.
    Samples ga = MakeSamples(2, 1, 8, 4);
    ga.v = {0, 128, 200, 255};
    auto g = LoadPng(PngBuilder().Ihdr(2, 1, 8, 4).Gama(100000).Image(ga, false).Iend().Build());
    TBitmap t2 = WhiteBitmap(2, 1);
    t2.Canvas().Draw(0, 0, *g);
    EXPECT_EQ(t2.GetPixelColor(0, 0), RGBColor(127, 127, 127));
    EXPECT_EQ(t2.GetPixelColor(1, 0), RGBColor(Blend(200, 255, 255), Blend(200, 255, 255), Blend(200, 255, 255)));

    // Palette with partial alpha: (0, 128).
    Samples idx = MakeSamples(3, 1, 8, 3, 3);
    idx.v = {0, 1, 2};
    auto p = LoadPng(PngBuilder().Ihdr(3, 1, 8, 3).Chunk("PLTE", {0, 0, 0, 255, 0, 0, 0, 0, 255}).Chunk("tRNS", {0, 128})
                         .Image(idx, false).Iend().Build());
    ASSERT_EQ(p->TransparencyMode(), TPNGTransparencyMode::ptmPartial);
    TBitmap t3 = WhiteBitmap(3, 1);
    t3.Canvas().Draw(0, 0, *p);
    EXPECT_EQ(t3.GetPixelColor(0, 0), clWhite);
    EXPECT_EQ(t3.GetPixelColor(1, 0), RGBColor(255, 127, 127));
    EXPECT_EQ(t3.GetPixelColor(2, 0), RGBColor(Blend(0, 255, 255), Blend(0, 255, 255), Blend(255, 255, 255)));

    // Over a paletted destination the blend goes through the nearest colour.
    TBitmap mono(3, 1, TPixelFormat::pf1bit);
    mono.Canvas().Draw(0, 0, *png);
    EXPECT_EQ(mono.GetPixelColor(1, 0), clWhite);
    EXPECT_EQ(mono.GetPixelColor(2, 0), clBlack);
}

TEST(PngImage, AlphaDrawingSamplesTheStretchedSource) {
    Samples s = MakeSamples(100, 100, 8, 6);
    for (std::size_t i = 3; i < s.v.size(); i += 4) s.v[i] = 255;
    auto png = LoadPng(SimplePng(s));
    TBitmap half = WhiteBitmap(50, 50);
    half.Canvas().StretchDraw(TRect(0, 0, 50, 50), *png);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) ASSERT_EQ(half.GetPixelColor(x, y), png->Pixel(2 * x, 2 * y));
    // A rectangle given right-to-left is normalised; one reaching outside the
    // destination is clipped.
    TBitmap clipped = WhiteBitmap(30, 30);
    clipped.Canvas().StretchDraw(TRect(80, 80, -20, -20), *png);
    EXPECT_EQ(clipped.GetPixelColor(0, 0), png->Pixel(20, 20));
    EXPECT_EQ(clipped.GetPixelColor(29, 29), png->Pixel(49, 49));
}

TEST(PngImage, PaletteIndexBeyondPlteIsAnErrorWhenBlending) {
    Samples idx = MakeSamples(2, 1, 8, 3, 3);
    idx.v = {0, 5};
    auto p = LoadPng(PngBuilder().Ihdr(2, 1, 8, 3).Chunk("PLTE", TestPalette(2)).Chunk("tRNS", {0, 128})
                         .Image(idx, false).Iend().Build());
    TBitmap target = WhiteBitmap(2, 1);
    try {
        target.Canvas().Draw(0, 0, *p);
        ADD_FAILURE() << "no error";
    } catch (const EPngError& e) {
        EXPECT_STREQ(e.what(), "There is no such palette entry.");
    }
    EXPECT_EQ(target.GetPixelColor(0, 0), clWhite);  // nothing drawn
}

TEST(PngImage, AssignsToBitmapsOfTheRightFormat) {
    struct Case {
        Layout layout;
        TPixelFormat pf;
    } cases[] = {
        {{3, 1}, TPixelFormat::pf1bit}, {{0, 1}, TPixelFormat::pf1bit},  {{3, 2}, TPixelFormat::pf4bit},
        {{0, 2}, TPixelFormat::pf4bit}, {{3, 4}, TPixelFormat::pf4bit},  {{3, 8}, TPixelFormat::pf8bit},
        {{0, 8}, TPixelFormat::pf24bit}, {{0, 16}, TPixelFormat::pf24bit}, {{2, 16}, TPixelFormat::pf24bit},
        {{4, 8}, TPixelFormat::pf24bit}, {{6, 16}, TPixelFormat::pf24bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.layout.colorType) << "/" << int(c.layout.depth));
        const unsigned paletteSize = c.layout.colorType == 3 ? 1u << c.layout.depth : 0;
        Samples s = MakeSamples(7, 5, c.layout.depth, c.layout.colorType, paletteSize);
        PngBuilder b;
        b.Ihdr(7, 5, c.layout.depth, c.layout.colorType);
        if (paletteSize) b.Chunk("PLTE", TestPalette(paletteSize));
        auto png = LoadPng(b.Image(s, false).Iend().Build());
        TBitmap bmp;
        bmp.Assign(png.get());
        EXPECT_EQ(bmp.PixelFormat(), c.pf);
        ASSERT_EQ(bmp.Width(), 7);
        ASSERT_EQ(bmp.Height(), 5);
        TBitmap over = WhiteBitmap(7, 5);
        over.Canvas().Draw(0, 0, *png);
        // The paletted bitmap keeps the picture's colours exactly.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) ASSERT_EQ(bmp.GetPixelColor(x, y), over.GetPixelColor(x, y));
    }
    // An RGBA picture's transparent parts become white.
    Samples rgba = MakeSamples(1, 1, 8, 6);
    rgba.v = {0, 0, 0, 0};
    TBitmap bmp;
    bmp.Assign(LoadPng(SimplePng(rgba)).get());
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(bmp.GetPixelColor(0, 0), clWhite);
    // An empty object cannot be assigned.
    TPNGObject empty;
    EXPECT_THROW(bmp.Assign(&empty), EConvertError);
}

TEST(PngImage, BuildsFromABitmap) {
    TBitmap source = vxtest::PatternBitmap(9, 4);
    TPNGObject png;
    png.Assign(&source);
    ASSERT_EQ(png.Chunks().size(), 3u);  // IHDR, IDAT, IEND
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(png.Pixel(x, y), source.GetPixelColor(x, y));

    TBitmap paletted(5, 3, TPixelFormat::pf4bit);
    paletted.SetPixelColor(1, 1, clRed);
    paletted.SetTransparentColor(clWhite);
    paletted.SetTransparent(true);
    TPNGObject p2;
    p2.Assign(&paletted);
    EXPECT_EQ(p2.Header()->ColorType, COLOR_PALETTE);
    EXPECT_EQ(p2.TransparencyMode(), TPNGTransparencyMode::ptmBit);
    EXPECT_EQ(p2.TransparentColor(), clWhite);
    EXPECT_EQ(p2.Pixel(1, 1), clRed);
}

TEST(PngImage, WriterOutputReadsBack) {
    struct Case {
        Layout layout;
        bool interlaced;
        bool keyed = false;
    } cases[] = {{{0, 1}, true}, {{0, 2}, false}, {{0, 2}, true, true}, {{2, 8}, false, true}, {{0, 16}, true}, {{2, 8}, false}, {{2, 16}, true},
                 {{3, 2}, true}, {{3, 8}, false}, {{4, 16}, false}, {{6, 8}, true}, {{6, 16}, false}};
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.layout.colorType) << "/" << int(c.layout.depth));
        const unsigned paletteSize = c.layout.colorType == 3 ? 1u << c.layout.depth : 0;
        Samples s = MakeSamples(11, 10, c.layout.depth, c.layout.colorType, paletteSize);
        PngBuilder b;
        b.Ihdr(11, 10, c.layout.depth, c.layout.colorType, c.interlaced);
        if (paletteSize) b.Chunk("PLTE", TestPalette(paletteSize));
        if (c.keyed) b.Chunk("tRNS", c.layout.colorType == 0 ? Bytes{0, 2} : Bytes{0, 1, 0, 2, 0, 3});
        auto png = LoadPng(b.Chunk("tEXt", {'k', 0, 'v', 'w'}).Image(s, c.interlaced).Iend().Build());
        png->Filters = AllFilters;
        if (c.keyed) {
            EXPECT_EQ(png->TransparencyMode(), TPNGTransparencyMode::ptmBit);
        }
        TMemoryStream out;
        png->SaveToStream(out);
        auto back = LoadPng(out.Data());
        EXPECT_EQ(back->InterlaceMethod, c.interlaced ? 1 : 0);
        EXPECT_EQ(back->TransparentColor(), png->TransparentColor());
        EXPECT_EQ(static_cast<TChunktEXt&>(*back->FindChunk("tEXt")).Text, "vw");
        TBitmap a = WhiteBitmap(11, 10), z = WhiteBitmap(11, 10);
        a.Canvas().Draw(0, 0, *png);
        z.Canvas().Draw(0, 0, *back);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 11; ++x) ASSERT_EQ(z.GetPixelColor(x, y), a.GetPixelColor(x, y));

        // Another decoder accepts the file.
        const std::string path = dir.File("out.png");
        vxtest::WriteFileBytes(path, out.Data());
        std::string stdoutText;
        EXPECT_EQ(vxtest::RunProgram({"/usr/bin/pngtopam", path}, &stdoutText), 0);
    }
}

TEST(PngImage, WriterSplitsLargeImageData) {
    Samples s = MakeSamples(400, 200, 8, 2);
    std::mt19937 noise(7);  // incompressible: well over 65535 bytes compressed
    for (auto& v : s.v) v = std::uint16_t(noise() & 0xFF);
    auto png = LoadPng(SimplePng(s));
    png->CompressionLevel = 9;
    TMemoryStream out;
    png->SaveToStream(out);
    int idats = 0;
    const Bytes& b = out.Data();
    for (std::size_t p = 8; p + 8 <= b.size();) {
        const std::uint32_t len = (std::uint32_t(b[p]) << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3];
        if (std::memcmp(&b[p + 4], "IDAT", 4) == 0) {
            ++idats;
            EXPECT_LE(len, 65535u);
        }
        p += 12 + len;
    }
    EXPECT_GE(idats, 2) << b.size();
    auto back = LoadPng(b);
    for (int y = 0; y < 200; y += 7)
        for (int x = 0; x < 400; x += 3) ASSERT_EQ(back->Pixel(x, y), png->Pixel(x, y));
}

// ---------------------------------------------------------------------------
// Public conformance files, against netpbm's decoding of the same files
// (raw samples; tests/data/pngsuite-ref/make_refs.sh), with gamma and
// transparency applied as this reader does.

namespace {

struct Pam {
    int width = 0, height = 0, depth = 0, maxval = 0;
    std::vector<std::uint16_t> v;
};

Pam ReadPam(const std::string& path) {
    const Bytes b = vxtest::ReadFileBytes(path);
    Pam p;
    const std::string text(b.begin(), b.end());
    const std::size_t end = text.find("ENDHDR\n");
    std::istringstream head(text.substr(0, end));
    std::string key;
    while (head >> key) {
        if (key == "WIDTH") head >> p.width;
        else if (key == "HEIGHT") head >> p.height;
        else if (key == "DEPTH") head >> p.depth;
        else if (key == "MAXVAL") head >> p.maxval;
    }
    const std::size_t n = std::size_t(p.width) * p.height * p.depth;
    std::size_t pos = end + 7;
    for (std::size_t i = 0; i < n; ++i) {
        if (p.maxval > 255) {
            p.v.push_back(std::uint16_t((b[pos] << 8) | b[pos + 1]));
            pos += 2;
        } else {
            p.v.push_back(b[pos++]);
        }
    }
    return p;
}

std::uint8_t PamTo8(const Pam& p, std::uint16_t v) {
    if (p.maxval == 65535) return std::uint8_t(v >> 8);
    return std::uint8_t(v * 255u / unsigned(p.maxval));
}

}  // namespace

TEST(PngImage, ConformanceSuiteDecodesAsReferenced) {
    const std::string suite = std::string(VX_TEST_DATA) + "/pngsuite";
    const std::string refs = std::string(VX_TEST_DATA) + "/pngsuite-ref";
    std::vector<std::string> files;
    for (const std::string& f : vxtest::ListDir(suite))
        if (f.size() > 4 && f.substr(f.size() - 4) == ".png") files.push_back(f.substr(0, f.size() - 4));
    ASSERT_EQ(files.size(), 60u);
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        TPNGObject png;
        png.LoadFromFile(suite + "/" + name + ".png");
        const Pam ref = ReadPam(refs + "/" + name + ".pam");
        ASSERT_EQ(png.Width(), ref.width);
        ASSERT_EQ(png.Height(), ref.height);
        const TChunkIHDR& h = *png.Header();
        const auto* gama = dynamic_cast<const TChunkgAMA*>(png.FindChunk("gAMA"));
        const auto gamma = GammaFor(gama ? gama->Gamma : 0);
        const TPNGTransparencyMode mode = png.TransparencyMode();

        TBitmap bmp;
        bmp.Assign(&png);
        const TBitmap shown = To24Bit(bmp);
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x) {
                const std::size_t i = (std::size_t(y) * ref.width + x) * ref.depth;
                std::uint8_t r, g, b, a;
                if (ref.depth == 2) {
                    r = g = b = PamTo8(ref, ref.v[i]);
                    a = PamTo8(ref, ref.v[i + 1]);
                } else {
                    r = PamTo8(ref, ref.v[i]);
                    g = PamTo8(ref, ref.v[i + 1]);
                    b = PamTo8(ref, ref.v[i + 2]);
                    a = PamTo8(ref, ref.v[i + 3]);
                }
                TColor want;
                if (h.ColorType == COLOR_GRAYSCALEALPHA) {
                    // Blended with the sample itself, not gamma-corrected.
                    want = RGBColor(Blend(r, a, 255), Blend(g, a, 255), Blend(b, a, 255));
                } else if (mode == TPNGTransparencyMode::ptmPartial) {
                    const std::uint8_t gr = gamma[r], gg = gamma[g], gb = gamma[b];
                    want = a == 0 ? clWhite : a == 255 ? RGBColor(gr, gg, gb)
                                                       : RGBColor(Blend(gr, a, 255), Blend(gg, a, 255), Blend(gb, a, 255));
                } else if (mode == TPNGTransparencyMode::ptmBit && a == 0) {
                    want = clWhite;
                } else {
                    want = RGBColor(gamma[r], gamma[g], gamma[b]);
                }
                ASSERT_EQ(shown.GetPixelColor(x, y), want) << "pixel " << x << "," << y;
            }

        // The writer's copy decodes to the same picture.
        TMemoryStream out;
        png.SaveToStream(out);
        auto back = LoadPng(out.Data());
        TBitmap again;
        again.Assign(back.get());
        const TBitmap shownAgain = To24Bit(again);
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x) ASSERT_EQ(shownAgain.GetPixelColor(x, y), shown.GetPixelColor(x, y));
    }
}

TEST(PngImage, DamagedFilesFailCleanly) {
    // Random byte changes in the conformance files, with every CRC made
    // right again so that the damage reaches the parsers and the decoder.
    // Whatever happens must be one of the reader's (or the platform's)
    // errors, or a picture that can be drawn.
    const std::string suite = std::string(VX_TEST_DATA) + "/pngsuite";
    const char* names[] = {"basn0g01", "basn0g16", "basn2c16", "basn3p02", "basn4a16", "basn6a08",
                           "ibasn3p04", "ibasn6a16", "ftbrn2c08", "ftp1n3p08", "iftbbn0g02", "ibasn0g04"};
    std::mt19937 rng(2024);
    int loaded = 0;
    for (const char* name : names) {
        const Bytes original = vxtest::ReadFileBytes(suite + "/" + name + ".png");
        ASSERT_GT(original.size(), 8u) << name;
        for (int round = 0; round < 150; ++round) {
            Bytes b = original;
            const int changes = 1 + int(rng() % 4);
            for (int i = 0; i < changes; ++i) b[8 + rng() % (b.size() - 8)] = std::uint8_t(rng());
            if (rng() % 5 == 0) b.resize(8 + rng() % (b.size() - 8));
            // Recompute the CRCs of the chunks that are still whole.
            for (std::size_t p = 8; p + 12 <= b.size();) {
                const std::uint32_t len = (std::uint32_t(b[p]) << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3];
                if (len > b.size() - p - 12) break;
                const std::uint32_t crc = std::uint32_t(crc32(0, &b[p + 4], uInt(len + 4)));
                for (int k = 0; k < 4; ++k) b[p + 8 + len + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
                p += 12 + len;
            }
            try {
                auto png = LoadPng(b);
                TBitmap target = WhiteBitmap(40, 40);
                target.Canvas().StretchDraw(TRect(-3, -3, 37, 45), *png);
                TBitmap assigned;
                assigned.Assign(png.get());
                TMemoryStream out;
                png->SaveToStream(out);
                ++loaded;
            } catch (const Exception&) {
            }
        }
    }
    EXPECT_GT(loaded, 0);
}

// ---------------------------------------------------------------------------
// The tRNS key of 16-bit pictures compares all 16 bits of every sample
// (tests/data/png/make.sh): pixels that share only the key's high bytes are
// opaque.

TEST(PngImage, SixteenBitKeyComparesWholeSamples) {
    const std::string dir = std::string(VX_TEST_DATA) + "/png/";
    const TColor white = RGBColor(255, 255, 255);
    struct Case {
        const char* file;
        std::vector<TColor> shown;  // over white, as the working picture shows it
    } cases[] = {
        // (FFFF,0,0) is the key; (FF00,0,0) and (FFFF,0,1) are red; then blue.
        {"rgb16-key.png", {white, RGBColor(255, 0, 0), RGBColor(255, 0, 0), RGBColor(0, 0, 255)}},
        // 8000 is the key; 80FF is gray 128; 1234 and 0000.
        {"gray16-key.png", {white, RGBColor(128, 128, 128), RGBColor(0x12, 0x12, 0x12), RGBColor(0, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TPNGObject png;
        png.LoadFromFile(dir + c.file);
        ASSERT_EQ(png.TransparencyMode(), TPNGTransparencyMode::ptmBit);
        TBitmap assigned;
        assigned.Assign(&png);
        const TBitmap shown = To24Bit(assigned);
        TBitmap drawn = WhiteBitmap(4, 1);
        drawn.Canvas().Draw(0, 0, png);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(shown.GetPixelColor(x, 0), c.shown[std::size_t(x)]) << "pixel " << x;
            EXPECT_EQ(drawn.GetPixelColor(x, 0), c.shown[std::size_t(x)]) << "pixel " << x;
        }
        // Over another background only the key pixel lets it through, also
        // when stretched.
        const TColor background = RGBColor(1, 2, 3);
        TBitmap big = WhiteBitmap(8, 2);
        big.Canvas().Brush.Color = background;
        big.Canvas().FillRect(TRect(0, 0, 8, 2));
        big.Canvas().StretchDraw(TRect(0, 0, 8, 2), png);
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(big.GetPixelColor(x, 1), x < 2 ? background : c.shown[std::size_t(x / 2)]) << "pixel " << x;
    }

    // The same in every Adam7 pass: the mask follows the pixels' columns.
    Samples s = MakeSamples(9, 9, 16, 2);
    for (std::size_t i = 0; i < s.v.size(); i += 6) {
        if ((i / 6) % 3 == 0) s.v[i] = 0xAB00, s.v[i + 1] = 0xCD00, s.v[i + 2] = 0xEF00;  // the key's high bytes
        if ((i / 6) % 4 == 0) s.v[i] = 0xABCD, s.v[i + 1] = 0xCDEF, s.v[i + 2] = 0xEF01;  // the key
    }
    auto png = LoadPng(PngBuilder().Ihdr(9, 9, 16, 2, 1).Chunk("tRNS", {0xAB, 0xCD, 0xCD, 0xEF, 0xEF, 0x01})
                           .Image(s, true).Iend().Build());
    TBitmap drawn = WhiteBitmap(9, 9);
    drawn.Canvas().Brush.Color = RGBColor(1, 2, 3);
    drawn.Canvas().FillRect(TRect(0, 0, 9, 9));
    drawn.Canvas().Draw(0, 0, *png);
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 9; ++x) {
            const bool key = s.At(x, y, 0) == 0xABCD && s.At(x, y, 1) == 0xCDEF && s.At(x, y, 2) == 0xEF01;
            const TColor want = key ? RGBColor(1, 2, 3)
                                    : RGBColor(std::uint8_t(s.At(x, y, 0) >> 8), std::uint8_t(s.At(x, y, 1) >> 8),
                                               std::uint8_t(s.At(x, y, 2) >> 8));
            ASSERT_EQ(drawn.GetPixelColor(int(x), int(y)), want) << x << "," << y;
        }
}

// A gray or RGB key that no sample of the bit depth can take marks no pixel:
// the picture is opaque, its black pixels stay black (a key of 2 in a 1-bit
// picture once made every black pixel transparent). A key in range still
// makes its pixels transparent.
TEST(PngImage, KeyOutsideTheSampleRangeMarksNoPixel) {
    const std::string dir = std::string(VX_TEST_DATA) + "/png/";
    const TColor black = RGBColor(0, 0, 0), white = RGBColor(255, 255, 255);
    struct Case {
        const char* file;
        TPNGTransparencyMode mode;
        TColor first;  // pixel 0, stored black
    } cases[] = {
        {"gray1-key-out.png", TPNGTransparencyMode::ptmNone, black},
        {"gray2-key-out.png", TPNGTransparencyMode::ptmNone, black},
        {"gray4-key-out.png", TPNGTransparencyMode::ptmNone, black},
        {"gray8-key-out.png", TPNGTransparencyMode::ptmNone, black},
        {"rgb8-key-out.png", TPNGTransparencyMode::ptmNone, black},
        {"gray1-key-black.png", TPNGTransparencyMode::ptmBit, white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TPNGObject png;
        png.LoadFromFile(dir + c.file);
        EXPECT_EQ(png.TransparencyMode(), c.mode);
        TBitmap assigned;
        assigned.Assign(&png);
        const TBitmap shown = To24Bit(assigned);
        TBitmap drawn = WhiteBitmap(4, 1);
        drawn.Canvas().Draw(0, 0, png);
        const std::vector<TColor> want = {c.first, white, c.first, white};
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(shown.GetPixelColor(x, 0), want[std::size_t(x)]) << "pixel " << x;
            EXPECT_EQ(drawn.GetPixelColor(x, 0), want[std::size_t(x)]) << "pixel " << x;
        }
    }
}
