/*
 * Feeds TPPMGraphic the plain and raw variants P1 to P6 and checks format, size and pixels, then
 * the inputs it must refuse. Most files are written in place: Text makes plain ones, and Raw joins
 * a text header to binary samples. Stored files are then loaded through TPicture, and through the
 * command-line program under several extensions, and compared with Netpbm references. Refusals are
 * compared by exact message, so rewording an error in the reader breaks these tests.
 */
#include <gtest/gtest.h>

#include "formats/ReaderFamily.h"
#include "formats/ReaderFamilyPpm.h"
#include "formats/ReaderFamilyTestUtil.h"
#include "formats/Registry.h"

using namespace vx;
using namespace vxfamily;

namespace {

// Expected when the magic does not start with "P", or when a size or maxval is out of range. Data
// that runs out gives "read error" instead.
const char* const kNotPpm = "Not a valid ppm file.";

TColor Gray(std::uint8_t v) { return RGBColor(v, v, v); }

using vxtest::Concat;

// The header must end with its single line end, because the pixel bytes follow at once and any
// further blank would count as a sample.
Bytes Raw(const std::string& header, const Bytes& pixels) { return Concat({Text(header), pixels}); }

TEST(TPPMGraphic, DecodesTheSixVariants) {
    struct Case {
        const char* Name;
        Bytes File;
        TPixelFormat Format;
        int Width, Height;
        std::vector<TColor> Expected;
    };
    const TColor W = clWhite, B = clBlack;
    // In P1 and P4 a 1 is black. Samples are scaled to 255 and rounded to nearest: 7 of 15 gives
    // 119, 0x1234 of 65535 gives 18, and 512 of 1023 gives 127.6, so 128. 4294967299 is 2^32 + 3;
    // cut to 32 bits it would be 3 and come out black, but clamped to maxval it is white. In the
    // P4 case each row starts on a new byte: 0x80 blackens pixel 0, and 0x40 in the second byte
    // blackens pixel 9.
    const Case cases[] = {
        {"P1 with blanks", Text("P1\n3 2\n1 0 1\n0 1 1\n"), TPixelFormat::pf1bit, 3, 2, {B, W, B, W, B, B}},
        {"P1 digits without blanks", Text("P1\n3 2\n101\n011"), TPixelFormat::pf1bit, 3, 2, {B, W, B, W, B, B}},
        {"P1 with comments", Text("P1\n# size\n3 2 # w h\n10 # first\n1011"), TPixelFormat::pf1bit, 3, 2,
         {B, W, B, W, B, B}},
        {"P1 of 9 pixels spills into a second byte", Text("P1 9 1\n9 1\n0 0 0 0 0 0 0 0 1"), TPixelFormat::pf1bit,
         9, 1, {W, W, W, W, W, W, W, W, B}},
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
        {"CR LF line ends", Raw("P5\r\n2 1\r\n255\n", {9, 10}), TPixelFormat::pf8bit, 2, 1, {Gray(9), Gray(10)}},
        {"lone CR ends the first line", Raw("P5\r2 1\r255\n", {9, 10}), TPixelFormat::pf8bit, 2, 1, {Gray(9), Gray(10)}},
        {"comments in the header", Raw("P5 # a gray map\n# made by hand\n2#w\n1\n#maxval next\n255\n", {9, 10}),
         TPixelFormat::pf8bit, 2, 1, {Gray(9), Gray(10)}},
        {"zero-sized picture", Text("P6\n0 0\n255"), TPixelFormat::pf24bit, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPPMGraphic ppm;
        Load(ppm, c.File);
        EXPECT_EQ(ppm.PixelFormat(), c.Format);
        EXPECT_EQ(ppm.Width(), c.Width);
        EXPECT_EQ(ppm.Height(), c.Height);
        EXPECT_EQ(Colours(ppm), c.Expected);
        // The colours alone would not show a reordered palette with matching indices, so gray
        // pictures must carry exactly the ramp.
        if (c.Format == TPixelFormat::pf8bit) {
            EXPECT_EQ(ppm.Palette(), GrayRampPalette());
        }
    }
}

TEST(TPPMGraphic, UnknownVariantsLeaveAnEmptyPicture) {
    for (const char* text : {"P7\n2 2\n255\n", "P0\n", "P9"}) {
        SCOPED_TRACE(text);
        TPPMGraphic ppm;
        // A one-pixel picture is loaded first, so that Empty() proves the second load dropped it
        // and did not merely leave a new object untouched.
        Load(ppm, Text("P5\n1 1\n255\n\x05"));
        Load(ppm, Text(text));
        EXPECT_TRUE(ppm.Empty());
    }
}

TEST(TPPMGraphic, TheFirstLineCarriesOnlyTheMagic) {
    // Everything after "P6" on the first line is skipped: the width is then
    // looked for in the pixel bytes, "0" (0x30) gives width 0, and no digit
    // is left for the height.
    TPPMGraphic ppm;
    EXPECT_EQ(ErrorOf([&] { Load(ppm, Raw("P6 1 1 255\n", {0x10, 0x30, 0x20})); }), "read error");
}

TEST(TPPMGraphic, RejectsWhatItCannotRead) {
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
    };
    // A variant that is no number fails in the text-to-integer conversion, with that conversion's
    // French message; "#" starts a comment even right after the P, so the variant there is empty.
    // Height 2^31 is one more than a signed 32-bit integer holds, and maxval must lie in 1..65535.
    // The 65535 x 65535 files announce gigabytes but must fail because the samples run out. The
    // short P4 file has 3 bytes where two rows of 9 pixels need 4.
    const Case cases[] = {
        {"empty file", {}, kNotPpm},
        {"no P", Text("Q6\n1 1\n255\n"), kNotPpm},
        {"lower-case p", Text("p6\n1 1\n255\n"), kNotPpm},
        {"non-digit variant", Text("Px\n1 1\n"), "convert error: 'x' n'est pas un nombre entier valide"},
        {"variant missing", Text("P\n1 1\n"), "convert error: '' n'est pas un nombre entier valide"},
        {"variant behind a comment", Text("P#6\n1 1\n"), "convert error: '' n'est pas un nombre entier valide"},
        {"width beyond any picture", Text("P5\n99999999999999999999 1\n255\n"), kNotPpm},
        {"height of 2^31", Text("P5\n1 2147483648\n255\n"), kNotPpm},
        {"maxval 0", Raw("P5\n1 1\n0\n", {0}), kNotPpm},
        {"maxval 65536", Raw("P5\n1 1\n65536\n", {0}), kNotPpm},
        {"header ends before the height", Text("P6\n12"), "read error"},
        {"comment runs to the end", Text("P6\n12 # no height\n"), "read error"},
        {"65535 x 65535 raw pixels announced, 3 given", Raw("P6\n65535 65535\n255\n", {1, 2, 3}), "read error"},
        {"65535 x 65535 plain pixels announced", Text("P2\n65535 65535\n255\n1 2 3"), "read error"},
        {"raw rows cut short", Raw("P5\n4 2\n255\n", {1, 2, 3, 4, 5}), "read error"},
        {"plain samples cut short", Text("P3\n2 1\n255\n1 2 3 4 5  "), "read error"},
        {"P4 row cut short", Raw("P4\n9 2\n", {0, 0, 0}), "read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPPMGraphic ppm;
        EXPECT_EQ(ErrorOf([&] { Load(ppm, c.File); }), c.Error);
    }
    // Damage is tried on both reading paths: plain text with a comment, and raw bits. 12 pixels
    // take 2 bytes, so the 3 rows use up the six bytes exactly.
    LoadDamagedCopies(TPPMGraphic::StaticClass(), Text("P3\n# comment\n3 2\n255\n1 2 3 4 5 6 7 8 9\n10 11 12 13 14 15 16 17 18\n"));
    LoadDamagedCopies(TPPMGraphic::StaticClass(), Raw("P4\n12 3\n", {1, 2, 3, 4, 5, 6}));
}

TEST(TPPMGraphic, ReadsFilesWrittenByPublicTools) {
    // TPicture picks the reader class itself, so the formats are set up before the first load.
    InitializeFormats();
    struct Case {
        const char* File;  // ImageMagick, except plain_netpbm.pbm (netpbm, no blanks between pixels)
        const char* Reference;
        TPixelFormat Format;
    };
    const Case cases[] = {
        {"pnm/raw.ppm", "pnm/colour_reference.ppm", TPixelFormat::pf24bit},
        {"pnm/plain.ppm", "pnm/colour_reference.ppm", TPixelFormat::pf24bit},
        {"pnm/raw.pgm", "pnm/gray_reference.ppm", TPixelFormat::pf8bit},
        {"pnm/plain.pgm", "pnm/gray_reference.ppm", TPixelFormat::pf8bit},
        {"pnm/raw.pbm", "pnm/bw_reference.ppm", TPixelFormat::pf1bit},
        {"pnm/plain.pbm", "pnm/bw_reference.ppm", TPixelFormat::pf1bit},
        {"pnm/plain_netpbm.pbm", "pnm/bw_reference.ppm", TPixelFormat::pf1bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TPicture picture;
        picture.LoadFromFile(vxtest::DataPath(c.File));
        // The cast proves that the picture was read by TPPMGraphic and not by another class that
        // gives the same pixels.
        const auto* ppm = dynamic_cast<const TPPMGraphic*>(picture.Graphic());
        ASSERT_NE(ppm, nullptr);
        EXPECT_EQ(ppm->PixelFormat(), c.Format);
        EXPECT_EQ(vxtest::CountDifferences(*ppm, vxtest::ReadNetpbm(vxtest::DataPath(c.Reference))), 0);
        LoadDamagedCopies(TPPMGraphic::StaticClass(), vxtest::ReadFileBytes(vxtest::DataPath(c.File)), 100);
    }
}

TEST(TPPMGraphic, DecodesThroughTheCliUnderEachExtension) {
    struct Case {
        const char* Source;
        const char* Reference;
        const char* Extension;
    };
    const Case cases[] = {
        {"pnm/raw.ppm", "pnm/colour_reference.ppm", "ppm"},
        {"pnm/plain.pgm", "pnm/gray_reference.ppm", "pgm"},
        {"pnm/raw.pbm", "pnm/bw_reference.ppm", "pbm"},
        {"pnm/raw.ppm", "pnm/colour_reference.ppm", "PBM"},  // the content decides the variant
    };
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Source) + " as ." + c.Extension);
        const std::string in = dir.File(std::string("picture.") + c.Extension);
        // Overwriting matters where file names ignore case: there picture.pbm and picture.PBM are
        // one file, and a plain copy would fail on the last case.
        std::filesystem::copy_file(vxtest::DataPath(c.Source), in, std::filesystem::copy_options::overwrite_existing);
        const vxtest::RgbPicture ref = vxtest::ReadNetpbm(vxtest::DataPath(c.Reference));
        const vxtest::RgbPicture got = DecodeWithCli(dir, in);
        EXPECT_EQ(got.Width, ref.Width);
        EXPECT_EQ(got.Rgb, ref.Rgb);
    }
}

}  // namespace
