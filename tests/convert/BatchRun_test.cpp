#include "convert/BatchRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "formats/PictureFixtures.h"
#include "convert/Engine.h"
#include "convert/Thumbnails.h"
#include "formats/Registry.h"
#include "formats/gif/GifReader.h"
#include "formats/pcx/PcxCodec.h"
#include "formats/png/PngReader.h"
#include "formats/targa/TargaCodec.h"
#include "platform/Jpeg.h"

namespace {

using namespace vx;
using vxtest::TempDir;

// Taking the bitmap by value lets callers pass a freshly built picture directly.
void SaveBmp(const std::string& path, TBitmap bmp) { bmp.SaveToFile(path); }

TBitmap Solid(int w, int h, TColor c) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixelColor(x, y, c);
    return b;
}

// A bitmap whose pixel (x, y) holds blue = x, green = y, red = 7.
TBitmap Coordinates(int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // The cast wraps at 256, so a side must not exceed 256 if the stored values are to
            // identify one column or row.
            row[3 * x] = std::uint8_t(x);
            row[3 * x + 1] = std::uint8_t(y);
            row[3 * x + 2] = 7;
        }
    }
    return b;
}

// ---------------------------------------------------------------------------

TEST(BatchNames, ConvertibleFormatByLastFourCharactersThenTheRegistryWhenAsked) {
    InitializeFormats();
    struct Case {
        const char* name;
        bool accepted;     // by default: the six endings only
        bool acceptedAll;  // with every readable format
        int code;
    } cases[] = {
        {"a.bmp", true, true, bfBmp},     {"photo.Jpg", true, true, bfJpg}, {"b.GIF", true, true, bfGif},
        {"c.png", true, true, bfPng},     {"d.PcX", true, true, bfPcx},     {"e.tga", true, true, bfTga},
        {".BMP", true, true, bfBmp},      {"archive.tar.gif", true, true, bfGif},
        {"d.txt", false, false, 0},       {"bmp", false, false, 0},         {"xbmp", false, false, 0},
        {"", false, false, 0},            {".", false, false, 0},           {"..", false, false, 0},
        {"README", false, false, 0},      {"w.psp", false, false, 0},
        // Every other extension the registry knows, in any case, only when asked.
        {"photo.jpeg", false, true, bfRegistry}, {"scan.TIFF", false, true, bfRegistry},
        {"x.psd", false, true, bfRegistry},      {"y.Pcd", false, true, bfRegistry},
        {"z.wmf", false, true, bfRegistry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool all : {false, true}) {
            SCOPED_TRACE(all);
            int code = -1;
            const bool want = all ? c.acceptedAll : c.accepted;
            EXPECT_EQ(ConvertibleFormat(c.name, code, all), want);
            if (want) {
                EXPECT_EQ(code, c.code);
            }
        }
    }
}

TEST(BatchNames, StripExtensionDropsExtensionAndEveryDot) {
    // The extension starts at the last dot, and the dots left before it are then removed:
    // "a..b.jpg" loses ".jpg" and becomes "ab". A name without a dot comes out empty rather than
    // unchanged, while the non-ASCII bytes of the last case pass through.
    const std::pair<const char*, const char*> cases[] = {
        {"a.bmp", "a"}, {"my.photo.bmp", "myphoto"}, {"noext", ""}, {".bmp", ""},
        {"a..b.jpg", "ab"}, {"x.", "x"}, {"été.2024.gif", "été2024"},
    };
    for (auto [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(StripExtension(in), out);
    }
}

TEST(BatchNames, CollapseSeparators) {
    // Despite the name CollapseBackslashes, the separator in these cases is the forward slash. A
    // run of any length shrinks to one, except at the very start, where two survive: "///server"
    // gives "//server".
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/pictures", "/home/u/pictures"},
        {"/home/u/pictures//a.bmp", "/home/u/pictures/a.bmp"},
        {"/home///u////x", "/home/u/x"},
        {"//server/share//a", "//server/share/a"},  // a leading pair is kept
        {"///server", "//server"},
        {"relative//dir/", "relative/dir/"},
        {"", ""},
        {"/", "/"},
    };
    for (auto [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(CollapseBackslashes(in), out);
    }
    // The output name combines both rules: the inner dot goes, and the upper-case ending is
    // replaced by a lower-case ".jpg".
    EXPECT_EQ(BatchOutputPath("/dest/", "my.photo.PNG"), "/dest/myphoto.jpg");
}

TEST(BatchNames, MessagesKeepTheirTrailingBlanks) {
    auto trailing = [](const std::string& s) {
        // The index of the last non-blank is subtracted from the size: "ab" with two blanks gives
        // 4 - 1 - 1 = 2. A string of blanks alone also works, because npos wraps and the result is
        // the full size.
        return int(s.size() - s.find_last_not_of(' ') - 1);
    };
    EXPECT_EQ(trailing(batchmsg::ConfirmRun), 11);
    EXPECT_EQ(trailing(batchmsg::InvalidSource), 8);
    EXPECT_EQ(trailing(batchmsg::InvalidDestination), 5);
    EXPECT_EQ(trailing(batchmsg::UnknownFormat), 7);
}

// ---------------------------------------------------------------------------

TEST(ResampleBitmap, TargetSizeRoundsEachSideHalfToEven) {
    // Each side is multiplied by percent / 100, rounded, and raised to at least 1. At 10 percent a
    // width of 3 becomes 0.3, rounds to 0 and ends as 1; at 5 percent a side of 10 gives exactly
    // 0.5, which goes to the even 0 and again ends as 1.
    struct Case {
        int w, h, percent, tw, th;
    } cases[] = {
        {641, 480, 50, 320, 240},  // 320.5 rounds to the even 320
        {643, 480, 50, 322, 240},  // 321.5 rounds to 322
        {640, 480, 100, 640, 480}, {640, 480, 0, 1, 1},  {3, 1, 10, 1, 1},
        {500, 500, 33, 165, 165},  {1, 300, 50, 1, 150}, {10, 10, 5, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.percent));
        TBitmap src = vxtest::PatternBitmap(c.w, c.h), dst;
        ResampleBitmap(src, dst, c.percent / 100.0);
        EXPECT_EQ(dst.Width(), c.tw);
        EXPECT_EQ(dst.Height(), c.th);
        EXPECT_EQ(dst.PixelFormat(), TPixelFormat::pf24bit);
    }
}

