#include <cstring>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/SafeMath.h"

using namespace vx;

namespace {

struct FormatCase {
    TPixelFormat pf;
    unsigned bpp;
};

const FormatCase kFormats[] = {
    {TPixelFormat::pf1bit, 1},   {TPixelFormat::pf4bit, 4},   {TPixelFormat::pf8bit, 8},
    {TPixelFormat::pf15bit, 16}, {TPixelFormat::pf16bit, 16}, {TPixelFormat::pf24bit, 24},
    {TPixelFormat::pf32bit, 32},
};

}  // namespace

TEST(Bitmap, NewBitmapsAreWhiteWithAlignedBottomUpRows) {
    for (const auto& c : kFormats) {
        SCOPED_TRACE(c.bpp);
        TBitmap b;
        b.SetPixelFormat(c.pf);
        b.SetSize(13, 3);
        EXPECT_EQ(b.RowBytes(), ((13 * c.bpp + 31) / 32) * 4);
        EXPECT_EQ(b.BitsSize(), b.RowBytes() * 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(b.GetPixelColor(x, y), clWhite) << x << "," << y;
        // Row 0 is the top row, which is the last row in memory.
        EXPECT_EQ(b.ScanLine(0), b.Bits() + 2 * b.RowBytes());
        EXPECT_EQ(b.ScanLine(2), b.Bits());
        EXPECT_THROW(b.ScanLine(3), EInvalidGraphicOperation);
        EXPECT_THROW(b.ScanLine(-1), EInvalidGraphicOperation);
    }
}

TEST(Bitmap, SizingForOverwriteZeroesOnlyTheRowPadding) {
    // 5 pixels of 24 bits: 15 bytes a row, one byte of padding. The pixels
    // are left as the heap gave them; the padding is 0 so that a saved
    // bitmap holds no stray bytes.
    TBitmap b;
    b.SetSizeForOverwrite(5, 4);
    ASSERT_EQ(b.RowBytes(), 16u);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(b.ScanLine(y)[15], 0) << y;
    std::memset(b.ScanLine(1), 7, 15);
    b.SetSizeForOverwrite(5, 4);  // the same size keeps the pixels
    EXPECT_EQ(b.ScanLine(1)[3], 7);
}

TEST(Bitmap, LargePixelStorageFreesTheWayItWasAllocated) {
    // Pictures of 4 MiB and more are mapped or come from the heap by the
    // setting; a bitmap allocated under one setting and freed or copied
    // under another must still free its storage correctly (the sanitizers
    // watch).
    const int w = 1500, h = 1000;  // 4.5 MB at 24 bits
    const TPixelStorage all[] = {TPixelStorage::psHeap, TPixelStorage::psMapped, TPixelStorage::psKept};
    for (const TPixelStorage first : all)
        for (const TPixelStorage then : all) {
            SCOPED_TRACE(testing::Message() << "allocated under " << int(first) << ", freed under " << int(then));
            SetPixelStorage(first);
            TBitmap a(w, h);
            a.ScanLine(h - 1)[0] = 1;
            a.ScanLine(0)[3 * w - 1] = 2;
            SetPixelStorage(then);
            TBitmap copy(a);
            EXPECT_EQ(copy.ScanLine(h - 1)[0], 1);
            EXPECT_EQ(copy.ScanLine(0)[3 * w - 1], 2);
            EXPECT_EQ(copy.GetPixelColor(1, 1), clWhite);
            a = TBitmap();
            copy.SetSize(10, 10);
        }
    SetPixelStorage(TPixelStorage::psHeap);
    ReleaseKeptPixelStorage();
    EXPECT_EQ(KeptPixelStorage(), 0u);
}

TEST(Bitmap, KeptPixelStorageIsReusedByItsThreadAndEndsWithIt) {
    struct Restore {
        ~Restore() {
            SetPixelStorage(TPixelStorage::psHeap);
            SetKeptPixelStorageLimit(SIZE_MAX);
        }
    } restore;
    SetPixelStorage(TPixelStorage::psKept);
    const std::size_t mb = std::size_t(1) << 20;
    const std::size_t keptHere = KeptPixelStorage();
    std::thread([&] {
        // A freed block comes back for a request it fits, with what the
        // last user wrote (a bitmap's own fill makes it white again).
        void* first = AllocatePixelStorage(13 * mb);  // a 14 MB block
        static_cast<std::uint8_t*>(first)[5] = 42;
        FreePixelStorage(first, 13 * mb);
        EXPECT_GE(KeptPixelStorage(), 13 * mb);
        void* again = AllocatePixelStorage(9 * mb);
        EXPECT_EQ(again, first);
        EXPECT_EQ(static_cast<std::uint8_t*>(again)[5], 42);
        EXPECT_EQ(KeptPixelStorage(), 0u);
        // A block more than twice as large as the request stays kept.
        FreePixelStorage(again, 9 * mb);
        void* small = AllocatePixelStorage(4 * mb);  // a 6 MB block
        EXPECT_NE(small, first);
        EXPECT_GE(KeptPixelStorage(), 13 * mb);
        FreePixelStorage(small, 4 * mb);
        // A bitmap in a reused block is white all the same: it fills itself.
        {
            TBitmap b(2000, 1000);  // 6 MB, in the block the 4 MB request had
            b.ScanLine(0)[0] = 7;
        }
        TBitmap c(2000, 1000);
        EXPECT_EQ(c.GetPixelColor(0, 0), clWhite);
        EXPECT_EQ(c.GetPixelColor(1999, 999), clWhite);
        // No more than kKeptBlocks blocks, the largest: of blocks of 6 to 16
        // MB (4 to 15 MB and the header, in 2 MB steps) and the 14 MB one.
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < 12; ++i) blocks.push_back(AllocatePixelStorage((4 + i) * mb));
        for (std::size_t i = 0; i < blocks.size(); ++i) FreePixelStorage(blocks[i], (4 + i) * mb);
        static_assert(kKeptBlocks == 8);
        EXPECT_GE(KeptPixelStorage(), (16 + 16 + 14 + 14 + 12 + 12 + 10 + 10) * mb);
        EXPECT_LE(KeptPixelStorage(), 8 * 16 * mb);
        // Under a limit of bytes, the smallest go until the block fits; a
        // block larger than the limit is not kept at all.
        SetKeptPixelStorageLimit(40 * mb);
        void* big = AllocatePixelStorage(15 * mb);  // one of the 16 MB blocks
        FreePixelStorage(big, 15 * mb);
        EXPECT_LE(KeptPixelStorage(), 40 * mb);
        EXPECT_GE(KeptPixelStorage(), 32 * mb);  // the two 16 MB blocks at least
        void* huge = AllocatePixelStorage(50 * mb);
        FreePixelStorage(huge, 50 * mb);
        EXPECT_LE(KeptPixelStorage(), 40 * mb);
        SetKeptPixelStorageLimit(SIZE_MAX);
    }).join();
    // Another thread does not see the first one's blocks.
    EXPECT_EQ(KeptPixelStorage(), keptHere);
}

