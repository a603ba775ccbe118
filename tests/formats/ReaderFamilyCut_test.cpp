#include <gtest/gtest.h>

#include <filesystem>

#include "formats/family/ReaderFamily.h"
#include "formats/family/ReaderFamilyCut.h"
#include "formats/ReaderFamilyTestUtil.h"
#include "formats/Registry.h"

using namespace vx;
using namespace vxfamily;
using vxtest::Concat;

namespace {

TColor Gray(std::uint8_t v) { return RGBColor(v, v, v); }

// One row: its 2-byte length, the packets, the terminating zero.
Bytes Row(const Bytes& packets) {
    Bytes b;
    vxtest::PutLe16(b, unsigned(packets.size() + 1));
    b.insert(b.end(), packets.begin(), packets.end());
    b.push_back(0);
    return b;
}

Bytes BuildCut(int width, int height, const Bytes& rows) {
    Bytes b;
    vxtest::PutLe16(b, unsigned(width));
    vxtest::PutLe16(b, unsigned(height));
    vxtest::PutLe16(b, 0);
    return Concat({b, rows});
}

// A palette file: the highest index at byte 12, then records of 16-bit red,
// green, blue from byte 40, a record that would start past byte 506 moving
// to the next 512-byte block. The high bytes are set to show they are unused.
Bytes BuildHaloPalette(const std::vector<TColor>& entries, unsigned highest, bool padBlocks = true) {
    Bytes b(512, 0);
    b[0] = 'A';
    b[1] = 'H';
    b[12] = std::uint8_t(highest);
    b[13] = std::uint8_t(highest >> 8);
    std::size_t at = 40, block = 0;
    for (TColor c : entries) {
        if (at > 506) {
            ++block;
            b.resize(512 * (block + 1), 0);
            at = 0;
        }
        const std::size_t p = 512 * block + at;
        const std::uint8_t rgb[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
        for (int k = 0; k < 3; ++k) {
            b[p + 2 * std::size_t(k)] = rgb[k];
            b[p + 2 * std::size_t(k) + 1] = 0x03;
        }
        at += 6;
    }
    if (!padBlocks) b.resize(512 * block + at);
    return b;
}

std::vector<TColor> DistinctColours(int n) {
    std::vector<TColor> out;
    for (int i = 0; i < n; ++i) out.push_back(RGBColor(std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)));
    return out;
}

TEST(TCUTGraphic, DecodesRowsTopToBottom) {
    struct Case {
        const char* Name;
        Bytes Rows;
        std::vector<TColor> Expected;
    };
    const Case cases[] = {
        {"runs and copies", Concat({Row({0x83, 5}), Row({0x02, 7, 8, 0x81, 9})}),
         {Gray(5), Gray(5), Gray(5), Gray(7), Gray(8), Gray(9)}},
        {"a run past the row end is cut there", Concat({Row({0x85, 5, 0x84, 6}), Row({0x03, 1, 2, 3})}),
         {Gray(5), Gray(5), Gray(5), Gray(1), Gray(2), Gray(3)}},
        {"a copy past the row end is cut there", Concat({Row({0x05, 1, 2, 3, 4, 5}), Row({0x83, 4})}),
         {Gray(1), Gray(2), Gray(3), Gray(4), Gray(4), Gray(4)}},
        {"a short row leaves index 0", Concat({Row({0x81, 9}), Row({0x83, 4})}),
         {Gray(9), Gray(0), Gray(0), Gray(4), Gray(4), Gray(4)}},
        {"data ending early leaves the rest index 0", Row({0x83, 5}),
         {Gray(5), Gray(5), Gray(5), Gray(0), Gray(0), Gray(0)}},
        {"a row without terminator at the end", Concat({Row({0x83, 5}), Bytes{4, 0, 0x02, 6}}),
         {Gray(5), Gray(5), Gray(5), Gray(6), Gray(0), Gray(0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TCUTGraphic cut;
        Load(cut, BuildCut(3, 2, c.Rows));
        EXPECT_EQ(cut.PixelFormat(), TPixelFormat::pf8bit);
        EXPECT_EQ(cut.Palette(), GrayRampPalette());
        EXPECT_EQ(Colours(cut), c.Expected);
    }
}

TEST(TCUTGraphic, RejectsWhatItCannotRead) {
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
    };
    const Case cases[] = {
        {"empty file", {}, "read error"},
        {"header cut short", {3, 0, 2, 0, 0}, "read error"},
        {"65535 x 65535", BuildCut(65535, 65535, Row({0x81, 1})), "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TCUTGraphic cut;
        EXPECT_EQ(ErrorOf([&] { Load(cut, c.File); }), c.Error);
    }
    LoadDamagedCopies(TCUTGraphic::StaticClass(),
                      BuildCut(4, 3, Concat({Row({0x84, 1}), Row({0x04, 1, 2, 3, 4}), Row({0x82, 7, 0x02, 8, 9})})));
}

TEST(TCUTGraphic, TakesThePaletteFileBesideThePicture) {
    InitializeFormats();
    vxtest::TempDir dir;
    // Indices 0, 77 (the last record of the first block), 78 (the first of
    // the second block), 99 (the highest) and 150 (past the palette: black).
    const Bytes picture = BuildCut(5, 1, Row({0x05, 0, 77, 78, 99, 150}));
    const std::vector<TColor> colours = DistinctColours(100);
    vxtest::WriteFileBytes(dir.File("scan.CUT"), picture);
    vxtest::WriteFileBytes(dir.File("scan.pal"), BuildHaloPalette(colours, 99));

    TPicture loaded;
    loaded.LoadFromFile(dir.File("scan.CUT"));
    const auto* cut = dynamic_cast<const TCUTGraphic*>(loaded.Graphic());
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->PaletteFileName(), dir.File("scan.pal"));
    EXPECT_EQ(cut->Palette().size(), 100u);
    EXPECT_EQ(Colours(*cut), (std::vector<TColor>{colours[0], colours[77], colours[78], colours[99], clBlack}));

    // Without the palette file the same picture is gray.
    std::filesystem::remove(dir.File("scan.pal"));
    TCUTGraphic gray;
    gray.LoadFromFile(dir.File("scan.CUT"));
    EXPECT_EQ(Colours(gray), (std::vector<TColor>{Gray(0), Gray(77), Gray(78), Gray(99), Gray(150)}));
}

TEST(TCUTGraphic, PaletteFilesOfAnySize) {
    const Bytes picture = BuildCut(4, 1, Row({0x04, 1, 100, 200, 255}));
    struct Case {
        const char* Name;
        Bytes Palette;
        std::size_t Entries;
        std::vector<TColor> Expected;
    };
    const std::vector<TColor> c300 = DistinctColours(256);
    const Case cases[] = {
        {"highest index 65535: 256 entries are read", BuildHaloPalette(c300, 65535), 256,
         {c300[1], c300[100], c300[200], c300[255]}},
        {"a file cut after 150 records: the rest is black", BuildHaloPalette(DistinctColours(150), 255, false), 256,
         {c300[1], c300[100], clBlack, clBlack}},
        {"a file of a few bytes", Bytes{'A', 'H', 0, 0}, 1, {clBlack, clBlack, clBlack, clBlack}},
        {"an empty file", Bytes{}, 1, {clBlack, clBlack, clBlack, clBlack}},
    };
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        vxtest::WriteFileBytes(dir.File("p.cut"), picture);
        vxtest::WriteFileBytes(dir.File("p.pal"), c.Palette);
        TCUTGraphic cut;
        cut.LoadFromFile(dir.File("p.cut"));
        EXPECT_EQ(cut.Palette().size(), c.Entries);
        EXPECT_EQ(Colours(cut), c.Expected);
    }
}

TEST(TCUTGraphic, PaletteFileNames) {
    vxtest::TempDir dir;
    std::filesystem::create_directory(dir.File("old.v2"));
    struct Case {
        std::string Picture, Palette;
    };
    const Case cases[] = {
        {dir.File("a.cut"), dir.File("a.pal")},
        {dir.File("b.tar.CUT"), dir.File("b.tar.pal")},
        {dir.File("old.v2/c"), dir.File("old.v2/c.pal")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Picture);
        vxtest::WriteFileBytes(c.Picture, BuildCut(1, 1, Row({0x81, 3})));
        TCUTGraphic cut;
        cut.LoadFromFile(c.Picture);
        EXPECT_EQ(cut.PaletteFileName(), c.Palette);
    }
    // A folder of the palette's name is no palette file.
    std::filesystem::create_directory(dir.File("d.pal"));
    vxtest::WriteFileBytes(dir.File("d.cut"), BuildCut(1, 1, Row({0x81, 3})));
    TCUTGraphic cut;
    cut.LoadFromFile(dir.File("d.cut"));
    EXPECT_EQ(cut.GetPixelColor(0, 0), Gray(3));
}

TEST(TCUTGraphic, DecodesThroughTheCliWithItsPalette) {
    vxtest::TempDir dir;
    const std::vector<TColor> colours = DistinctColours(4);
    vxtest::WriteFileBytes(dir.File("picture.cut"), BuildCut(3, 1, Row({0x03, 3, 1, 2})));
    EXPECT_EQ(Colours(DecodeWithCli(dir, dir.File("picture.cut"))), (std::vector<TColor>{Gray(3), Gray(1), Gray(2)}));
    vxtest::WriteFileBytes(dir.File("picture.pal"), BuildHaloPalette(colours, 3));
    EXPECT_EQ(Colours(DecodeWithCli(dir, dir.File("picture.cut"))),
              (std::vector<TColor>{colours[3], colours[1], colours[2]}));
}

TEST(TCUTGraphic, CheckJudgesHeadersWithoutAFile) {
    const vxtest::PictureLimit limit(1000);
    struct Case {
        const char* Name;
        TCutHeader Header;
        std::string Error;
    };
    const Case cases[] = {
        {"small", {20, 10, 0, 50}, "no error"},
        {"row data above the limit", {2, 2, 0, 1001}, "out of memory"},
        {"a picture above the limit", {100, 100, 0, 10}, "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorOf([&] { CheckCutHeader(c.Header); }), c.Error);
    }
}

TEST(TCUTGraphic, ReadInfoGivesWhatTheLoadGives) {
    const Bytes file = {3, 0, 2, 0, 0, 0};
    TMemoryStream s(file.data(), file.size());
    TPictureInfo info;
    ASSERT_TRUE(TCUTGraphic().ReadInfo(s, info));
    EXPECT_EQ(info.Width, 3);
    EXPECT_EQ(info.Height, 2);
    EXPECT_EQ(info.BitsPerPixel, 8);
}

}  // namespace
