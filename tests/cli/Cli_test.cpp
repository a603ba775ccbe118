#include <gtest/gtest.h>

#include "common/TestUtil.h"
#include "platform/Bitmap.h"
#include "platform/Jpeg.h"

using namespace vx;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string kCli = VX_CLI_PATH;

int Cli(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
    std::vector<std::string> argv = {kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    return vxtest::RunProgram(argv, out, err);
}

void SaveBmp(const TBitmap& b, const std::string& path) {
    TMemoryStream s;
    TBitmap copy(b);
    copy.SaveToStream(s);
    s.SaveToFile(path);
}

int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST(Cli, ConvertMatchesTheReferenceEncoderApartFromTheStamp) {
    vxtest::TempDir dir;
    const TBitmap src = vxtest::PatternBitmap(640, 480);
    SaveBmp(src, dir.File("in.bmp"));
    ASSERT_EQ(Cli({"convert", dir.File("in.bmp"), dir.File("out.jpg"), "--quality", "75", "--reduction", "50",
                   "--dpi", "300"}),
              0);
    Bytes ours = vxtest::ReadFileBytes(dir.File("out.jpg"));
    ASSERT_GT(ours.size(), 20u);
    EXPECT_EQ(Bytes(ours.begin() + 13, ours.begin() + 18), (Bytes{0x01, 0x01, 0x2C, 0x01, 0x2C}));
    const TBitmap decoded = DecodeJpeg(ours.data(), ours.size());
    EXPECT_EQ(decoded.Width(), 320);
    EXPECT_EQ(decoded.Height(), 240);

    // The same scaled pixels (every other column and row) through libjpeg's
    // own command-line encoder with the same settings.
    std::string ppm = "P6\n320 240\n255\n";
    Bytes pixels(ppm.begin(), ppm.end());
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const TColor c = src.GetPixelColor(2 * x, 2 * y);
            pixels.push_back(GetRValue(c));
            pixels.push_back(GetGValue(c));
            pixels.push_back(GetBValue(c));
        }
    vxtest::WriteFileBytes(dir.File("scaled.ppm"), pixels);
    if (!vxtest::FileExists("/usr/bin/cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
    ASSERT_EQ(vxtest::RunProgram({"/usr/bin/cjpeg", "-quality", "75", "-baseline", "-dct", "float", "-outfile",
                                  dir.File("ref.jpg"), dir.File("scaled.ppm")}),
              0);
    Bytes ref = vxtest::ReadFileBytes(dir.File("ref.jpg"));
    ASSERT_EQ(ref.size(), ours.size());
    for (int i = 13; i < 18; ++i) ours[std::size_t(i)] = ref[std::size_t(i)];
    EXPECT_TRUE(ours == ref);
}

TEST(Cli, QualityZeroAndOneGiveIdenticalFiles) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(64, 64), dir.File("in.bmp"));
    ASSERT_EQ(Cli({"convert", "--quality=0", dir.File("in.bmp"), dir.File("q0.jpg")}), 0);
    ASSERT_EQ(Cli({"convert", "--quality=1", dir.File("in.bmp"), dir.File("q1.jpg")}), 0);
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("q0.jpg")), vxtest::ReadFileBytes(dir.File("q1.jpg")));
}

