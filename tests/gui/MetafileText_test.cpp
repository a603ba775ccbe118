// Text in a metafile looks the same in the window and from the command
// line: both draw it with the program's one text renderer.
#include <cstdint>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "gui/GuiFixture.h"
#include "platform/Bitmap.h"

namespace vxtest {
namespace {

using Bytes = std::vector<std::uint8_t>;


// A placeable WMF of 240 x 70 logical units at 96 per inch (240 x 70
// pixels): a frame, "TEXTE 123" in bold Arial of 28 pixels from its top-left
// corner, and a second line in italic Times New Roman standing on a baseline
// (TA_BASELINE), in dark blue.
Bytes TextWmf() {
    Bytes records;
    auto rec = [&](unsigned function, const Bytes& params) {
        vxtest::AppendU32LE(records, std::uint32_t(3 + params.size() / 2));
        vxtest::AppendU16LE(records, function);
        records.insert(records.end(), params.begin(), params.end());
    };
    auto words = [](std::initializer_list<int> ws) {
        Bytes b;
        for (int w : ws) vxtest::AppendU16LE(b, unsigned(w));
        return b;
    };
    auto font = [&](int height, int weight, bool italic, const std::string& face) {
        Bytes f;
        vxtest::AppendU16LE(f, unsigned(-height));  // character height, without the internal leading
        for (int i = 0; i < 3; ++i) vxtest::AppendU16LE(f, 0);
        vxtest::AppendU16LE(f, unsigned(weight));
        f.push_back(italic ? 1 : 0);
        for (int i = 0; i < 7; ++i) f.push_back(0);
        for (char c : face) f.push_back(std::uint8_t(c));
        f.push_back(0);
        if (f.size() & 1) f.push_back(0);
        rec(0x02FB, f);  // CREATEFONTINDIRECT
    };
    auto text = [&](int x, int y, const std::string& s) {
        Bytes t;
        vxtest::AppendU16LE(t, unsigned(s.size()));
        for (char c : s) t.push_back(std::uint8_t(c));
        if (t.size() & 1) t.push_back(0);
        vxtest::AppendU16LE(t, unsigned(y));
        vxtest::AppendU16LE(t, unsigned(x));
        rec(0x0521, t);  // TEXTOUT
    };
    rec(0x0102, words({1}));                      // SETBKMODE transparent
    rec(0x02FA, words({0, 1, 0, 0x8000, 0x0080}));  // CREATEPENINDIRECT: solid, RGB(0, 128, 128), object 0
    rec(0x012D, words({0}));
    rec(0x02FC, words({1, 0, 0, 0}));             // CREATEBRUSHINDIRECT: hollow, object 1
    rec(0x012D, words({1}));
    rec(0x041B, words({68, 238, 2, 2}));          // RECTANGLE
    rec(0x0209, words({0x2000, 0x0080}));         // SETTEXTCOLOR RGB(0, 32, 128)
    font(28, 700, false, "Arial");                // object 2
    rec(0x012D, words({2}));
    text(8, 6, "TEXTE 123");
    font(20, 400, true, "Times New Roman");       // object 3
    rec(0x012D, words({3}));
    rec(0x012E, words({24}));                     // SETTEXTALIGN TA_BASELINE
    text(8, 60, "\xC9t\xE9 2024");                // "Été 2024" in the ANSI code page
    Bytes b;
    vxtest::AppendU32LE(b, 0x9AC6CDD7);  // placeable header
    vxtest::AppendU16LE(b, 0);
    for (int v : {0, 0, 240, 70}) vxtest::AppendU16LE(b, unsigned(v));
    vxtest::AppendU16LE(b, 96);
    vxtest::AppendU32LE(b, 0);
    vxtest::AppendU16LE(b, 0);
    vxtest::AppendU16LE(b, 1);  // standard header
    vxtest::AppendU16LE(b, 9);
    vxtest::AppendU16LE(b, 0x0300);
    vxtest::AppendU32LE(b, std::uint32_t((18 + records.size() + 6) / 2));
    vxtest::AppendU16LE(b, 4);
    vxtest::AppendU32LE(b, 0);
    vxtest::AppendU16LE(b, 0);
    b.insert(b.end(), records.begin(), records.end());
    vxtest::AppendU32LE(b, 3);  // end of file
    vxtest::AppendU16LE(b, 0);
    return b;
}

int CountInk(const vx::TBitmap& b, const vx::TRect& r) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) {
            const vx::TColor c = b.GetPixelColor(x, y);
            // Text pixels: bluer than they are red (the frame is teal, the
            // ground white).
            n += vx::GetBValue(c) > vx::GetRValue(c) + 40 && vx::GetGValue(c) < vx::GetBValue(c);
        }
    return n;
}

TEST_F(GuiTest, MetafileTextIsTheSameInTheWindowAndFromTheCommandLine) {
    const std::string wmf = dir.File("texte.wmf");
    WriteFileBytes(wmf, TextWmf());
    OpenThroughDialog(wmf);
    ASSERT_TRUE(errors.empty()) << errors[0];
    const auto* shown = dynamic_cast<const vx::TBitmap*>(Main().Image1->PictureWorking().Graphic());
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->Width(), 240);
    ASSERT_EQ(shown->Height(), 70);

    const std::string bmp = dir.File("texte.bmp");
    std::string err;
    ASSERT_EQ(RunProgram({VX_CLI_PATH, "decode", wmf, bmp}, nullptr, &err), 0) << err;
    vx::TBitmap decoded;
    decoded.LoadFromFile(bmp);
    EXPECT_EQ(Pixels(decoded), Pixels(*shown));

    // Both lines are there, where the file puts them: the first below its
    // top-left point (8, 6), the second above its baseline at y = 60.
    EXPECT_GT(CountInk(*shown, vx::TRect(8, 6, 200, 36)), 150);
    EXPECT_EQ(CountInk(*shown, vx::TRect(0, 0, 240, 8)), 0);
    EXPECT_GT(CountInk(*shown, vx::TRect(8, 42, 200, 61)), 80);
    EXPECT_EQ(CountInk(*shown, vx::TRect(0, 64, 240, 70)), 0);  // no descenders in "Été 2024"
}

}  // namespace
}  // namespace vxtest