TEST(Bitmap, ConversionTo24BitKeepsColoursFromEveryFormat) {
    // Colours every format represents exactly (the 16-colour palette holds
    // them, and 5/6-bit channels expand 0 and 255 exactly).
    const TColor colours[] = {clBlack, clWhite, clRed, clLime, clBlue, clYellow};
    for (const auto& c : kFormats) {
        SCOPED_TRACE(c.bpp);
        TBitmap b;
        b.SetPixelFormat(c.pf);
        b.SetSize(6, 2);
        for (int x = 0; x < 6; ++x) {
            const TColor col = c.pf == TPixelFormat::pf1bit ? (x % 2 ? clWhite : clBlack) : colours[x];
            b.SetPixelColor(x, 1, col);
        }
        TBitmap t = To24Bit(b);
        ASSERT_EQ(t.PixelFormat(), TPixelFormat::pf24bit);
        for (int x = 0; x < 6; ++x) {
            const TColor col = c.pf == TPixelFormat::pf1bit ? (x % 2 ? clWhite : clBlack) : colours[x];
            EXPECT_EQ(t.GetPixelColor(x, 1), col) << x;
            EXPECT_EQ(t.GetPixelColor(x, 0), clWhite) << x;
        }
    }
}

TEST(Bitmap, EightBitRowsExpandToTheirColoursWithWhitePadding) {
    // Every width up to 9 (each remainder of the 4-byte row alignment) and
    // every index, with a colour table of 200 entries: each pixel takes its
    // entry, indices past the table black, and the padding after each row
    // the white of a new 24-bit bitmap, whatever the last pixel's colour.
    TPalette table(200);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 0};
    for (int w = 1; w <= 9; ++w) {
        SCOPED_TRACE(w);
        const int h = 256 / w + 1;
        TBitmap b(w, h, TPixelFormat::pf8bit);
        b.SetPalette(table);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b.ScanLine(y)[x] = std::uint8_t(255 - (y * w + x) % 256);
        b.SetPixelFormat(TPixelFormat::pf24bit);
        ASSERT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_TRUE(b.Palette().empty());
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < w; ++x) {
                const std::size_t i = std::size_t(255 - (y * w + x) % 256);
                const TPaletteEntry e = i < table.size() ? table[i] : TPaletteEntry{0, 0, 0, 0};
                ASSERT_EQ(row[3 * x], e.Blue) << x << "," << y;
                ASSERT_EQ(row[3 * x + 1], e.Green) << x << "," << y;
                ASSERT_EQ(row[3 * x + 2], e.Red) << x << "," << y;
            }
            for (std::size_t k = std::size_t(3 * w); k < b.RowBytes(); ++k) ASSERT_EQ(row[k], 0xFF) << k << "," << y;
        }
    }
}

