#include <gtest/gtest.h>

#include <vector>

#include "platform/Bitmap.h"
#include "platform/SafeMath.h"

using namespace vx;
using Bytes = std::vector<std::uint8_t>;

namespace {

void Put16(Bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// Builds a .bmp file: file header, info header (40 bytes, or 12 for the old
// core header), optional bit-field masks, colour table, then the given data.
struct BmpBuilder {
    int width = 1, height = 1, bpp = 24;
    std::uint32_t compression = 0;
    bool core = false;
    std::vector<TPaletteEntry> palette;
    std::vector<std::uint32_t> masks;
    // Each row in file order, unpadded; padding to 4 bytes is added (not for RLE).
    std::vector<Bytes> rows;
    Bytes rle;

    Bytes Build() const {
        Bytes info;
        if (core) {
            Put32(info, 12);
            Put16(info, unsigned(width));
            Put16(info, unsigned(height));
            Put16(info, 1);
            Put16(info, unsigned(bpp));
        } else {
            Put32(info, 40);
            Put32(info, std::uint32_t(width));
            Put32(info, std::uint32_t(height));
            Put16(info, 1);
            Put16(info, unsigned(bpp));
            Put32(info, compression);
            Put32(info, 0);
            Put32(info, 0);
            Put32(info, 0);
            Put32(info, std::uint32_t(palette.size()));
            Put32(info, 0);
        }
        for (auto m : masks) Put32(info, m);
        for (auto& e : palette) {
            info.push_back(e.Blue);
            info.push_back(e.Green);
            info.push_back(e.Red);
            if (!core) info.push_back(0);
        }
        Bytes data = rle;
        for (auto r : rows) {
            while (r.size() % 4) r.push_back(0);
            data.insert(data.end(), r.begin(), r.end());
        }
        Bytes file = {'B', 'M'};
        Put32(file, std::uint32_t(14 + info.size() + data.size()));
        Put32(file, 0);
        Put32(file, std::uint32_t(14 + info.size()));
        file.insert(file.end(), info.begin(), info.end());
        file.insert(file.end(), data.begin(), data.end());
        return file;
    }
};

TBitmap Load(const Bytes& bytes) {
    TMemoryStream s(bytes);
    TBitmap b;
    b.LoadFromStream(s);
    return b;
}

const TPaletteEntry kBlack{0, 0, 0, 0}, kRed{255, 0, 0, 0}, kGreen{0, 255, 0, 0}, kBlue{0, 0, 255, 0};

struct Case {
    const char* name;
    BmpBuilder bmp;
    TPixelFormat format;
    // Expected colours, top row first.
    std::vector<std::vector<TColor>> pixels;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    {
        BmpBuilder b;
        b.width = 3; b.height = 2; b.bpp = 1;
        b.palette = {kBlack, kRed};
        b.rows = {{0b10100000}, {0b01000000}};  // bottom row first
        cases.push_back({"1 bit", b, TPixelFormat::pf1bit, {{clBlack, clRed, clBlack}, {clRed, clBlack, clRed}}});
    }
    {
        BmpBuilder b;
        b.width = 3; b.height = 1; b.bpp = 4;
        b.palette = {kBlack, kRed, kGreen, kBlue};
        b.rows = {{0x12, 0x30}};
        cases.push_back({"4 bit", b, TPixelFormat::pf4bit, {{clRed, clLime, clBlue}}});
    }
    {
        BmpBuilder b;
        b.width = 2; b.height = 1; b.bpp = 8; b.core = true;
        b.palette = {kBlack, kRed, kGreen};
        b.rows = {{2, 1}};
        cases.push_back({"8 bit core header", b, TPixelFormat::pf8bit, {{clLime, clRed}}});
    }
    {
        BmpBuilder b;
        b.width = 2; b.height = -2; b.bpp = 24;  // top-down
        b.rows = {{0, 0, 255, 0, 255, 0}, {255, 0, 0, 0, 0, 0}};
        cases.push_back({"24 bit top-down", b, TPixelFormat::pf24bit, {{clRed, clLime}, {clBlue, clBlack}}});
    }
    {
        BmpBuilder b;
        b.width = 2; b.height = 1; b.bpp = 16;  // 5-5-5 without bit fields
        b.rows = {{0x00, 0x7C, 0x1F, 0x00}};
        cases.push_back({"16 bit 555", b, TPixelFormat::pf15bit, {{clRed, clBlue}}});
    }
    {
        BmpBuilder b;
        b.width = 2; b.height = 1; b.bpp = 16; b.compression = 3;
        b.masks = {0xF800, 0x07E0, 0x001F};
        b.rows = {{0xE0, 0x07, 0x00, 0xF8}};
        cases.push_back({"16 bit 565 bit fields", b, TPixelFormat::pf16bit, {{clLime, clRed}}});
    }
    {
        BmpBuilder b;
        b.width = 1; b.height = 1; b.bpp = 16; b.compression = 3;
        b.masks = {0x0F00, 0x00F0, 0x000F};  // 4-4-4: converted to true colour
        b.rows = {{0xF0, 0x0F}};
        cases.push_back({"16 bit 444 bit fields", b, TPixelFormat::pf32bit, {{RGBColor(255, 255, 0)}}});
    }
    {
        BmpBuilder b;
        b.width = 1; b.height = 1; b.bpp = 32;
        b.rows = {{10, 20, 30, 0}};
        cases.push_back({"32 bit", b, TPixelFormat::pf32bit, {{RGBColor(30, 20, 10)}}});
    }
    {
        BmpBuilder b;
        b.width = 1; b.height = 1; b.bpp = 32; b.compression = 3;
        b.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};  // red in the low byte
        b.rows = {{10, 20, 30, 0}};
        cases.push_back({"32 bit swapped bit fields", b, TPixelFormat::pf32bit, {{RGBColor(10, 20, 30)}}});
    }
    {
        BmpBuilder b;
        b.width = 4; b.height = 2; b.bpp = 8; b.compression = 1;
        b.palette = {kBlack, kRed, kGreen, kBlue};
        // Bottom row: run of 3 red, run of 1 green, end of line; top row:
        // delta 2 right, run of 2 blue; end of bitmap.
        b.rle = {3, 1, 1, 2, 0, 0, 0, 2, 2, 0, 2, 3, 0, 1};
        cases.push_back({"RLE8", b, TPixelFormat::pf8bit,
                         {{clBlack, clBlack, clBlue, clBlue}, {clRed, clRed, clRed, clLime}}});
    }
    {
        BmpBuilder b;
        b.width = 5; b.height = 1; b.bpp = 4; b.compression = 2;
        b.palette = {kBlack, kRed, kGreen, kBlue};
        // Run 1 2 1, then an absolute run 3 0 0 whose last pixel falls off the row.
        b.rle = {3, 0x12, 0, 3, 0x30, 0x00, 0, 1};
        cases.push_back({"RLE4", b, TPixelFormat::pf4bit, {{clRed, clLime, clRed, clBlue, clBlack}}});
    }
    return cases;
}

}  // namespace