TEST(ResampleBitmap, FactorOneShiftsByOneAndRepeatsTheLastPixel) {
    const int w = 8, h = 6;
    TBitmap src = Coordinates(w, h), dst;
    ResampleBitmap(src, dst, 1.0);
    ASSERT_EQ(dst.Width(), w);
    ASSERT_EQ(dst.Height(), h);
    // Output column k >= 1 copies source column k + 1, the first averages
    // columns 0 and 1, the last two copy the last column; rows likewise.
    auto expectedIndex = [](int k, int n) { return k == 0 ? 0 : std::min(k + 1, n - 1); };
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = dst.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(row[3 * x], expectedIndex(x, w));  // (0 + 1) / 2 = 0 for the first
            EXPECT_EQ(row[3 * x + 1], expectedIndex(y, h));
            EXPECT_EQ(row[3 * x + 2], 7);
        }
    }
}

TEST(ResampleBitmap, FactorHalfBlocksAreThreeThenTwoThenOne) {
    // One row of 10 pixels with blue values chosen so each block's average
    // shows which columns it took: 3 columns, then 2, ..., the last one alone.
    TBitmap src(10, 10, TPixelFormat::pf24bit), dst;
    // Halving 10 columns gives step 2, so the blocks end at 2, 4, 6, 8 and finally 10, clamped to
    // 9. They cover columns 0 to 2, 3 to 4, 5 to 6, 7 to 8 and 9.
    const int blue[10] = {30, 60, 90, 100, 120, 10, 20, 200, 210, 250};
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) src.ScanLine(y)[3 * x] = std::uint8_t(blue[x]);
    ResampleBitmap(src, dst, 0.5);
    ASSERT_EQ(dst.Width(), 5);
    const int expected[5] = {(30 + 60 + 90) / 3, (100 + 120) / 2, (10 + 20) / 2, (200 + 210) / 2, 250};
    // The source rows are identical, so output row 2 stands for the others. The averages to expect
    // are 60, 110, 15, 205 and 250.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.ScanLine(2)[3 * x], expected[x]) << "column " << x;

    // Rows follow the same blocks: rows 0..2 then 3..4.
    TBitmap tall = Coordinates(4, 10), out;
    // Green holds the row number here, so the averages reveal which rows were taken: 3 / 3 = 1 for
    // the first block, 7 / 2 = 3 for the second, and 9 alone for the last.
    ResampleBitmap(tall, out, 0.5);
    ASSERT_EQ(out.Height(), 5);
    EXPECT_EQ(out.ScanLine(0)[1], (0 + 1 + 2) / 3);
    EXPECT_EQ(out.ScanLine(1)[1], (3 + 4) / 2);
    EXPECT_EQ(out.ScanLine(4)[1], 9);
}

TEST(ResampleBitmap, AveragesDropTheFraction) {
    TBitmap src(2, 2, TPixelFormat::pf24bit), dst;
    src.SetPixelColor(0, 0, RGBColor(255, 0, 1));
    src.SetPixelColor(1, 0, RGBColor(254, 0, 0));
    src.SetPixelColor(0, 1, RGBColor(254, 0, 0));
    src.SetPixelColor(1, 1, RGBColor(254, 3, 0));
    // The target is 1 x 1, so the step is 2; the block end 2 is clamped to 1 and all four pixels
    // are taken.
    ResampleBitmap(src, dst, 0.0);  // one block of the whole picture
    ASSERT_EQ(dst.Width(), 1);
    EXPECT_EQ(dst.GetPixelColor(0, 0), RGBColor(254, 0, 0));  // 1017/4, 3/4, 1/4 truncated
}

// The rule written out plainly, with 64-bit sums and a division per value.
TBitmap ReferenceResample(const TBitmap& src, double factor) {
    // nearbyint follows the current rounding mode, which by default sends halves to the even
    // neighbour: 320.5 becomes 320. std::round would give 321 and a different target size.
    auto roundEven = [](double v) { return std::nearbyint(v); };
    const int sw = src.Width(), sh = src.Height();
    const int tw = std::max(1, int(roundEven(sw * factor))), th = std::max(1, int(roundEven(sh * factor)));
    TBitmap out(tw, th, TPixelFormat::pf24bit);
    // The step comes from the widths alone and serves the rows too. A 33 x 200 source at 1 percent
    // becomes 1 x 2 with step 33, so the output rows average source rows 0 to 33 and 34 to 66. A
    // separate step for the height would change which rows are averaged.
    const double d = double(sw) / tw;
    int y0 = 0;
    for (int row = 0; row < th; ++row) {
        // The end of a block is inclusive, hence the clamp to the last row. Without it the final
        // block of a 10-row source at half size would reach row 10.
        const int y1 = std::min<int>(int(roundEven(row * d + d)), sh - 1);
        int x0 = 0;
        for (int col = 0; col < tw; ++col) {
            const int x1 = std::min<int>(int(roundEven(col * d + d)), sw - 1);
            std::uint64_t sum[3] = {0, 0, 0}, count = 0;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    for (int c = 0; c < 3; ++c) sum[c] += src.ScanLine(y)[3 * x + c];
                    ++count;
                }
            // The division is guarded because a block without pixels would have a count of 0; its
            // result is then black.
            for (int c = 0; c < 3; ++c)
                out.ScanLine(row)[3 * col + c] = std::uint8_t(count ? std::min<std::uint64_t>(sum[c] / count, 255) : 0);
            // The next block begins just after this one, but never past the last column. When the
            // columns run out, the last one is used again, which is how factor 1 ends with two
            // equal columns.
            x0 = std::min(x1 + 1, sw - 1);
        }
        y0 = std::min(y1 + 1, sh - 1);
    }
    return out;
}