TEST(Bitmap, PalettedPixelsMapToTheirTableAndNearestColour) {
    TBitmap b(4, 1, TPixelFormat::pf8bit);
    b.SetPalette({{10, 20, 30, 0}, {200, 100, 50, 0}, {255, 255, 255, 0}});
    b.ScanLine(0)[0] = 1;
    b.ScanLine(0)[1] = 0;
    b.ScanLine(0)[2] = 200;  // past the table: black rather than a read past its end
    EXPECT_EQ(b.GetPixelColor(0, 0), RGBColor(200, 100, 50));
    EXPECT_EQ(b.GetPixelColor(1, 0), RGBColor(10, 20, 30));
    EXPECT_EQ(b.GetPixelColor(2, 0), clBlack);
    b.SetPixelColor(3, 0, RGBColor(190, 110, 40));
    EXPECT_EQ(b.ScanLine(0)[3], 1);
}

TEST(Bitmap, SixteenBitLayouts) {
    TBitmap b15(1, 1, TPixelFormat::pf15bit), b16(1, 1, TPixelFormat::pf16bit);
    b15.SetPixelColor(0, 0, clRed);
    b16.SetPixelColor(0, 0, clLime);
    EXPECT_EQ(b15.ScanLine(0)[0] | (b15.ScanLine(0)[1] << 8), 0x7C00);
    EXPECT_EQ(b16.ScanLine(0)[0] | (b16.ScanLine(0)[1] << 8), 0x07E0);
}

TEST(Bitmap, OversizedPictureIsRefusedAndBitmapUnchanged) {
    TBitmap b(3, 2);
    EXPECT_THROW(b.SetSize(65535, 65535), EOutOfMemory);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(b.BitsSize(), b.RowBytes() * 2);
}

TEST(Canvas, StretchTakesOneSourcePixelPerTargetPixel) {
    // 4 x 1 source with distinct columns, halved and doubled.
    TBitmap src(4, 1);
    const TColor cols[] = {clRed, clLime, clBlue, clYellow};
    for (int x = 0; x < 4; ++x) src.SetPixelColor(x, 0, cols[x]);

    TBitmap half(2, 1);
    half.Canvas().StretchBitmap(TRect(0, 0, 2, 1), src);
    EXPECT_EQ(half.GetPixelColor(0, 0), clRed);
    EXPECT_EQ(half.GetPixelColor(1, 0), clBlue);

    TBitmap twice(8, 1);
    twice.Canvas().StretchBitmap(TRect(0, 0, 8, 1), src);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(twice.GetPixelColor(x, 0), cols[x / 2]) << x;

    // Clipped at the canvas edge, negative offsets included.
    TBitmap clip(3, 1);
    clip.Canvas().StretchBitmap(TRect(-2, 0, 2, 1), src);
    EXPECT_EQ(clip.GetPixelColor(0, 0), clBlue);
    EXPECT_EQ(clip.GetPixelColor(1, 0), clYellow);
    EXPECT_EQ(clip.GetPixelColor(2, 0), clWhite);
}

