/*
 * Builds small bitmaps in memory, passes each to ApplyOrientation, which changes the bitmap in
 * place, and checks the pixels afterwards. The 8-bit cases go from text to pixels and back, so a
 * mismatch prints as readable letters. The other formats are checked through pixel colours.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Orientation.h"

using namespace vx;

namespace {

// An 8-bit bitmap whose pixel values are the letters of rows.
TBitmap FromRows(const std::vector<std::string>& rows) {
    // The first row sets the width, so rows must be non-empty and no later row shorter.
    TBitmap b(int(rows[0].size()), int(rows.size()), TPixelFormat::pf8bit);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) b.ScanLine(y)[x] = std::uint8_t(rows[std::size_t(y)][std::size_t(x)]);
    return b;
}

std::vector<std::string> Rows(const TBitmap& b) {
    std::vector<std::string> rows;
    // The explicit length leaves out any padding after the pixels.
    for (int y = 0; y < b.Height(); ++y) rows.emplace_back(reinterpret_cast<const char*>(b.ScanLine(y)), std::size_t(b.Width()));
    return rows;
}

}  // namespace

// Each case is the picture "abc/def" as a camera stores it with that
// orientation; applying the orientation must give it back upright.
TEST(Orientation, EveryValueGivesTheUprightPicture) {
    // Values 5 to 8 swap width and height, so their stored form is 2x3; 0 and 9 are out of range
    // and must change nothing.
    const struct {
        int orientation;
        std::vector<std::string> stored;
    } cases[] = {
        {1, {"abc", "def"}},       {2, {"cba", "fed"}},       {3, {"fed", "cba"}},       {4, {"def", "abc"}},
        {5, {"ad", "be", "cf"}},   {6, {"cf", "be", "ad"}},   {7, {"fc", "eb", "da"}},   {8, {"da", "eb", "fc"}},
        {0, {"abc", "def"}},       {9, {"abc", "def"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        TBitmap b = FromRows(c.stored);
        ApplyOrientation(b, c.orientation);
        EXPECT_EQ(Rows(b), (std::vector<std::string>{"abc", "def"}));
    }
}

TEST(Orientation, TrueColourAndSubBytePixelsTurnWhole) {
    TBitmap rgb(2, 1, TPixelFormat::pf24bit);
    rgb.SetPixelColor(0, 0, RGBColor(10, 20, 30));
    rgb.SetPixelColor(1, 0, RGBColor(40, 50, 60));
    // A clockwise quarter turn makes the row a column, with the left pixel on top.
    ApplyOrientation(rgb, 6);
    ASSERT_EQ(rgb.Width(), 1);
    ASSERT_EQ(rgb.Height(), 2);
    EXPECT_EQ(rgb.GetPixelColor(0, 0), RGBColor(10, 20, 30));
    EXPECT_EQ(rgb.GetPixelColor(0, 1), RGBColor(40, 50, 60));

    // Nine pixels spill into a second byte: reversing all 16 bits would put the white pixel at 15,
    // not 8.
    TBitmap mono(9, 1, TPixelFormat::pf1bit);
    mono.SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    mono.ScanLine(0)[0] = 0x80;  // only the leftmost pixel is white
    mono.ScanLine(0)[1] = 0;
    ApplyOrientation(mono, 2);
    EXPECT_EQ(mono.GetPixelColor(8, 0), clWhite);
    EXPECT_EQ(mono.GetPixelColor(0, 0), clBlack);
}