TEST(ResampleBitmap, MatchesThePlainRuleOnNoise) {
    std::uint32_t seed = 12345;
    // A linear congruential generator on a 32-bit value that wraps by design. The fixed seed makes
    // a failure repeatable, and callers use the top byte because the low bits of such a generator
    // repeat after short periods.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const struct {
        int w, h;
    } sizes[] = {{97, 61}, {64, 64}, {33, 200}, {250, 7},
                 // widths whose rows end at every remainder of a 16-byte vector step
                 {1, 1}, {2, 3}, {5, 2}, {11, 13}, {16, 16}, {17, 6}, {22, 9}, {43, 41}, {301, 203}};
    const int percents[] = {100, 99, 75, 67, 50, 40, 33, 25, 20, 12, 10, 7, 6, 3, 1, 0};
    for (auto sz : sizes) {
        TBitmap src(sz.w, sz.h, TPixelFormat::pf24bit);
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w * 3; ++x) src.ScanLine(y)[x] = std::uint8_t(next() >> 24);
        for (int p : percents) {
            SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + " at " + std::to_string(p));
            TBitmap dst;
            ResampleBitmap(src, dst, p / 100.0);
            const TBitmap ref = ReferenceResample(src, p / 100.0);
            // The sizes must agree before the rows are compared, since the loop below takes its
            // bounds from the reference and would otherwise read beyond a smaller result.
            ASSERT_EQ(dst.Width(), ref.Width());
            ASSERT_EQ(dst.Height(), ref.Height());
            // Only width * 3 bytes of each row are compared, so padding behind the pixels cannot
            // cause a false mismatch.
            for (int y = 0; y < ref.Height(); ++y)
                ASSERT_EQ(0, std::memcmp(dst.ScanLine(y), ref.ScanLine(y), std::size_t(ref.Width()) * 3)) << "row " << y;
        }
    }
}

// Zero sides are raised to 1, and the single output pixel has nothing to average, so it is black.
// The 5 x 5 destination shows that an earlier size is replaced.
TEST(ResampleBitmap, EmptySourceGivesOneBlackPixel) {
    TBitmap empty, dst(5, 5);
    ResampleBitmap(empty, dst, 0.5);
    ASSERT_EQ(dst.Width(), 1);
    ASSERT_EQ(dst.Height(), 1);
    EXPECT_EQ(dst.GetPixelColor(0, 0), clBlack);
}

// 4200 * 4100 is 17220000 pixels; at 255 each, a channel sums to 4391100000, above the 32-bit
// maximum of 4294967295. A wrapped sum would give a dark pixel in place of white.
TEST(ResampleBitmap, LargeBlocksUseWideSums) {
    // Factor 0 on a white picture of more than 2^24 pixels: a 32-bit sum would wrap.
    TBitmap src(4200, 4100), dst;  // new bitmaps are white
    ResampleBitmap(src, dst, 0.0);
    EXPECT_EQ(dst.GetPixelColor(0, 0), clWhite);
}