TEST(Cli, UnreadableInputsFailWithOneLineAndNoOutput) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(40, 30), dir.File("good.bmp"));
    const Bytes bmp = vxtest::ReadFileBytes(dir.File("good.bmp"));
    const Bytes jpg = EncodeJpeg(vxtest::PatternBitmap(40, 30), 80);
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"empty.bmp", {}},
        {"empty.jpg", {}},
        {"cut.bmp", Bytes(bmp.begin(), bmp.begin() + 100)},
        {"cut.jpg", Bytes(jpg.begin(), jpg.begin() + std::ptrdiff_t(jpg.size() / 2))},
        {"garbage.bmp", Bytes(500, 0x42)},
        {"garbage.jpg", Bytes(500, 0xFF)},
        {"text.psp", {'h', 'i'}},
    };
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        vxtest::WriteFileBytes(dir.File(name), bytes);
        std::string err;
        EXPECT_EQ(Cli({"convert", dir.File(name), dir.File("out.jpg")}, nullptr, &err), 1);
        EXPECT_EQ(Lines(err), 1) << err;
        EXPECT_FALSE(vxtest::FileExists(dir.File("out.jpg")));
    }
    std::string err;
    EXPECT_EQ(Cli({"convert", dir.File("missing.bmp"), dir.File("out.jpg")}, nullptr, &err), 1);
    EXPECT_NE(err.find("Impossible d'ouvrir le fichier"), std::string::npos);
    EXPECT_EQ(Cli({"convert", "--reduction", "0", dir.File("good.bmp"), dir.File("out.jpg")}, nullptr, &err), 1);
    EXPECT_FALSE(vxtest::FileExists(dir.File("out.jpg")));
}

TEST(Cli, UsageErrorsExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"convert", "only-one"},
        {"convert", "--quality", "101", "a.bmp", "b.jpg"},
        {"convert", "--dpi", "x", "a.bmp", "b.jpg"},
        {"convert", "--reduction"},
        {"convert", "--colour", "3", "a.bmp", "b.jpg"},
        {"decode", "a.bmp", "b.png"},
        {"info"},
    };
    for (const auto& args : cases) {
        std::string err;
        EXPECT_EQ(Cli(args, nullptr, &err), 2) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(err.empty());
    }
    std::string out;
    EXPECT_EQ(Cli({"--help"}, &out), 0);
    EXPECT_NE(out.find("convert"), std::string::npos);
    EXPECT_EQ(Cli({"--version"}, &out), 0);
}

TEST(Cli, DecodeWritesTheWorkingPictureLosslessly) {
    vxtest::TempDir dir;
    TBitmap src(3, 2, TPixelFormat::pf8bit);
    src.SetPixelColor(0, 0, clRed);
    src.SetPixelColor(2, 1, clBlue);
    SaveBmp(src, dir.File("in.bmp"));
    ASSERT_EQ(Cli({"decode", dir.File("in.bmp"), dir.File("out.ppm")}), 0);
    const Bytes ppm = vxtest::ReadFileBytes(dir.File("out.ppm"));
    const std::string head = "P6\n3 2\n255\n";
    ASSERT_EQ(ppm.size(), head.size() + 18);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + std::ptrdiff_t(head.size())), head);
    const std::size_t px = head.size();
    EXPECT_EQ(Bytes(ppm.begin() + std::ptrdiff_t(px), ppm.begin() + std::ptrdiff_t(px + 3)), (Bytes{255, 0, 0}));
    EXPECT_EQ(Bytes(ppm.end() - 3, ppm.end()), (Bytes{0, 0, 255}));

    ASSERT_EQ(Cli({"decode", dir.File("in.bmp"), dir.File("out.bmp")}), 0);
    TMemoryStream s;
    s.LoadFromFile(dir.File("out.bmp"));
    TBitmap back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(back.GetPixelColor(0, 0), clRed);
    EXPECT_EQ(back.GetPixelColor(2, 1), clBlue);
}

TEST(Cli, InfoPrintsTheSevenFields) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(40, 30), dir.File("photo.BMP"));
    std::string out;
    ASSERT_EQ(Cli({"info", dir.File("photo.BMP")}, &out), 0);
    const std::string size = std::to_string(vxtest::ReadFileBytes(dir.File("photo.BMP")).size());
    EXPECT_NE(out.find("Nom: photo.BMP\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Répertoire: " + dir.Path() + "\n"), std::string::npos);
    EXPECT_NE(out.find("Format: Bitmaps\n"), std::string::npos);
    EXPECT_NE(out.find("Date de modification: "), std::string::npos);
    EXPECT_NE(out.find("Largeur: 40 pixels\n"), std::string::npos);
    EXPECT_NE(out.find("Hauteur: 30 pixels\n"), std::string::npos);
    EXPECT_NE(out.find("Taille: " + size + " octets\n"), std::string::npos);
    EXPECT_EQ(Lines(out), 7);
}