TEST(BmpCodec, ReadsEveryLayout) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        TBitmap b;
        ASSERT_NO_THROW(b = Load(c.bmp.Build()));
        EXPECT_EQ(b.PixelFormat(), c.format);
        ASSERT_EQ(b.Height(), int(c.pixels.size()));
        ASSERT_EQ(b.Width(), int(c.pixels[0].size()));
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                EXPECT_EQ(b.GetPixelColor(x, y), c.pixels[std::size_t(y)][std::size_t(x)]) << x << "," << y;
    }
}

TEST(BmpCodec, WritesAndReadsBack) {
    for (TPixelFormat pf : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf16bit,
                            TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        SCOPED_TRACE(int(pf));
        TBitmap b(7, 3, pf);
        b.SetPixelColor(0, 0, clBlack);
        b.SetPixelColor(6, 2, clBlack);
        b.SetPixelColor(3, 1, pf == TPixelFormat::pf1bit ? clBlack : clRed);
        TMemoryStream out;
        b.SaveToStream(out);
        TBitmap r = Load(out.Data());
        EXPECT_EQ(r.PixelFormat(), pf);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(r.GetPixelColor(x, y), b.GetPixelColor(x, y));
    }
}

TEST(BmpCodec, DamagedFilesRaiseInvalidGraphic) {
    BmpBuilder good;
    good.width = 4; good.height = 4; good.bpp = 24;
    good.rows.assign(4, Bytes(12, 0x55));
    const Bytes file = good.Build();
    // Every cut of the file short of its end.
    for (std::size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_THROW(Load(Bytes(file.begin(), file.begin() + std::ptrdiff_t(n))), EInvalidGraphic);
    }

    struct Hostile {
        const char* name;
        BmpBuilder bmp;
    };
    std::vector<Hostile> hostile;
    {
        BmpBuilder b;  // huge declared size over a few bytes
        b.width = 60000; b.height = 60000; b.bpp = 24;
        b.rows = {{1, 2, 3}};
        hostile.push_back({"huge", b});
    }
    {
        BmpBuilder b;
        b.bpp = 7;
        b.rows = {{0}};
        hostile.push_back({"bad depth", b});
    }
    {
        BmpBuilder b;
        b.width = 0;
        hostile.push_back({"zero width", b});
    }
    {
        BmpBuilder b;  // RLE8 on a top-down bitmap is not allowed
        b.height = -1; b.bpp = 8; b.compression = 1; b.palette = {kBlack};
        b.rle = {0, 1};
        hostile.push_back({"top-down RLE", b});
    }
    {
        BmpBuilder b;  // absolute run declared longer than the data
        b.width = 2; b.bpp = 8; b.compression = 1; b.palette = {kBlack};
        b.rle = {0, 200, 1, 2};
        hostile.push_back({"short absolute run", b});
    }
    for (const auto& h : hostile) {
        SCOPED_TRACE(h.name);
        EXPECT_THROW(Load(h.bmp.Build()), EInvalidGraphic);
    }
}

TEST(BmpCodec, RunsAndDeltasPastTheEdgesAreClipped) {
    BmpBuilder b;
    b.width = 3; b.height = 2; b.bpp = 8; b.compression = 1;
    b.palette = {kBlack, kRed};
    // A run of 255 pixels on a 3-pixel row, a delta far past the bottom-right,
    // then more data that must not be written anywhere.
    b.rle = {255, 1, 0, 2, 250, 250, 5, 1, 0, 1};
    TBitmap r = Load(b.Build());
    EXPECT_EQ(r.GetPixelColor(0, 1), clRed);
    EXPECT_EQ(r.GetPixelColor(2, 1), clRed);
    EXPECT_EQ(r.GetPixelColor(0, 0), clBlack);
}

TEST(BmpCodec, ClipboardDibRoundTrip) {
    TBitmap b(3, 2, TPixelFormat::pf24bit);
    b.SetPixelColor(1, 1, clBlue);
    std::uint16_t format = 0;
    TClipboardData data;
    TPalette pal;
    b.SaveToClipboardFormat(format, data, pal);
    EXPECT_EQ(format, CF_BITMAP);
    TBitmap r;
    r.LoadFromClipboardFormat(format, data, pal);
    EXPECT_EQ(r.Width(), 3);
    EXPECT_EQ(r.GetPixelColor(1, 1), clBlue);
    EXPECT_THROW(r.LoadFromClipboardFormat(99, data, pal), EInvalidGraphic);
}