TEST(ResampleBitmap, SourceGetsItsPixelFormatBack) {
    TBitmap src(4, 4, TPixelFormat::pf8bit), dst(3, 3, TPixelFormat::pf8bit);
    TPalette pal(256);
    pal[1] = {10, 20, 30, 0};
    src.SetPalette(pal);
    // Pixels of an 8-bit bitmap are palette indices; every one here selects entry 1, so averaging
    // cannot alter the colour.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) src.ScanLine(y)[x] = 1;
    ResampleBitmap(src, dst, 0.5);
    // The average needs real colours, yet the caller's bitmap must come back indexed, while the
    // destination changes from 8 to 24 bits.
    EXPECT_EQ(src.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(dst.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(dst.GetPixelColor(1, 1), RGBColor(10, 20, 30));

    // Indices past the end of a short colour table count as black.
    TBitmap shortTable(2, 2, TPixelFormat::pf8bit), out;
    shortTable.SetPalette({{200, 200, 200, 0}, {255, 255, 255, 0}});
    for (int y = 0; y < 2; ++y) shortTable.ScanLine(y)[0] = shortTable.ScanLine(y)[1] = 5;
    // One pixel is now white and three have index 5 in a table of two entries. If those three were
    // left out of the count rather than taken as black, the result would be 255, not 63.
    shortTable.ScanLine(0)[0] = 1;
    ResampleBitmap(shortTable, out, 0.0);
    EXPECT_EQ(out.GetPixelColor(0, 0), RGBColor(63, 63, 63));  // (255 + 0 + 0 + 0) / 4
}

// ---------------------------------------------------------------------------
// Thumbnail browser.

TEST(Thumbnails, ScanRuleIsASubstringTestOnTheLowerCasedExtension) {
    // The lower-cased ending is searched for inside the list, not matched against whole entries.
    // Pieces such as ".pc", ".g" or a bare "." therefore pass, while ".jpeg" and ".gifx" occur
    // nowhere in it. Only the last extension counts, so "x.bmp.txt" is refused.
    const std::pair<const char*, bool> cases[] = {
        {"photo.JPG", true}, {"photo.jpg", true}, {"a.Png", true},  {"photo.jpeg", false},
        {"x.pc", true},      {"x.g", true},       {"x.", true},     {"noext", false},
        {"x.txt", false},    {"x.bmp.txt", false}, {"x.gifx", false}, {"x.tga", true},
    };
    for (auto [name, kept] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ScanAccepts(name, kScanExtensions), kept);
    }
    // The batch window scans with the registry's endings added, so it lists
    // what the run converts; the six come first, each ending once.
    InitializeFormats();
    const std::string scan = BatchScanExtensions();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(scan.rfind(kScanExtensions, 0), 0u) << scan;
    for (const char* name : {"photo.jpeg", "scan.TIF", "scan.tiff", "x.psd", "y.pcd", "a.bmp"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ScanAccepts(name, scan));
    }
    EXPECT_FALSE(ScanAccepts("notes.txt", scan));
    // The search starts at index 1 to step over the ".bmp" that opens the list; any hit after that
    // would be a repeated ending.
    EXPECT_EQ(scan.find(".bmp", 1), std::string::npos) << scan;
}

TEST(Thumbnails, ScanFolderSkipsSubFoldersAndKeepsFolderPlusName) {
    TempDir dir;
    // The three bytes are no picture at all: the scan judges by name and never needs to read the
    // contents.
    for (const char* name : {"a.bmp", "b.JPG", "c.jpeg", "d.txt", "x.pc"})
        vxtest::WriteFileBytes(dir.File(name), {1, 2, 3});
    // A folder with an accepted ending, so that only the check for its type can keep it out of the
    // result.
    ASSERT_EQ(::mkdir(dir.File("sub.bmp").c_str(), 0777), 0);
    // The folder is passed with its trailing slash because the names are appended to it directly.
    // Sorting follows, as the scan promises no order.
    std::vector<std::string> got = ScanFolder(dir.Path() + "/", kScanExtensions);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{dir.File("a.bmp"), dir.File("b.JPG"), dir.File("x.pc")}));
    // A missing folder gives an empty list and no exception.
    EXPECT_TRUE(ScanFolder(dir.File("missing") + "/", kScanExtensions).empty());
}

TEST(Thumbnails, GridGeometry) {
    EXPECT_EQ(ThumbnailGrid(308, 0).Cols, 0);
    struct Case {
        int count, cols, rows;
    } cases[] = {{1, 1, 1}, {3, 3, 1}, {4, 4, 1}, {9, 4, 3}, {20, 4, 5}, {21, 4, 6}};
    // At width 308 at most four columns are used, fewer if there are fewer tiles, and the rows are
    // rounded up: 9 tiles need 3 rows, and 21 need 6 where 20 need 5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const TThumbnailGrid g = ThumbnailGrid(308, c.count);
        EXPECT_EQ(g.Cols, c.cols);
        EXPECT_EQ(g.Rows, c.rows);
    }
    // Three tiles in one row at left 3, 73, 143; the ninth of nine at (3, 143).
    EXPECT_EQ(ThumbnailCell(1, 3).X, 73);
    EXPECT_EQ(ThumbnailCell(2, 3).X, 143);
    EXPECT_EQ(ThumbnailCell(2, 3).Y, 3);
    // Tiles start at 3 and advance by 70. Index 8 in four columns falls in row 2, column 0, hence
    // X = 3 and Y = 3 + 2 * 70 = 143.
    EXPECT_EQ(ThumbnailCell(8, 4).X, 3);
    EXPECT_EQ(ThumbnailCell(8, 4).Y, 143);
    // A box narrower than one tile still gets one column.
    EXPECT_EQ(ThumbnailGrid(40, 5).Cols, 1);
    EXPECT_EQ(ThumbnailGrid(40, 5).Rows, 5);
}

TEST(Thumbnails, BitmapSizesAndOffsets) {
    struct Case {
        int w, h, bw, bh, x, y;
    } cases[] = {
        {100, 100, 65, 65, 1, 1}, {300, 100, 65, 20, 1, 23}, {200, 100, 65, 31, 1, 18},
        {100, 300, 20, 65, 23, 1}, {1000, 10, 65, 1, 1, 33},  // 67 * 0.01 - 2 is below one pixel
    };
    // The longer side fills 67 pixels, the other is scaled with it, and 2 are taken off for the
    // frame. For 200 x 100 the height is 33.5 - 2 = 31.5, cut to 31, and the offset (67 - 31) / 2
    // = 18. For 300 x 100 the height is 20 and the offset 23.5 is cut to 23.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const TSize s = ThumbnailBitmapSize(c.w, c.h, kThumbnailSize);
        EXPECT_EQ(s.cx, c.bw);
        EXPECT_EQ(s.cy, c.bh);
        const TPoint at = ThumbnailOffset(s, kThumbnailSize);
        EXPECT_EQ(at.X, c.x);
        EXPECT_EQ(at.Y, c.y);
    }
}

