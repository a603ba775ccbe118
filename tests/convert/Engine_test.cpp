/*
 * Checks the conversion engine from size arithmetic up to files on disk. Small synthetic bitmaps
 * go through the size rule, the scaled JPEG and its encoded bytes, and the tests that write files
 * read them back as raw bytes from a temporary folder created per test. The order matters on the
 * write path: a picture is scaled and encoded, the resolution is stamped into its header, and the
 * target name changes last, so an error leaves the previous file as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/TestUtil.h"
#include "convert/Engine.h"

using namespace vx;
using Bytes = std::vector<std::uint8_t>;

// The longer side is scaled first and truncated, then the other side is derived from that
// truncated value and truncated again. Rounding therefore happens twice, and the order of the two
// steps changes the result.
TEST(Engine, TargetSizeRule) {
    struct Case {
        int w, h, p, tw, th;
    };
    // 640x480 at 4 %: 640*4/100 = 25, then 25*480/640 = 18.75, so 18. 641x480 at 50 %: 320, then
    // 320*480/641 = 239.6, so 239. 1x3 at 50 %: the height gives 1, then 1*1/3 = 0, a legal result
    // with no pixels. In the last case 60000*50000 is 3,000,000,000, more than a signed 32-bit int
    // holds.
    const Case cases[] = {
        {640, 480, 50, 320, 240}, {640, 480, 4, 25, 18},  {480, 640, 4, 18, 25},   {1, 3, 50, 0, 1},
        {500, 500, 33, 165, 165}, {641, 480, 50, 320, 239}, {640, 480, 0, 0, 0},    {640, 480, 100, 640, 480},
        {0, 0, 50, 0, 0},
        // Large pictures: the proportional step must not overflow.
        {60000, 50000, 100, 60000, 50000},
    };
    for (const auto& c : cases) {
        const TSize s = ComputeTargetSize(c.w, c.h, c.p);
        EXPECT_EQ(s.cx, c.tw) << c.w << "x" << c.h << "@" << c.p;
        EXPECT_EQ(s.cy, c.th) << c.w << "x" << c.h << "@" << c.p;
    }
    // The label scales each side on its own: 480*4/100 = 19.2 gives 19, where the size rule above
    // gives 18. At 50 % both methods agree.
    EXPECT_EQ(TargetSizeLabel(640, 480, 4), "25 x 19 pixels");
    EXPECT_EQ(TargetSizeLabel(640, 480, 50), "320 x 240 pixels");
}

TEST(Engine, BuildJpegScalesWithoutAveraging) {
    // Alternating black and white columns: a 50 % reduction keeps the even
    // columns (all black) instead of blending them into gray.
    TBitmap src(8, 4);
    // Paints just the even columns; the odd ones keep the white of a new bitmap.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; x += 2) src.SetPixelColor(x, y, clBlack);
    auto jpeg = BuildJpeg(src, 50, 0);
    ASSERT_NE(jpeg->Bitmap(), nullptr);
    EXPECT_EQ(jpeg->Width(), 4);
    EXPECT_EQ(jpeg->Height(), 2);
    EXPECT_EQ(jpeg->CompressionQuality(), 0);
    // BuildJpeg leaves the picture uncompressed; encoding waits until the bytes are asked for, as
    // Compress() does in the next test.
    EXPECT_FALSE(jpeg->HasCompressedData());
    for (int x = 0; x < 4; ++x) EXPECT_EQ(jpeg->Bitmap()->GetPixelColor(x, 1), clBlack);
    // The width truncates to 0, and BuildJpeg answers with an empty picture instead of throwing.
    // SaveConvertedJpeg is the one that turns an empty result into an error.
    EXPECT_TRUE(BuildJpeg(TBitmap(1, 3), 50, 80)->Empty());
}

TEST(Engine, AGivenUpPictureGivesTheSameJpegAsACopiedOne) {
    // BuildJpeg from a picture the caller gives up skips the copy, and at the
    // same size hands the pixels over: the encoded bytes must not change,
    // for a 24-bit source and for one that needs converting first.
    TBitmap paletted = vxtest::PatternBitmap(37, 23);
    paletted.SetPixelFormat(TPixelFormat::pf8bit);
    for (const TBitmap& source : {vxtest::PatternBitmap(37, 23), paletted}) {
        for (const int percent : {100, 99, 50, 4, 0}) {
            SCOPED_TRACE(std::to_string(source.Bpp()) + " bits at " + std::to_string(percent));
            // The cast to a const base reference picks the copying overload; std::move two lines
            // below picks the one that takes the pixels over.
            auto copied = BuildJpeg(static_cast<const TGraphic&>(source), percent, 75);
            // A new copy for each percentage, because the move leaves it unusable for another
            // round.
            TBitmap given(source);
            auto moved = BuildJpeg(std::move(given), percent, 75);
            EXPECT_EQ(moved->Width(), copied->Width());
            EXPECT_EQ(moved->Height(), copied->Height());
            EXPECT_EQ(moved->Compress(), copied->Compress());
        }
    }
}

TEST(Engine, StampWritesDotsPerInchInPlace) {
    vxtest::TempDir dir;
    const Bytes jpeg = EncodeJpeg(vxtest::PatternBitmap(16, 16), 80);
    struct Case {
        const char* name;
        Bytes file;
        int dpi;
        Bytes expected;  // whole file after the stamp
    };
    // Builds the expected file from the fixed layout of an encoded JPEG: the JFIF identifier
    // starts at byte 6, so the unit is byte 13 and the two densities are bytes 14-15 and 16-17,
    // high byte first.
    auto stamped = [&](int dpi) {
        Bytes b = jpeg;
        b[13] = 1;
        b[14] = std::uint8_t(dpi >> 8);
        b[15] = std::uint8_t(dpi);
        b[16] = std::uint8_t(dpi >> 8);
        b[17] = std::uint8_t(dpi);
        return b;
    };
    // The letters JFIF are followed by X instead of a zero byte, so this is not an identifier and
    // the file must stay unchanged.
    Bytes noZero = {'x', 'J', 'F', 'I', 'F', 'X', 1, 2, 3, 4, 5, 6, 7, 8};
    Bytes late(60, 0);  // "JFIF\0" beyond the first 50 bytes
    late[48] = 'J'; late[49] = 'F'; late[50] = 'I'; late[51] = 'F'; late[52] = 0;
    // The identifier is at byte 0 here, so the stamp has to be placed relative to it: unit at +7,
    // densities at +8 and +10. The last density byte is also the last byte of the file.
    Bytes shortFile = {'J', 'F', 'I', 'F', 0, 1, 1, 9, 9, 9, 9, 9};  // shorter than 50 bytes
    Bytes shortStamped = shortFile;
    shortStamped[7] = 1; shortStamped[8] = 0; shortStamped[9] = 200; shortStamped[10] = 0; shortStamped[11] = 200;
    const Case cases[] = {
        {"200 dpi", jpeg, 200, stamped(200)}, {"1200 dpi", jpeg, 1200, stamped(1200)},
        {"0 dpi", jpeg, 0, stamped(0)},       {"empty file", {}, 200, {}},
        {"no zero byte", noZero, 200, noZero}, {"identifier too late", late, 200, late},
        {"short file", shortFile, 200, shortStamped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = dir.File("s.jpg");
        vxtest::WriteFileBytes(f, c.file);
        StampJfifDensity(f, std::uint16_t(c.dpi), std::uint16_t(c.dpi));
        EXPECT_EQ(vxtest::ReadFileBytes(f), c.expected);
    }
    // 1200 is 0x04B0, so both bytes are non-zero and a swapped byte order would show.
    EXPECT_EQ(stamped(1200)[14], 0x04);
    EXPECT_EQ(stamped(1200)[15], 0xB0);
    try {
        StampJfifDensity(dir.File("missing.jpg"), 200, 200);
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Impossible d'ouvrir le fichier " + dir.File("missing.jpg"));
    }
}

TEST(Engine, SaveWritesStampedFileAndRefusesEmptyResults) {
    vxtest::TempDir dir;
    const TBitmap src = vxtest::PatternBitmap(640, 480);
    const std::string out = dir.File("out.jpg");
    SaveConvertedJpeg(src, 50, 75, 300, out);
    const Bytes file = vxtest::ReadFileBytes(out);
    // Guards the iterator range below, which reads up to byte 17.
    ASSERT_GT(file.size(), 20u);
    const Bytes density(file.begin() + 13, file.begin() + 18);
    // Unit 1, then 300 = 0x012C for each direction.
    EXPECT_EQ(density, (Bytes{0x01, 0x01, 0x2C, 0x01, 0x2C}));
    const TBitmap back = DecodeJpeg(file.data(), file.size());
    EXPECT_EQ(back.Width(), 320);
    EXPECT_EQ(back.Height(), 240);

    // Saving twice to the same name leaves one stamped header.
    SaveConvertedJpeg(src, 50, 75, 300, out);
    EXPECT_EQ(vxtest::ReadFileBytes(out), file);

    // A reduction of 0: an error, and the previous file is untouched.
    EXPECT_THROW(SaveConvertedJpeg(src, 0, 75, 300, out), Exception);
    EXPECT_EQ(vxtest::ReadFileBytes(out), file);
    EXPECT_THROW(SaveConvertedJpeg(src, 0, 75, 300, dir.File("new.jpg")), Exception);
    EXPECT_FALSE(vxtest::FileExists(dir.File("new.jpg")));
}

TEST(Engine, FailedWriteLeavesNoFileBehind) {
    vxtest::TempDir dir;
    const Bytes data = {1, 2, 3};
    // Folder that does not exist: the create error names the file.
    try {
        WriteFileAtomically(dir.File("nope/x.jpg"), data.data(), data.size());
        ADD_FAILURE();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Impossible de créer le fichier " + dir.File("nope/x.jpg"));
    }
    // A folder in the way of the target: the rename fails, no temporary file stays.
    ::mkdir(dir.File("taken.jpg").c_str(), 0755);
    // Here the temporary file can be created and the failure comes at the rename, so the cleanup
    // has work to do. The full folder listing below would reveal a leftover under any name.
    EXPECT_THROW(WriteFileAtomically(dir.File("taken.jpg"), data.data(), data.size()), EFCreateError);
    EXPECT_EQ(vxtest::ListDir(dir.Path()), std::vector<std::string>{"taken.jpg"});
    // Permissions of a replaced file are kept.
    const std::string f = dir.File("keep.jpg");
    vxtest::WriteFileBytes(f, {9});
    ::chmod(f.c_str(), 0640);
    WriteFileAtomically(f, data.data(), data.size());
    struct stat st {};
    ::stat(f.c_str(), &st);
    // The replacement is a new file put in place by a rename, so the mode of the old one has to be
    // carried over explicitly.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(vxtest::ReadFileBytes(f), data);
}

// Pixel 0 is never painted and must come out white after the conversion to 24 bits, while the
// painted pixel keeps its exact colour.
TEST(Engine, WorkingBitmapIsTwentyFourBitsWhiteUnderTransparency) {
    TBitmap pal(3, 1, TPixelFormat::pf8bit);
    pal.SetPixelColor(1, 0, clRed);
    const TBitmap w = MakeWorkingBitmap(pal);
    EXPECT_EQ(w.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(w.GetPixelColor(1, 0), clRed);
    EXPECT_EQ(w.GetPixelColor(0, 0), clWhite);
}

TEST(Engine, PendingFilesAppearOnlyWhenCommittedAndInCommitOrder) {
    vxtest::TempDir dir;
    const std::string target = dir.File("a.jpg");
    const Bytes first = {1}, second = {2, 2};
    {
        TPendingFile a(target, first.data(), first.size());
        // Both objects wait for the same target at once, so their temporary files need different
        // names; the last commit wins.
        TPendingFile b(target, second.data(), second.size());
        EXPECT_FALSE(vxtest::FileExists(target));
        a.Commit();
        EXPECT_EQ(vxtest::ReadFileBytes(target), first);
        b.Commit();
        EXPECT_EQ(vxtest::ReadFileBytes(target), second);
    }
    {
        // Never committed: the temporary file goes away, the target stays.
        TPendingFile c(target, first.data(), first.size());
        // The move hands over the duty to remove the temporary file. The source must stop being
        // pending, or two destructors would act on the same file.
        TPendingFile moved = std::move(c);
        EXPECT_TRUE(moved.Pending());
        EXPECT_FALSE(c.Pending());
    }
    EXPECT_EQ(vxtest::ListDir(dir.Path()), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(vxtest::ReadFileBytes(target), second);
}
