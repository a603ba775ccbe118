#include <gtest/gtest.h>

#include "formats/family/ReaderFamilyAutodesk.h"
#include "formats/ReaderFamilyTestUtil.h"
#include "formats/Registry.h"

using namespace vx;
using namespace vxfamily;

namespace {

const char* const kNotOldStyle = "Cannot load image. Only old style Autodesk images are supported.";

// An old-style Animator picture: 32-byte header, 256 palette entries of
// 6-bit red, green, blue, then the pixels row by row from the top.
Bytes BuildPic(int width, int height, const Bytes& pixels, unsigned magic = 0x9119) {
    Bytes b;
    vxtest::PutLe16(b, magic);
    vxtest::PutLe16(b, unsigned(width));
    vxtest::PutLe16(b, unsigned(height));
    b.resize(32, 0);
    for (int i = 0; i < 256; ++i) {
        // Entry i: red i mod 64, green 63 - i mod 64, blue i / 4 (64 to 255 wrap when scaled by 4).
        b.push_back(std::uint8_t(i % 64));
        b.push_back(std::uint8_t(63 - i % 64));
        b.push_back(std::uint8_t(i / 4 + (i == 255 ? 1 : 0)));
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(TAutodeskGraphic, DecodesPalettedPictures) {
    TAutodeskGraphic pic;
    Load(pic, BuildPic(3, 2, {0, 1, 63, 255, 64, 2}));
    EXPECT_EQ(pic.PixelFormat(), TPixelFormat::pf8bit);
    ASSERT_EQ(pic.Width(), 3);
    ASSERT_EQ(pic.Height(), 2);
    // Values are scaled by 4 modulo 256: 64 (entry 255's blue) becomes 0.
    const std::vector<TColor> expected = {RGBColor(0, 252, 0), RGBColor(4, 248, 0), RGBColor(252, 0, 60),
                                          RGBColor(252, 0, 0), RGBColor(0, 252, 64), RGBColor(8, 244, 0)};
    EXPECT_EQ(Colours(pic), expected);
    EXPECT_EQ(pic.Palette().size(), 256u);
}

TEST(TAutodeskGraphic, RejectsWhatItCannotRead) {
    const Bytes good = BuildPic(3, 2, {0, 1, 2, 3, 4, 5});
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
    };
    const Case cases[] = {
        {"new-style magic", BuildPic(3, 2, {0, 1, 2, 3, 4, 5}, 0xAF12), kNotOldStyle},
        {"empty file", {}, "read error"},
        {"header cut short", Bytes(good.begin(), good.begin() + 20), "read error"},
        {"palette cut short", Bytes(good.begin(), good.begin() + 500), "read error"},
        {"pixels cut short", Bytes(good.begin(), good.end() - 1), "read error"},
        {"65535 x 65535 announced", BuildPic(65535, 65535, {1, 2, 3}), "read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TAutodeskGraphic pic;
        EXPECT_EQ(ErrorOf([&] { Load(pic, c.File); }), c.Error);
    }
    // A size above the picture limit is refused even when the file is long enough.
    {
        const vxtest::PictureLimit limit(1000);
        TAutodeskGraphic pic;
        EXPECT_EQ(ErrorOf([&] { Load(pic, BuildPic(40, 40, Bytes(1600, 7))); }), "out of memory");
    }
    LoadDamagedCopies(TAutodeskGraphic::StaticClass(), BuildPic(5, 3, vxtest::SampleBytes(15)));
}

TEST(TAutodeskGraphic, LoadsThroughBothExtensions) {
    InitializeFormats();
    vxtest::TempDir dir;
    for (const char* name : {"frame.pic", "FRAME.CEL"}) {
        SCOPED_TRACE(name);
        vxtest::WriteFileBytes(dir.File(name), BuildPic(2, 1, {1, 2}));
        TPicture picture;
        picture.LoadFromFile(dir.File(name));
        const auto* pic = dynamic_cast<const TAutodeskGraphic*>(picture.Graphic());
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(pic->GetPixelColor(1, 0), RGBColor(8, 244, 0));
    }
}

TEST(TAutodeskGraphic, DecodesThroughTheCliUnderEachExtension) {
    vxtest::TempDir dir;
    for (const char* ext : {"pic", "cel"}) {
        SCOPED_TRACE(ext);
        const std::string in = dir.File(std::string("picture.") + ext);
        vxtest::WriteFileBytes(in, BuildPic(2, 1, {1, 2}));
        EXPECT_EQ(Colours(DecodeWithCli(dir, in)), (std::vector<TColor>{RGBColor(4, 248, 0), RGBColor(8, 244, 0)}));
    }
}

TEST(TAutodeskGraphic, CheckJudgesHeadersWithoutAFile) {
    auto header = [](unsigned magic, unsigned w, unsigned h, std::uint64_t remaining) {
        TAutodeskHeader hd;
        hd.Magic = std::uint16_t(magic), hd.Width = std::uint16_t(w), hd.Height = std::uint16_t(h);
        hd.Palette.assign(768, 0);
        hd.Palette[3] = 63, hd.Palette[4] = 64, hd.Palette[5] = 1;  // entry 1: 252, 0 (256 mod 256), 4
        hd.Remaining = remaining;
        return hd;
    };
    struct Case {
        const char* Name;
        TAutodeskHeader Header;
        std::string Error;
    };
    const Case cases[] = {
        {"3 x 2, all pixels there", header(0x9119, 3, 2, 6), "no error"},
        {"a pixel short", header(0x9119, 3, 2, 5), "read error"},
        {"a new-style picture", header(0x9119 + 1, 3, 2, 6), kNotOldStyle},
        {"empty", header(0x9119, 0, 0, 0), "no error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TAutodeskLayout lay;
        ASSERT_EQ(ErrorOf([&] { lay = CheckAutodeskHeader(c.Header); }), c.Error);
        if (c.Error != "no error") continue;
        EXPECT_EQ(lay.Width, c.Header.Width);
        ASSERT_EQ(lay.Palette.size(), 256u);
        EXPECT_EQ(lay.Palette[1], (TPaletteEntry{252, 0, 4, 0}));
    }
    const vxtest::PictureLimit limit(1000);
    EXPECT_EQ(ErrorOf([&] { CheckAutodeskHeader(header(0x9119, 40, 40, 1600)); }), "out of memory");
}

TEST(TAutodeskGraphic, ReadInfoGivesWhatTheLoadGives) {
    const Bytes file = BuildPic(3, 2, {0, 1, 2, 3, 4, 5});
    TMemoryStream s(file.data(), file.size());
    TPictureInfo info;
    ASSERT_TRUE(TAutodeskGraphic().ReadInfo(s, info));
    EXPECT_EQ(info.Width, 3);
    EXPECT_EQ(info.Height, 2);
    EXPECT_EQ(info.BitsPerPixel, 8);
}

}  // namespace