TEST(Thumbnails, BuildThumbnailDrawsFramePictureOrFailureTile) {
    InitializeFormats();
    TempDir dir;
    const TColor frame = RGBColor(128, 128, 128), back = RGBColor(77, 77, 57);
    SaveBmp(dir.File("wide.bmp"), Solid(300, 100, clRed));
    // Only the two signature bytes and two more: the ending selects the BMP reader, but there is
    // no complete header to read.
    vxtest::WriteFileBytes(dir.File("bad.bmp"), {'B', 'M', 0, 0});

    TBitmap tile;
    ASSERT_TRUE(BuildThumbnail(dir.File("wide.bmp"), kThumbnailSize, tile, frame, back));
    ASSERT_EQ(tile.Width(), 67);
    ASSERT_EQ(tile.Height(), 67);
    EXPECT_EQ(tile.GetPixelColor(0, 0), frame);
    EXPECT_EQ(tile.GetPixelColor(66, 66), frame);
    EXPECT_EQ(tile.GetPixelColor(33, 22), back);  // above the 65 x 20 picture at (1, 23)
    // The picture occupies x from 1 to 65 and y from 23 to 42, so this and the next check hit its
    // opposite corners; y = 22 and y = 43 lie just outside.
    EXPECT_EQ(tile.GetPixelColor(1, 23), clRed);
    EXPECT_EQ(tile.GetPixelColor(65, 42), clRed);
    EXPECT_EQ(tile.GetPixelColor(33, 43), back);

    TBitmap failed;
    // An unreadable file still returns true and yields a tile, with the background showing where
    // the picture would begin.
    ASSERT_TRUE(BuildThumbnail(dir.File("bad.bmp"), kThumbnailSize, failed, frame, back));
    EXPECT_EQ(failed.GetPixelColor(0, 0), frame);
    EXPECT_EQ(failed.GetPixelColor(1, 1), back);
    // An extension without a reader fails the same way.
    vxtest::WriteFileBytes(dir.File("x.pc"), {1});
    ASSERT_TRUE(BuildThumbnail(dir.File("x.pc"), kThumbnailSize, failed, frame, back));
    EXPECT_EQ(failed.GetPixelColor(0, 0), frame);
}

// ---------------------------------------------------------------------------
// The run.

struct FakeHost : IBatchHost {
    std::string source, destination;
    int quality = 80, reduction = 100;
    bool answer = true, allFormats = false;
    // Messages and rows are kept apart from events, which records only the calls whose order the
    // tests check.
    std::vector<std::string> messages, rows, events;
    // Lets a test act in the middle of a run, for instance by changing the settings as a user
    // could while the window handles its events.
    std::function<void(FakeHost&)> onProcessEvents;

    void BeginBusy() override { events.push_back("busy"); }
    void EndBusy() override { events.push_back("idle"); }
    void ClearStatus() override {
        rows.clear();
        events.push_back("clear");
    }
    bool Confirm(const std::string& q) override {
        events.push_back("confirm:" + q);
        return answer;
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void AddStatusRow(const std::string& name) override { rows.push_back(name); }
    void ProcessEvents() override {
        if (onProcessEvents) onProcessEvents(*this);
    }
    std::string SourceFolder() override { return source; }
    std::string DestinationFolder() override { return destination; }
    int Quality() override { return quality; }
    int Reduction() override { return reduction; }
    bool AllFormats() override { return allFormats; }
};

struct RunFixture : ::testing::Test {
    TempDir dir;
    FakeHost host;
    void SetUp() override {
        host.source = dir.Path();
        // The destination lies inside the source folder and does not exist yet, so a run has to
        // create it and must not treat it as a picture. GoogleTest builds a new fixture for each
        // test, so no files carry over.
        host.destination = dir.Path() + "/vignettes";
    }
    // Encodes in memory and writes under the exact name given, which lets tests choose the
    // spelling and case of the ending.
    void WriteJpeg(const std::string& name, const TBitmap& b, int quality = 90) {
        vxtest::WriteFileBytes(dir.File(name), EncodeJpeg(b, quality));
    }
};

TEST_F(RunFixture, MixedFolderConvertsTheSixEndingsAndTheOthersWhenAsked) {
    InitializeFormats();
    SaveBmp(dir.File("a.bmp"), vxtest::PatternBitmap(64, 48));
    vxtest::WriteFileBytes(dir.File("b.GIF"), vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/gif/gradient.gif"));
    WriteJpeg("c.jpeg", vxtest::PatternBitmap(40, 30));
    vxtest::WriteFileBytes(dir.File("d.txt"), {'h', 'i'});
    WriteJpeg("e.Jpg", vxtest::PatternBitmap(40, 30));
    host.reduction = 50;

    // By default c.jpeg and d.txt are not touched and get no row.
    TBatchSummary s = RunBatchConversion(host);
    EXPECT_TRUE(s.Started);
    EXPECT_EQ(s.Converted, 3);
    EXPECT_EQ(s.Unreadable, 0);
    EXPECT_EQ(s.Skipped, 2);  // c.jpeg, d.txt; the destination folder is not a file
    std::vector<std::string> rows = host.rows;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"a.bmp", "b.GIF", "e.Jpg"}));
    EXPECT_EQ(vxtest::ListDir(host.destination), (std::vector<std::string>{"a.jpg", "b.jpg", "e.jpg"}));

    // Asked for every readable format, c.jpeg is converted as well.
    host.allFormats = true;
    s = RunBatchConversion(host);
    EXPECT_EQ(s.Converted, 4);
    EXPECT_EQ(s.Skipped, 1);
    rows = host.rows;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"a.bmp", "b.GIF", "c.jpeg", "e.Jpg"}));
    EXPECT_EQ(vxtest::ListDir(host.destination), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "e.jpg"}));
    {
        // c.jpeg through the registry's JPEG class and the working picture.
        TPicture picture;
        picture.LoadFromFile(dir.File("c.jpeg"));
        TBitmap working = MakeWorkingBitmap(*picture.Graphic());
        EXPECT_EQ(vxtest::ReadFileBytes(host.destination + "/c.jpg"), EncodeBatchPicture(working, 0.5, 80));
    }
    {
        // The GIF is read by the GIF reader, as its bitmap assignment renders it.
        TGIFImage gif;
        gif.LoadFromFile(dir.File("b.GIF"));
        TBitmap rendered;
        rendered.Assign(&gif);
        rendered.SetPixelFormat(TPixelFormat::pf24bit);
        EXPECT_EQ(vxtest::ReadFileBytes(host.destination + "/b.jpg"), EncodeBatchPicture(rendered, 0.5, 80));
    }
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.events.front(), "busy");
    EXPECT_EQ(host.events[1], "clear");
    EXPECT_EQ(host.events[2], std::string("confirm:") + batchmsg::ConfirmRun);
    EXPECT_EQ(host.events.back(), "idle");

    // The output is the resampled picture encoded with the slider's quality,
    // with the encoder's own density fields (no resolution stamp).
    const auto bytes = vxtest::ReadFileBytes(host.destination + "/a.jpg");
    TBitmap source = vxtest::PatternBitmap(64, 48);
    EXPECT_EQ(bytes, EncodeBatchPicture(source, 0.5, 80));
    ASSERT_GT(bytes.size(), 18u);
    EXPECT_EQ(bytes[13], 0);
    EXPECT_EQ(bytes[15], 1);
    EXPECT_EQ(bytes[17], 1);
    const TBitmap decoded = DecodeJpeg(bytes.data(), bytes.size());
    EXPECT_EQ(decoded.Width(), 32);
    EXPECT_EQ(decoded.Height(), 24);
}