TEST(Canvas, TransparentColourKeepsTheDestination) {
    TBitmap src(2, 1);
    src.SetPixelColor(0, 0, clRed);
    src.SetPixelColor(1, 0, clLime);
    src.SetTransparentColor(clLime);
    src.SetTransparent(true);
    TBitmap dst(2, 1);
    dst.Canvas().Brush.Color = clBlue;
    dst.Canvas().FillRect(TRect(0, 0, 2, 1));
    dst.Canvas().Draw(0, 0, src);
    EXPECT_EQ(dst.GetPixelColor(0, 0), clRed);
    EXPECT_EQ(dst.GetPixelColor(1, 0), clBlue);
}

TEST(Canvas, FillAndFrameRectangles) {
    TBitmap b(5, 5, TPixelFormat::pf8bit);
    b.Canvas().Brush.Color = clBlack;
    b.Canvas().FrameRect(TRect(0, 0, 5, 5));
    EXPECT_EQ(b.GetPixelColor(0, 0), clBlack);
    EXPECT_EQ(b.GetPixelColor(4, 4), clBlack);
    EXPECT_EQ(b.GetPixelColor(2, 2), clWhite);
    b.Canvas().Brush.Color = clRed;
    b.Canvas().FillRect(TRect(1, 1, 4, 4));
    EXPECT_EQ(b.GetPixelColor(2, 2), clRed);
    EXPECT_EQ(b.GetPixelColor(4, 2), clBlack);
    // Rectangles beyond the bitmap are clipped, not written past the rows.
    b.Canvas().FillRect(TRect(-100, -100, 100, 100));
    EXPECT_EQ(b.GetPixelColor(0, 0), clRed);
}

TEST(Picture, NotifiesOnChangeAndCopiesGraphics) {
    TPicture p;
    int changes = 0;
    p.OnChange = [&](void*) { ++changes; };
    TBitmap b(2, 2);
    p.SetGraphic(&b);
    EXPECT_EQ(changes, 1);
    ASSERT_NE(p.Graphic(), nullptr);
    EXPECT_NE(p.Graphic(), &b);  // a copy
    // A change of the owned graphic reaches the picture's owner.
    static_cast<TBitmap*>(p.Graphic())->SetSize(3, 3);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(p.Width(), 3);
    p.SetGraphic(nullptr);
    EXPECT_TRUE(p.Empty());
    EXPECT_EQ(changes, 3);
}

// A 32-bit picture whose file declares alpha becomes 24 bits over white;
// one that declares none, or whose fourth byte is 0 everywhere, keeps its
// colours.
TEST(BitmapAlpha, DeclaredAlphaIsCompositedOverWhite) {
    const struct {
        TAlphaFormat format;
        std::uint8_t b, g, r, a;  // the first pixel; the second is opaque black
        TColor want;
    } cases[] = {
        {TAlphaFormat::afDefined, 0, 0, 255, 128, RGBColor(255, 127, 127)},
        {TAlphaFormat::afDefined, 0, 0, 255, 0, clWhite},
        {TAlphaFormat::afPremultiplied, 0, 0, 128, 128, RGBColor(255, 127, 127)},
        {TAlphaFormat::afIgnored, 0, 0, 255, 0, RGBColor(255, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        TBitmap b(2, 1, TPixelFormat::pf32bit);
        std::uint8_t* p = b.ScanLine(0);
        const std::uint8_t px[8] = {c.b, c.g, c.r, c.a, 0, 0, 0, 255};
        std::memcpy(p, px, 8);
        b.SetAlphaFormat(c.format);
        const TBitmap flat = To24Bit(b);
        EXPECT_EQ(flat.GetPixelColor(0, 0), c.want);
        EXPECT_EQ(flat.GetPixelColor(1, 0), clBlack);
        EXPECT_EQ(flat.AlphaFormat(), TAlphaFormat::afIgnored);
    }
    // Alpha 0 everywhere: many writers leave the byte so, meaning opaque.
    TBitmap zero(1, 1, TPixelFormat::pf32bit);
    const std::uint8_t px[4] = {10, 20, 30, 0};
    std::memcpy(zero.ScanLine(0), px, 4);
    zero.SetAlphaFormat(TAlphaFormat::afDefined);
    EXPECT_EQ(To24Bit(zero).GetPixelColor(0, 0), RGBColor(30, 20, 10));
}
