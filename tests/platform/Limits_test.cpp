// The memory limit for pictures: hostile sizes are refused before anything
// is allocated, large legitimate pictures (100 megapixels) still open.
#include <gtest/gtest.h>

#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "convert/Engine.h"
#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/SafeMath.h"

using namespace vx;
using namespace vxtest;

namespace {

// An 8-bit RLE bitmap of width x height whose codes end the bitmap at once:
// a few bytes on disk, width x height bytes once loaded.
Bytes EmptyRleBitmap(std::uint32_t width, std::uint32_t height) {
    Bytes f(54 + 8, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, std::uint32_t(f.size() + 2));
    put32(10, 54 + 8);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    f[26] = 1;
    f[28] = 8;
    put32(30, 1);  // RLE8
    put32(46, 2);  // two colours: black, white
    f[58] = f[59] = f[60] = 255;
    f.push_back(0);
    f.push_back(1);
    return f;
}

}  // namespace

TEST(MemoryLimit, TheRule) {
    EXPECT_EQ(MaxPictureBytes(), std::size_t(1) << 30);
    // 100 megapixels fit at 24 and at 32 bits per pixel.
    EXPECT_NO_THROW(CheckPictureBytes(CheckedMul(AlignedRowBytes(10000, 32), 10000)));
    EXPECT_NO_THROW(CheckPictureBytes(CheckedMul(AlignedRowBytes(12000, 24), 8400)));
    // The largest sizes a 16-bit header can declare do not.
    EXPECT_THROW(CheckPictureBytes(CheckedMul(AlignedRowBytes(65535, 24), 65535)), EOutOfMemory);
    EXPECT_THROW(CheckedMul(std::size_t(1) << 40, std::size_t(1) << 40), EOutOfMemory);
    EXPECT_THROW(AlignedRowBytes(~std::size_t(0) / 4, 32), EOutOfMemory);
}

TEST(MemoryLimit, RefusedSizeLeavesTheBitmapAsItWas) {
    TBitmap b(5, 4, TPixelFormat::pf24bit);
    b.SetPixelColor(1, 1, clRed);
    EXPECT_THROW(b.SetSize(70000, 70000), EOutOfMemory);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.Height(), 4);
    EXPECT_EQ(b.GetPixelColor(1, 1), clRed);

    const Bytes hostile = EmptyRleBitmap(60000, 60000);
    TMemoryStream s(hostile.data(), hostile.size());
    EXPECT_THROW(b.LoadFromStream(s), EOutOfMemory);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.GetPixelColor(1, 1), clRed);
}

TEST(MemoryLimit, HundredMegapixelsOpen) {
    // 10000 x 10000: 100 MB as loaded, 300 MB as the 24-bit working picture.
    const Bytes file = EmptyRleBitmap(10000, 10000);
    TBitmap b;
    TMemoryStream s(file.data(), file.size());
    ASSERT_NO_THROW(b.LoadFromStream(s));
    EXPECT_EQ(b.Width(), 10000);
    EXPECT_EQ(b.Height(), 10000);
    const TBitmap working = MakeWorkingBitmap(b);
    EXPECT_EQ(working.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(working.GetPixelColor(9999, 9999), clBlack);

    // A JPEG of 12000 x 8400 (100.8 megapixels).
    TBitmap flat(12000, 8400, TPixelFormat::pf24bit);
    const Bytes jpeg = EncodeJpeg(flat, 50, false);
    const TBitmap decoded = DecodeJpeg(jpeg.data(), jpeg.size());
    EXPECT_EQ(decoded.Width(), 12000);
    EXPECT_EQ(decoded.Height(), 8400);
}