// The run's fixed readers read by ending only: a PNG saved as .jpg is not a
// JPEG to the JPEG reader (the main window's Open reads it as a PNG).
TEST(BatchReaders, FixedReadersDoNotLookAtTheContents) {
    EXPECT_THROW(ReadBatchPicture(vxtest::DataPath("endings/png-saved-as.jpg"), bfJpg), EInvalidGraphic);
}

TEST_F(RunFixture, UnreadablePictureIsListedButWritesNothing) {
    vxtest::WriteFileBytes(dir.File("bad.bmp"), {'B', 'M', 1, 2, 3});
    WriteJpeg("broken.jpg", vxtest::PatternBitmap(8, 8));
    {
        auto b = vxtest::ReadFileBytes(dir.File("broken.jpg"));
        b.resize(b.size() / 2);  // truncated: an invalid picture for the JPEG reader
        vxtest::WriteFileBytes(dir.File("broken.jpg"), b);
    }
    // Created ahead of the run so that a file can already be waiting under the name that bad.bmp
    // would be converted to.
    ASSERT_EQ(::mkdir(host.destination.c_str(), 0777), 0);
    // A good file of the same output name must survive.
    const std::vector<std::uint8_t> good = {0xFF, 0xD8, 42};
    vxtest::WriteFileBytes(host.destination + "/bad.jpg", good);

    const TBatchSummary s = RunBatchConversion(host);
    EXPECT_EQ(s.Converted, 0);
    EXPECT_EQ(s.Unreadable, 2);
    // An invalid picture costs one message and is still listed, and the run moves on to the next
    // file.
    EXPECT_EQ(host.messages, (std::vector<std::string>{batchmsg::UnknownFormat, batchmsg::UnknownFormat}));
    EXPECT_EQ(host.rows.size(), 2u);
    // The old bytes are intact, so the output file must not be opened for writing before the
    // source has been read successfully.
    EXPECT_EQ(vxtest::ReadFileBytes(host.destination + "/bad.jpg"), good);
    EXPECT_FALSE(vxtest::FileExists(host.destination + "/broken.jpg"));
}

TEST_F(RunFixture, RefusedConfirmationAndInvalidFolders) {
    SaveBmp(dir.File("a.bmp"), vxtest::PatternBitmap(4, 4));
    // A leftover row shows that the status is cleared even when the user then declines.
    host.rows = {"old row"};
    host.answer = false;
    EXPECT_FALSE(RunBatchConversion(host).Started);
    EXPECT_TRUE(host.rows.empty());
    // Declining must leave the disk untouched, so the destination may be created only after the
    // confirmation.
    EXPECT_FALSE(vxtest::FileExists(host.destination));
    EXPECT_EQ(host.events.back(), "idle");

    host.answer = true;
    // Three ways for a source to be invalid: no name, a folder that does not exist, and a path
    // that is a file.
    for (const std::string& src : {std::string(), dir.File("missing"), dir.File("a.bmp")}) {
        SCOPED_TRACE(src);
        // FakeHost keeps adding to its messages, so they are emptied before each attempt to
        // compare exactly one.
        host.messages.clear();
        host.source = src;
        EXPECT_FALSE(RunBatchConversion(host).Started);
        EXPECT_EQ(host.messages, (std::vector<std::string>{batchmsg::InvalidSource}));
    }

    // The destination is created one level deep only.
    host.source = dir.Path();
    host.messages.clear();
    host.destination = dir.File("no/such/dest");
    EXPECT_FALSE(RunBatchConversion(host).Started);
    EXPECT_EQ(host.messages, (std::vector<std::string>{batchmsg::InvalidDestination}));
    // Not even the first missing level may be left behind when the destination is refused.
    EXPECT_FALSE(vxtest::FileExists(dir.File("no")));

    host.messages.clear();
    host.destination = dir.File("out");
    EXPECT_EQ(RunBatchConversion(host).Converted, 1);
    EXPECT_TRUE(vxtest::FileExists(dir.File("out/a.jpg")));
}

