#include <gtest/gtest.h>

#include <filesystem>

#include "formats/family/ReaderFamily.h"
#include "formats/family/ReaderFamilyNetpbm.h"
#include "formats/ReaderFamilyTestUtil.h"
#include "formats/Registry.h"

using namespace vx;
using namespace vxfamily;

namespace {

// Expected where the header itself is malformed or out of range. Files that merely end too early
// give "read error" instead, so the two texts show which rule refused the file.
const char* const kNotPpm = "Not a valid ppm file.";

TColor Gray(std::uint8_t v) { return RGBColor(v, v, v); }

using vxtest::Concat;

// Nothing is put between header and pixels: the header string must bring the one whitespace byte
// that ends it, or the first pixel byte is taken for that byte.
Bytes Raw(const std::string& header, const Bytes& pixels) { return Concat({Text(header), pixels}); }

// Colours are listed row by row from the top, left to right. In the bitmap variants P1 and P4 a 1
// is black, the reverse of the gray variants, where the highest sample is white.
TEST(TPPMGraphic, DecodesTheVariants) {
    struct Case {
        const char* Name;
        Bytes File;
        TPixelFormat Format;
        int Width, Height;
        std::vector<TColor> Expected;
    };
    const TColor W = clWhite, B = clBlack;
    // Samples are scaled by 255 / maxval and rounded: 7 of 15 gives 119, 263 of 65535 gives 1.02
    // and so 1, 512 of 1023 gives 127.6 and so 128. Two-byte samples have the high byte first:
    // 0x1234 is 4660, which gives 18. The sample 4294967299 is 2^32 + 3; it must be clamped to
    // 65535 and become white, while a 32-bit wrap would leave 3 and give black. In the last case
    // the raster byte is a line feed, 0x0A or 00001010, so the black pixels are the fifth and the
    // seventh.
    const Case cases[] = {
        {"P1 with blanks", Text("P1\n3 2\n1 0 1\n0 1 1\n"), TPixelFormat::pf1bit, 3, 2, {B, W, B, W, B, B}},
        {"P1 digits without blanks", Text("P1\n3 2\n101\n011"), TPixelFormat::pf1bit, 3, 2, {B, W, B, W, B, B}},
        {"P1 with comments", Text("P1\n# size\n3 2 # w h\n10 # first\n1011"), TPixelFormat::pf1bit, 3, 2,
         {B, W, B, W, B, B}},
        {"P1 of 9 pixels spills into a second byte", Text("P1 9 1\n0 0 0 0 0 0 0 0 1"), TPixelFormat::pf1bit, 9, 1,
         {W, W, W, W, W, W, W, W, B}},
        {"P2", Text("P2\n2 2\n255\n0 17\n128 255\n"), TPixelFormat::pf8bit, 2, 2,
         {Gray(0), Gray(17), Gray(128), Gray(255)}},
        {"P2 maxval 15 is scaled to 0..255", Text("P2\n3 1\n15\n0 15 7"), TPixelFormat::pf8bit, 3, 1,
         {Gray(0), Gray(255), Gray(119)}},
        {"P2 samples are scaled by maxval and clamped to it", Text("P2\n3 1\n65535\n263 65535 4294967299"),
         TPixelFormat::pf8bit, 3, 1, {Gray(1), Gray(255), Gray(255)}},
        {"P5 with two-byte samples", Raw("P5\n2 1\n65535\n", {0x12, 0x34, 0xFF, 0xFF}), TPixelFormat::pf8bit, 2, 1,
         {Gray(18), Gray(255)}},
        {"P6 with two-byte samples", Raw("P6\n1 1\n1023\n", {0x03, 0xFF, 0x00, 0x00, 0x02, 0x00}),
         TPixelFormat::pf24bit, 1, 1, {RGBColor(255, 0, 128)}},
        {"P3", Text("P3\n2 1\n255\n255 0 0  0 128 255"), TPixelFormat::pf24bit, 2, 1,
         {RGBColor(255, 0, 0), RGBColor(0, 128, 255)}},
        {"P4 of width 10: 2 bytes per row", Raw("P4\n10 2\n", {0x80, 0x40, 0x7F, 0xFF}), TPixelFormat::pf1bit, 10, 2,
         {B, W, W, W, W, W, W, W, W, B, W, B, B, B, B, B, B, B, B, B}},
        {"P5", Raw("P5\n3 1\n255\n", {0, 100, 255}), TPixelFormat::pf8bit, 3, 1, {Gray(0), Gray(100), Gray(255)}},
        {"P6", Raw("P6\n2 1\n255\n", {1, 2, 3, 250, 251, 252}), TPixelFormat::pf24bit, 2, 1,
         {RGBColor(1, 2, 3), RGBColor(250, 251, 252)}},
        {"zero-sized picture", Text("P6\n0 0\n255"), TPixelFormat::pf24bit, 0, 0, {}},
        // The header rules of the Netpbm formats: the fields may stand on the
        // magic's line, whitespace is blank, TAB, CR, LF, VT or FF, comments
        // may stand anywhere in the header, and exactly one whitespace byte
        // ends it before a raw raster (here bytes that are whitespace too).
        {"P6 header on the magic line", Raw("P6 2 1 255\n", {255, 0, 0, 0, 0, 255}), TPixelFormat::pf24bit, 2, 1,
         {RGBColor(255, 0, 0), RGBColor(0, 0, 255)}},
        {"P2 of 16-bit samples on the magic line", Text("P2 3 2 65535\n0 32768 65535 1 2 3\n"),
         TPixelFormat::pf8bit, 3, 2, {Gray(0), Gray(128), Gray(255), Gray(0), Gray(0), Gray(0)}},
        {"tabs and CR LF between fields", Raw("P5\t2\r\n1\t255\r", {9, 10}), TPixelFormat::pf8bit, 2, 1,
         {Gray(9), Gray(10)}},
        {"VT and FF between fields", Raw("P5\v2\f1\v255\n", {9, 10}), TPixelFormat::pf8bit, 2, 1,
         {Gray(9), Gray(10)}},
        {"comments in the header", Raw("P5 # a gray map\n# made by hand\n2#w\n1\n#maxval next\n255\n", {9, 10}),
         TPixelFormat::pf8bit, 2, 1, {Gray(9), Gray(10)}},
        {"one whitespace byte after maxval", Raw("P5 2 1 255\n", {' ', '\n'}), TPixelFormat::pf8bit, 2, 1,
         {Gray(32), Gray(10)}},
        {"a comment after maxval ends the header with its line", Raw("P5 2 1 255#c\n", {'\n', ' '}),
         TPixelFormat::pf8bit, 2, 1, {Gray(10), Gray(32)}},
        {"one whitespace byte after a bitmap's height", Raw("P4 8 1\n", {'\n'}), TPixelFormat::pf1bit, 8, 1,
         {W, W, W, W, B, W, B, W}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPPMGraphic ppm;
        // A failed ASSERT leaves the whole test, not just this case, so the cases behind it in the
        // table are not run. The pixel checks below make sense only after a load that went
        // through.
        ASSERT_EQ(ErrorOf([&] { Load(ppm, c.File); }), "no error");
        EXPECT_EQ(ppm.PixelFormat(), c.Format);
        EXPECT_EQ(ppm.Width(), c.Width);
        EXPECT_EQ(ppm.Height(), c.Height);
        EXPECT_EQ(Colours(ppm), c.Expected);
        // The 8-bit pixels are indexes, so the palette has to be the full gray ramp even when a
        // small picture uses two or three of its entries.
        if (c.Format == TPixelFormat::pf8bit) {
            EXPECT_EQ(ppm.Palette(), GrayRampPalette());
        }
    }
}

// PAM (P7): the tuple types of the Netpbm standard, alpha composited over
// white when the picture becomes 24-bit.
TEST(TPPMGraphic, DecodesPamTupleTypes) {
    // Wraps the header lines in the magic and ENDHDR. Each line passed in must end with its own
    // line feed, otherwise ENDHDR is glued to the last one and the header has no end.
    auto pam = [](const std::string& lines, const Bytes& raster) {
        return Raw("P7\n" + lines + "ENDHDR\n", raster);
    };
    struct Case {
        const char* Name;
        Bytes File;
        TPixelFormat Format;
        std::vector<TColor> Loaded;     // the bitmap's colours, alpha aside
        std::vector<TColor> OverWhite;  // the 24-bit picture
    };
    // Five pixels a row, two rows, a fourth plane of 99 after each RGB
    // sample: the planes a tuple type does not name must never be written
    // (the last pixel's would land past its 24-bit row, in the next one).
    Bytes rgbAndMore;
    std::vector<TColor> rgbAndMoreColours;
    for (int i = 0; i < 10; ++i) {
        // v runs from 0 to 90 in steps of 10, so no colour sample is above 92. A 99 in the decoded
        // colours can therefore come from nowhere but the fourth plane.
        const auto v = std::uint8_t(10 * i);
        rgbAndMore.insert(rgbAndMore.end(), {v, std::uint8_t(v + 1), std::uint8_t(v + 2), 99});
        rgbAndMoreColours.push_back(RGBColor(v, v + 1, v + 2));
    }
    // Loaded and OverWhite differ only where alpha is below full. In the 16-bit gray case both
    // pixels are black, the first with alpha 65535 and the second with alpha 0, so the first stays
    // black over white and the second turns white. BLACKANDWHITE loads as 8-bit gray, not as a
    // 1-bit picture, and its sample 1 of maxval 1 is scaled to 255. MAXVAL 15 with sample 15
    // likewise gives white.
    const Case cases[] = {
        {"RGB with a fourth plane passed over", pam("WIDTH 5\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\n", rgbAndMore),
         TPixelFormat::pf24bit, rgbAndMoreColours, rgbAndMoreColours},
        {"RGB_ALPHA with a fifth plane passed over",
         pam("WIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n", {1, 2, 3, 255, 99}), TPixelFormat::pf32bit,
         {RGBColor(1, 2, 3)}, {RGBColor(1, 2, 3)}},
        {"GRAYSCALE", pam("WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", {0, 200}),
         TPixelFormat::pf8bit, {Gray(0), Gray(200)}, {Gray(0), Gray(200)}},
        {"BLACKANDWHITE: 1 is white", pam("WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n", {0, 1}),
         TPixelFormat::pf8bit, {clBlack, clWhite}, {clBlack, clWhite}},
        {"RGB", pam("WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n", {10, 20, 30}), TPixelFormat::pf24bit,
         {RGBColor(10, 20, 30)}, {RGBColor(10, 20, 30)}},
        // Straight alpha: 255 * 128 / 255 + 255 * 127 / 255 rounds to 255, 0 gives 127.
        {"RGB_ALPHA", pam("WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n", {255, 0, 0, 128, 0, 0, 255, 0}),
         TPixelFormat::pf32bit, {RGBColor(255, 0, 0), RGBColor(0, 0, 255)},
         {RGBColor(255, 127, 127), clWhite}},
        {"GRAYSCALE_ALPHA of 16-bit samples",
         pam("WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\n", {0, 0, 0xFF, 0xFF, 0, 0, 0, 0}),
         TPixelFormat::pf32bit, {Gray(0), Gray(0)}, {Gray(0), clWhite}},
        {"no tuple type: the depth tells", pam("WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", {1, 2, 3}),
         TPixelFormat::pf24bit, {RGBColor(1, 2, 3)}, {RGBColor(1, 2, 3)}},
        {"planes beyond the tuple type are passed over",
         pam("WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", {7, 99, 8, 99}), TPixelFormat::pf8bit,
         {Gray(7), Gray(8)}, {Gray(7), Gray(8)}},
        {"comments, blank lines and any order",
         pam("# made by hand\nTUPLTYPE GRAYSCALE\n\nMAXVAL 15\n  HEIGHT 1 \nDEPTH 1\nWIDTH 1\n", {15}),
         TPixelFormat::pf8bit, {clWhite}, {clWhite}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPPMGraphic ppm;
        ASSERT_EQ(ErrorOf([&] { Load(ppm, c.File); }), "no error");
        EXPECT_EQ(ppm.PixelFormat(), c.Format);
        EXPECT_EQ(Colours(ppm), c.Loaded);
        // Pictures without alpha go through the conversion too; for them it must leave the colours
        // as they were.
        EXPECT_EQ(Colours(To24Bit(ppm)), c.OverWhite);
    }
}

// Compares the exact text of each failure, since the text tells which stage gave up: the variant
// digit, the header fields, the tuple type or the length of the data.
TEST(TPPMGraphic, RejectsWhatItCannotRead) {
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
    };
    // The variant is the single character behind the P, so "P#6" has none and fails in the number
    // conversion with an empty string. A height of 2147483648 is one above the largest accepted.
    // The 65535 x 65535 P6 file announces 12,884,508,675 raster bytes and holds 3: it must fail as
    // too short, not for lack of memory, so the length has to be judged before anything of that
    // size is allocated. The rows cut short count their padding: a P4 row of 9 pixels takes 2
    // bytes, so two rows need 4 and 3 are given.
    const Case cases[] = {
        {"empty file", {}, kNotPpm},
        {"no P", Text("Q6\n1 1\n255\n"), kNotPpm},
        {"lower-case p", Text("p6\n1 1\n255\n"), kNotPpm},
        {"non-digit variant", Text("Px\n1 1\n"), "convert error: 'x' n'est pas un nombre entier valide"},
        {"variant missing", Text("P\n1 1\n"), "convert error: '' n'est pas un nombre entier valide"},
        {"variant behind a comment", Text("P#6\n1 1\n"), "convert error: '' n'est pas un nombre entier valide"},
        // Digits without a Netpbm layout fail; they used to load an empty picture.
        {"P0", Text("P0\n2 2\n255\n"), kNotPpm},
        {"P8", Text("P8\n2 2\n255\n"), kNotPpm},
        {"P9", Text("P9"), kNotPpm},
        {"width beyond any picture", Text("P5\n99999999999999999999 1\n255\n"), kNotPpm},
        {"height of 2^31", Text("P5\n1 2147483648\n255\n"), kNotPpm},
        {"maxval 0", Raw("P5\n1 1\n0\n", {0}), kNotPpm},
        {"maxval 65536", Raw("P5\n1 1\n65536\n", {0}), kNotPpm},
        {"junk where a number belongs", Raw("P5\n1 x1\n255\n", {0}), kNotPpm},
        {"junk between plain samples", Text("P2\n2 1\n255\n1 ,2"), kNotPpm},
        {"header ends before the height", Text("P6\n12"), "read error"},
        {"comment runs to the end", Text("P6\n12 # no height\n"), "read error"},
        {"65535 x 65535 raw pixels announced, 3 given", Raw("P6\n65535 65535\n255\n", {1, 2, 3}), "read error"},
        {"65535 x 65535 plain pixels announced", Text("P2\n65535 65535\n255\n1 2 3"), "read error"},
        {"raw rows cut short", Raw("P5\n4 2\n255\n", {1, 2, 3, 4, 5}), "read error"},
        {"plain samples cut short", Text("P3\n2 1\n255\n1 2 3 4 5  "), "read error"},
        {"P4 row cut short", Raw("P4\n9 2\n", {0, 0, 0}), "read error"},
        {"PAM without ENDHDR", Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"), "read error"},
        {"PAM without a depth", Raw("P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n", {0}), kNotPpm},
        {"PAM with an unknown line", Raw("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR red\nENDHDR\n", {0}),
         kNotPpm},
        {"PAM with a number that is not one", Raw("P7\nWIDTH one\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {0}),
         kNotPpm},
        {"PAM depth below its tuple type", Raw("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", {0, 0}),
         kNotPpm},
        {"PAM of an unknown tuple type", Raw("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", {0, 0, 0, 0}),
         "PAM: tuple type \"CMYK\" is not supported"},
        {"PAM of depth 5 without a tuple type", Raw("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", Bytes(5, 0)),
         "PAM: pictures of depth 5 without a tuple type are not supported"},
        {"an XV thumbnail (P7 332)", Raw("P7 332\n#END_OF_COMMENTS\n1 1 255\n", {0}), kNotPpm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPPMGraphic ppm;
        // Uses EXPECT, so one wrong message does not keep the remaining cases from running.
        EXPECT_EQ(ErrorOf([&] { Load(ppm, c.File); }), c.Error);
    }
    // The three starting files are complete, one plain, one raw bitmap and one PAM with alpha: 3 *
    // 2 * 3 = 18 samples here, 3 rows of 2 bytes for the bitmap, and 2 * 2 * 4 = 16 bytes for the
    // PAM. Trouble in a copy thus stems from the damage done to it.
    LoadDamagedCopies(TPPMGraphic::StaticClass(), Text("P3\n# comment\n3 2\n255\n1 2 3 4 5 6 7 8 9\n10 11 12 13 14 15 16 17 18\n"));
    LoadDamagedCopies(TPPMGraphic::StaticClass(), Raw("P4\n12 3\n", {1, 2, 3, 4, 5, 6}));
    LoadDamagedCopies(TPPMGraphic::StaticClass(),
                      Raw("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", vxtest::SampleBytes(16)));
}

// The check alone, on headers built in the test.
TEST(TPPMGraphic, CheckJudgesHeadersWithoutAFile) {
    // Fills in a header as if it had been parsed from a file. The remaining argument is the number
    // of bytes that follow the header, which the check weighs against the size of the raster.
    auto header = [](int variant, std::uint64_t w, std::uint64_t h, std::uint64_t maxv, std::uint64_t remaining) {
        TNetpbmHeader hd;
        hd.First = 'P';
        hd.Second = '0' + variant;
        hd.Variant = variant;
        hd.Width = w, hd.Height = h, hd.MaxValue = maxv, hd.Remaining = remaining;
        // Three samples a pixel for the colour variants P3 and P6, one for the others. A P7 header
        // also starts with 1, so its depth must be set afterwards, as is done for pam below.
        hd.Depth = variant == 3 || variant == 6 ? 3 : 1;
        // Marks the fields as present. The check looks at these flags and not just at the values:
        // pamNoMaxval below keeps its maxval of 255 and is still refused.
        hd.HasWidth = hd.HasHeight = hd.HasMaxValue = hd.HasDepth = true;
        return hd;
    };
    struct Case {
        const char* Name;
        TNetpbmHeader Header;
        std::string Error;
        TPixelFormat Format;
        bool Plain;
        unsigned SampleBytes;
        // For plain P1 this is the packed size as well: 10 pixels give 2 bytes, although the file
        // spends at least 10 digits on them.
        std::size_t RowBytes;
    };
    // 3 x 2 pixels of 4 one-byte samples fill the 24 bytes exactly, 12 to a row.
    TNetpbmHeader pam = header(7, 3, 2, 255, 24);
    pam.Depth = 4;
    pam.TupleType = "RGB_ALPHA";
    TNetpbmHeader pamNoMaxval = pam;
    pamNoMaxval.HasMaxValue = false;
    // Maxval 256 is the smallest that needs two bytes a sample, so a P6 row of 3 pixels takes 3 *
    // 3 * 2 = 18 bytes and two rows take 36; with 35 the header is refused. Plain files need at
    // least one byte a sample, so P3 with 18 samples fails at 17 bytes. The last case announces
    // 2^40 bytes, more than its raster of about 12.9 * 10^9 needs, so the length test passes and
    // the size limit has to refuse it.
    const Case cases[] = {
        {"P1: one digit per pixel at least", header(1, 10, 2, 1, 20), "no error", TPixelFormat::pf1bit, true, 1, 2},
        {"P4: whole bytes per row", header(4, 10, 2, 1, 4), "no error", TPixelFormat::pf1bit, false, 1, 2},
        {"P5 of 8-bit samples", header(5, 3, 2, 255, 6), "no error", TPixelFormat::pf8bit, false, 1, 3},
        {"P6 of 16-bit samples", header(6, 3, 2, 256, 36), "no error", TPixelFormat::pf24bit, false, 2, 18},
        {"P7 RGB_ALPHA", pam, "no error", TPixelFormat::pf32bit, false, 1, 12},
        {"P6 one byte short", header(6, 3, 2, 256, 35), "read error", {}, false, 0, 0},
        {"P3 short of one sample", header(3, 3, 2, 255, 17), "read error", {}, false, 0, 0},
        {"maxval 0", header(2, 1, 1, 0, 9), kNotPpm, {}, false, 0, 0},
        {"width above 2^31 - 1", header(5, 0x80000000u, 1, 255, 1), kNotPpm, {}, false, 0, 0},
        {"P7 without MAXVAL", pamNoMaxval, kNotPpm, {}, false, 0, 0},
        {"picture above the limit", header(6, 65535, 65535, 255, std::uint64_t(1) << 40), "out of memory", {}, false,
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TNetpbmLayout lay;
        ASSERT_EQ(ErrorOf([&] { lay = CheckNetpbmHeader(c.Header); }), c.Error);
        // When the check throws, lay is never assigned; the layout columns of those cases are mere
        // fillers and must not be compared.
        if (c.Error != "no error") continue;
        EXPECT_EQ(lay.Format, c.Format);
        EXPECT_EQ(lay.Plain, c.Plain);
        EXPECT_EQ(lay.SampleBytes, c.SampleBytes);
        EXPECT_EQ(lay.RowBytes, c.RowBytes);
    }
}

// ReadInfo must agree with the decoder on size, depth and alpha. The three files give an 8-bit, a
// 1-bit and a 32-bit picture, and the last has an alpha channel.
TEST(TPPMGraphic, ReadInfoGivesWhatTheLoadGives) {
    for (const Bytes& file : {Text("P2 3 2 65535\n0 32768 65535 1 2 3\n"), Raw("P4 9 2\n", {0, 0, 0, 0}),
                              Raw("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
                                  {1, 2, 3, 4})}) {
        TPPMGraphic loaded;
        Load(loaded, file);
        // A new stream over the same bytes, so that reading starts at the magic again.
        TMemoryStream s(file.data(), file.size());
        TPictureInfo info;
        // Asks a new object that has loaded nothing, so the answer cannot come from an earlier
        // load.
        ASSERT_TRUE(TPPMGraphic().ReadInfo(s, info));
        EXPECT_EQ(info.Width, loaded.Width());
        EXPECT_EQ(info.Height, loaded.Height());
        EXPECT_EQ(info.BitsPerPixel, int(loaded.Bpp()));
        EXPECT_EQ(info.HasAlpha, loaded.AlphaFormat() != TAlphaFormat::afIgnored);
    }
}

// The raw, plain and PAM forms of a picture share one reference, so the encodings are also held to
// agree with each other.
TEST(TPPMGraphic, ReadsFilesWrittenByPublicTools) {
    InitializeFormats();
    struct Case {
        const char* File;  // see tests/data/netpbm/make.sh
        const char* Reference;
        TPixelFormat Format;
    };
    const Case cases[] = {
        {"netpbm/raw.ppm", "netpbm/colour_reference.ppm", TPixelFormat::pf24bit},
        {"netpbm/plain.ppm", "netpbm/colour_reference.ppm", TPixelFormat::pf24bit},
        {"netpbm/raw.pgm", "netpbm/gray_reference.ppm", TPixelFormat::pf8bit},
        {"netpbm/plain.pgm", "netpbm/gray_reference.ppm", TPixelFormat::pf8bit},
        {"netpbm/raw.pbm", "netpbm/bw_reference.ppm", TPixelFormat::pf1bit},
        {"netpbm/plain.pbm", "netpbm/bw_reference.ppm", TPixelFormat::pf1bit},
        {"netpbm/plain_netpbm.pbm", "netpbm/bw_reference.ppm", TPixelFormat::pf1bit},
        {"netpbm/gray.pam", "netpbm/gray_reference.ppm", TPixelFormat::pf8bit},
        {"netpbm/rgb.pam", "netpbm/colour_reference.ppm", TPixelFormat::pf24bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TPPMGraphic ppm;
        ppm.LoadFromFile(vxtest::DataPath(c.File));
        EXPECT_EQ(ppm.PixelFormat(), c.Format);
        // These files have no alpha to blend, so not a single difference is allowed; the alpha
        // files further down get a tolerance of one level for rounding.
        EXPECT_EQ(vxtest::CountDifferences(ppm, vxtest::ReadNetpbm(vxtest::DataPath(c.Reference))), 0);
        LoadDamagedCopies(TPPMGraphic::StaticClass(), vxtest::ReadFileBytes(vxtest::DataPath(c.File)), 100);
    }
    // Alpha over white agrees with ImageMagick's within one level.
    for (const char* name : {"rgb_alpha", "gray_alpha16"}) {
        SCOPED_TRACE(name);
        TPPMGraphic ppm;
        ppm.LoadFromFile(vxtest::DataPath(std::string("netpbm/") + name + ".pam"));
        EXPECT_EQ(ppm.PixelFormat(), TPixelFormat::pf32bit);
        EXPECT_LE(MaxDifference(ppm, vxtest::ReadNetpbm(vxtest::DataPath(std::string("netpbm/") + name + "_reference.ppm"))), 1);
    }
}

// Runs the whole path from a file name to the decoded picture. The extension leads to the reader,
// but the variant must come from the magic: a colour P6 file named .PBM still has to give colours.
TEST(TPPMGraphic, DecodesThroughTheCliUnderEachExtension) {
    struct Case {
        const char* Source;
        const char* Reference;
        const char* Extension;
    };
    const Case cases[] = {
        {"netpbm/raw.ppm", "netpbm/colour_reference.ppm", "ppm"},
        {"netpbm/plain.pgm", "netpbm/gray_reference.ppm", "pgm"},
        {"netpbm/raw.pbm", "netpbm/bw_reference.ppm", "pbm"},
        {"netpbm/raw.ppm", "netpbm/colour_reference.ppm", "PBM"},  // the content decides the variant
        {"netpbm/rgb.pam", "netpbm/colour_reference.ppm", "ppm"},
    };
    // One directory serves all cases, so files of earlier cases are still there when a later one
    // runs.
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Source) + " as ." + c.Extension);
        const std::string in = dir.File(std::string("picture.") + c.Extension);
        // Overwriting is needed because the first and the last case both write picture.ppm;
        // without the option the second copy would throw. On file systems that ignore case,
        // picture.pbm and picture.PBM clash in the same way.
        std::filesystem::copy_file(vxtest::DataPath(c.Source), in, std::filesystem::copy_options::overwrite_existing);
        const vxtest::RgbPicture ref = vxtest::ReadNetpbm(vxtest::DataPath(c.Reference));
        const vxtest::RgbPicture got = DecodeWithCli(dir, in);
        EXPECT_EQ(got.Width, ref.Width);
        EXPECT_EQ(got.Rgb, ref.Rgb);
    }
}

}  // namespace