TEST(BatchRunErrors, AnErrorStopsTheRunAndKeepsTheFilesWrittenBeforeIt) {
    // Errors of other kinds than an invalid picture: a directory whose name
    // has one of the endings (it cannot be opened as a file), a damaged PNG
    // (the PNG reader's errors are general ones), a PCX without its header.
    const std::vector<std::uint8_t> png = vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/pngsuite/basn2c08.png");
    // The table uses an empty byte list to mean a folder, which is why a zero-length file could
    // not be added as a case without another marker.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;  // empty: a directory
    } stoppers[] = {
        {"folder.bmp", {}},
        {"damaged.png", std::vector<std::uint8_t>(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2))},
        {"short.pcx", {10, 5}},
    };
    for (const auto& stopper : stoppers) {
        SCOPED_TRACE(stopper.name);
        TempDir dir;
        FakeHost host;
        host.source = dir.Path();
        host.destination = dir.File("out");
        // Several good files make it likely that some are listed before the stopper and some after
        // it, though the test does not depend on where it falls.
        for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"})
            SaveBmp(dir.File(name), vxtest::PatternBitmap(6, 6));
        if (stopper.bytes.empty()) ASSERT_EQ(::mkdir(dir.File(stopper.name).c_str(), 0777), 0);
        else vxtest::WriteFileBytes(dir.File(stopper.name), stopper.bytes);

        try {
            RunBatchConversion(host);
            ADD_FAILURE() << "the run did not stop";
        } catch (const EInvalidGraphic& e) {
            // This handler must stand before the std::exception one, which would otherwise accept
            // the wrong kind of error without complaint.
            ADD_FAILURE() << "an invalid-picture error does not stop a run: " << e.what();
        } catch (const std::exception&) {
        }
        // The busy state has to end even when the run is left by an exception.
        EXPECT_EQ(host.events.back(), "idle");
        EXPECT_TRUE(host.messages.empty());
        // Every file listed before the failing one was written, nothing else.
        std::vector<std::string> expected;
        // The expected files are derived from the rows the host received, because the scan order
        // decides how many were converted before the stop.
        for (const std::string& row : host.rows) expected.push_back(StripExtension(row) + ".jpg");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(vxtest::ListDir(host.destination), expected);
        // Unlike an invalid picture, the file that stops the run gets no row.
        EXPECT_EQ(std::count(host.rows.begin(), host.rows.end(), stopper.name), 0);
    }
}

TEST_F(RunFixture, SettingsAndFoldersAreReadAfreshForEveryFile) {
    // Both files hold the same picture, so it does not matter which one the scan returns first.
    SaveBmp(dir.File("a.bmp"), vxtest::PatternBitmap(40, 40));
    SaveBmp(dir.File("b.bmp"), vxtest::PatternBitmap(40, 40));
    const std::string second = dir.File("second");
    ASSERT_EQ(::mkdir(second.c_str(), 0777), 0);
    // After the first file the window's sliders and destination change.
    host.onProcessEvents = [&](FakeHost& h) {
        // Every call assigns the same values, so the effect is the same however often the run
        // processes events.
        h.reduction = 25;
        h.quality = 10;
        h.destination = second;
    };
    RunBatchConversion(host);
    ASSERT_EQ(host.rows.size(), 2u);
    const std::string first = StripExtension(host.rows[0]) + ".jpg", later = StripExtension(host.rows[1]) + ".jpg";
    // The first file: full reduction read before the change, then the quality
    // and destination read after it.
    const auto firstBytes = vxtest::ReadFileBytes(second + "/" + first);
    ASSERT_FALSE(firstBytes.empty());
    EXPECT_EQ(DecodeJpeg(firstBytes.data(), firstBytes.size()).Width(), 40);
    TBitmap src = vxtest::PatternBitmap(40, 40);
    // Factor 1.0 with quality 10 proves the order: the reduction is read before events are
    // processed, the quality and destination afterwards.
    EXPECT_EQ(firstBytes, EncodeBatchPicture(src, 1.0, 10));
    const auto laterBytes = vxtest::ReadFileBytes(second + "/" + later);
    // 25 percent of 40 is 10, so the second file already uses the changed reduction.
    EXPECT_EQ(DecodeJpeg(laterBytes.data(), laterBytes.size()).Width(), 10);
}

TEST_F(RunFixture, SourceAsDestinationOverwritesTheJpegWithItsConversion) {
    WriteJpeg("x.jpg", vxtest::PatternBitmap(50, 50));
    // Input and output are now the same file, so it must be read completely before it is replaced.
    host.destination = host.source;
    host.reduction = 50;
    EXPECT_EQ(RunBatchConversion(host).Converted, 1);
    const auto bytes = vxtest::ReadFileBytes(dir.File("x.jpg"));
    // Half of 50 shows that x.jpg holds the conversion and not the original picture.
    EXPECT_EQ(DecodeJpeg(bytes.data(), bytes.size()).Width(), 25);
    // No temporary file is left behind.
    EXPECT_EQ(vxtest::ListDir(dir.Path()), (std::vector<std::string>{"x.jpg"}));
}

}  // namespace

namespace {

// The run's readers give the pixels the reader's own bitmap assignment gives,
// in 24 bits, for every kind of picture of the reader's conformance files.
TEST(BatchReaders, PngMatchesTheBitmapAssignment) {
    const std::string dir = std::string(VX_TEST_DATA) + "/pngsuite";
    // Counting the comparisons keeps the test from passing when the folder is nearly empty or most
    // files fail to load.
    int compared = 0;
    for (const std::string& name : vxtest::ListDir(dir)) {
        // The length is checked first because the substr position would wrap for a shorter name.
        // PngSuite gives its deliberately corrupt files names that begin with x, and those are
        // left out.
        if (name.size() < 4 || name.substr(name.size() - 4) != ".png" || name[0] == 'x') continue;
        SCOPED_TRACE(name);
        TBitmap expected;
        try {
            TPNGObject png;
            png.LoadFromFile(dir + "/" + name);
            expected.Assign(&png);
        } catch (const std::exception&) {
            // A file the PNG object refuses must be refused by the run's reader as well, though
            // the kind of error is not compared.
            EXPECT_ANY_THROW(ReadBatchPicture(dir + "/" + name, bfPng));
            continue;
        }
        // The assignment may produce a palette or another depth, while the run always works in 24
        // bits, so only the expected side is converted.
        const TBitmap want = To24Bit(expected);
        const TBitmap got = ReadBatchPicture(dir + "/" + name, bfPng);
        ASSERT_EQ(got.PixelFormat(), TPixelFormat::pf24bit);
        ASSERT_EQ(got.Width(), want.Width());
        ASSERT_EQ(got.Height(), want.Height());
        for (int y = 0; y < want.Height(); ++y)
            ASSERT_EQ(0, std::memcmp(got.ScanLine(y), want.ScanLine(y), std::size_t(want.Width()) * 3)) << "row " << y;
        ++compared;
    }
    EXPECT_GT(compared, 40);
}

}  // namespace

namespace {

std::vector<std::string> FilesEndingIn(const std::string& dir, const std::string& ending) {
    std::vector<std::string> out;
    for (const std::string& name : vxtest::ListDir(dir))
        if (name.size() > ending.size() && name.substr(name.size() - ending.size()) == ending) out.push_back(dir + "/" + name);
    return out;
}

// A failed ASSERT returns from this helper only, so the calling loop continues with its next file.
// The format of got is checked as delivered and not converted, or a wrong depth would go
// unnoticed.
void ExpectSamePixels(const TBitmap& got, const TBitmap& wantAnyFormat) {
    const TBitmap want = To24Bit(wantAnyFormat);
    ASSERT_EQ(got.PixelFormat(), TPixelFormat::pf24bit);
    ASSERT_EQ(got.Width(), want.Width());
    ASSERT_EQ(got.Height(), want.Height());
    for (int y = 0; y < want.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(got.ScanLine(y), want.ScanLine(y), std::size_t(want.Width()) * 3)) << "row " << y;
}

// PCX: the bitmap assignment of the PCX object; TGA: the TGA holder's
// decoded image bitmap.
TEST(BatchReaders, PcxAndTgaGiveTheirReadersPictures) {
    const std::string data = VX_TEST_DATA;
    const auto pcx = FilesEndingIn(data + "/pcx", ".pcx");
    int readablePcx = 0;
    for (const std::string& path : pcx) {
        SCOPED_TRACE(path);
        TPCXImage image;
        TBitmap expected;
        try {
            image.LoadFromFile(path);
            expected.Assign(&image);
        } catch (const std::exception& e) {
            // Kinds the PCX object does not read fail the same way in the run.
            try {
                ReadBatchPicture(path, bfPcx);
                ADD_FAILURE() << "no error";
            } catch (const std::exception& again) {
                EXPECT_STREQ(again.what(), e.what());
            }
            continue;
        }
        ++readablePcx;
        ExpectSamePixels(ReadBatchPicture(path, bfPcx), expected);
    }
    EXPECT_GE(readablePcx, 2);
    const auto tga = FilesEndingIn(data + "/targa", ".tga");
    ASSERT_FALSE(tga.empty());
    for (const std::string& path : tga) {
        SCOPED_TRACE(path);
        TTargaImage holder;
        try {
            holder.LoadFromFile(path);
        } catch (const std::exception&) {
            EXPECT_ANY_THROW(ReadBatchPicture(path, bfTga));
            continue;
        }
        // The image bitmap as decoded: its fourth byte is not used, so a
        // 32-bit picture's colours are not composited with its alpha.
        TBitmap expected = holder.Bitmap();
        expected.SetAlphaFormat(TAlphaFormat::afIgnored);
        ExpectSamePixels(ReadBatchPicture(path, bfTga), expected);
    }
    // rgba32_alpha.tga is a red rectangle on a transparent picture: its
    // transparent corner keeps the colour stored there (black), not white.
    EXPECT_EQ(ReadBatchPicture(data + "/targa/rgba32_alpha.tga", bfTga).GetPixelColor(0, 0), clBlack);
}

}  // namespace

namespace {

// The run's GIF reader gives the first frame as ImageMagick renders it on its
// logical screen: a transparent pixel keeps the colour-table entry its index
// names, whether the frame covers the screen or sits at an offset in it. The
// main window's path reads the same file with its transparent pixels white
// (reference flattened over white by make.sh).
TEST(BatchGif, FirstFrameWithTheColourTableUnderTransparentPixels) {
    InitializeFormats();
    const struct {
        const char* gif;
        const char* reference;
        const char* window;  // the main window's working picture, or null
    } cases[] = {
        {"gif/gradient.gif", "gif/gradient.ppm", nullptr},
        {"gif/photo256.gif", "gif/photo256.ppm", nullptr},
        {"gif/animated.gif", "gif/animated.ppm", nullptr},
        {"gif/transparent.gif", "gif/transparent.ppm", "gif/transparent_white.ppm"},
        {"gif/offset_transparent.gif", "gif/offset_transparent.ppm", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gif);
        const TBitmap got = ReadBatchPicture(vxtest::DataPath(c.gif), bfGif);
        EXPECT_EQ(got.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(vxtest::CountDifferences(To24Bit(got), vxtest::ReadNetpbm(vxtest::DataPath(c.reference))), 0);
        if (!c.window) continue;
        TPicture picture;
        picture.LoadFromFile(vxtest::DataPath(c.gif));
        EXPECT_EQ(vxtest::CountDifferences(MakeWorkingBitmap(*picture.Graphic()),
                                           vxtest::ReadNetpbm(vxtest::DataPath(c.window))),
                  0);
    }
}

}  // namespace
