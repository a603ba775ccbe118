#include "formats/pcx/PcxCodec.h"

#include <gtest/gtest.h>

#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "formats/PictureFixtures.h"
#include "formats/Registry.h"
#include "platform/Jpeg.h"

using namespace vx;
using vxtest::Bytes;

namespace {

// A PCX file image: header fields, run-length data and optional trailer.
struct PcxBuilder {
    // The zeros put the window's origin, at offsets 4 and 6, at 0, 0. The bytes-per-line field at
    // 66 also stays zero, and these files load all the same.
    Bytes Header = Bytes(128, 0);
    Bytes Data;
    Bytes Trailer;

    // The window's corners are inclusive, so the size goes in less one: a width of 4095 is stored
    // as 4094. Byte 2 set to 1 marks run-length data.
    PcxBuilder(int bitsPerPixel, int planes, int width, int height, int version = 5) {
        Header[0] = 10;
        Header[1] = std::uint8_t(version);
        Header[2] = 1;
        Header[3] = std::uint8_t(bitsPerPixel);
        Set16(8, unsigned(width - 1));
        Set16(10, unsigned(height - 1));
        Header[65] = std::uint8_t(planes);
    }
    // Low byte first: 4094 is stored as FE 0F.
    void Set16(std::size_t at, unsigned v) {
        Header[at] = std::uint8_t(v);
        Header[at + 1] = std::uint8_t(v >> 8);
    }
    PcxBuilder& WithData(Bytes d) {
        Data = std::move(d);
        return *this;
    }
    // The 769-byte trailer: marker 12, entry i = (i, 255 - i, i / 2).
    PcxBuilder& WithTrailer() {
        // One marker byte and 256 entries of three bytes make the 769. Index 107, for instance,
        // has the colour (107, 148, 53), which tests below rely on.
        Trailer = {12};
        for (int i = 0; i < 256; ++i) {
            Trailer.push_back(std::uint8_t(i));
            Trailer.push_back(std::uint8_t(255 - i));
            Trailer.push_back(std::uint8_t(i / 2));
        }
        return *this;
    }
    // The trailer has to come last, since its marker is expected 769 bytes before the end of the
    // file.
    Bytes Build() const { return vxtest::Concat({Header, Data, Trailer}); }
};

void Load(TPCXImage& p, const Bytes& bytes) {
    TMemoryStream s(bytes.data(), bytes.size());
    p.LoadFromStream(s);
}

using vxtest::GeneralErrorOf;

TEST(TPCXImage, RefusesBadHeadersWithTheirMessages) {
    struct Case {
        const char* Name;
        std::function<void(PcxBuilder&)> Edit;
        const char* Message;
    };
    // The window edits work on inclusive corners: from 20 to 10 the width is 10 - 20 + 1 = -9, and
    // a right edge of 4095 gives 4096 columns. In the last case 8 bits times 32 planes is 256,
    // which would become 0 if the product were kept in one byte.
    const Case cases[] = {
        {"manufacturer", [](PcxBuilder& b) { b.Header[0] = 9; }, "Illegal identification byte in PCX file header"},
        {"screen-capture manufacturer", [](PcxBuilder& b) { b.Header[0] = 205; },
         "Illegal identification byte in PCX file header"},
        {"negative width", [](PcxBuilder& b) { b.Set16(4, 20), b.Set16(8, 10); }, "Illegal width entry in PCX file header"},
        {"negative height", [](PcxBuilder& b) { b.Set16(6, 20), b.Set16(10, 5); },
         "Illegal height entry in PCX file header"},
        {"width 4096", [](PcxBuilder& b) { b.Set16(8, 4095); }, "Width of PCX image is too large to handle"},
        {"16 colours in 4 planes", [](PcxBuilder& b) { b.Header[3] = 1, b.Header[65] = 4; }, "Unsupported PCX format"},
        {"4 bits per pixel", [](PcxBuilder& b) { b.Header[3] = 4, b.Header[65] = 1; }, "Unsupported PCX format"},
        {"bits wrap in 8 bits", [](PcxBuilder& b) { b.Header[3] = 8, b.Header[65] = 32; }, "Unsupported PCX format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A valid 4 x 2 picture with its palette, so the edit is the only reason for a refusal.
        PcxBuilder b(8, 1, 4, 2);
        b.WithTrailer();
        c.Edit(b);
        TPCXImage p;
        EXPECT_EQ(GeneralErrorOf([&] { Load(p, b.Build()); }), c.Message);
    }
}

TEST(TPCXImage, HeaderCheckGivesTheLayout) {
    struct Case {
        const char* Name;
        int BitsPerPixel, Planes, XMin, XMax, YMin, YMax;
        std::int32_t Width, Height;
        TPixelFormat Format;
        int BitmapWidth;
        std::size_t PlaneRowBytes;
        int PlanesPerRow;
        bool Trailer;
    };
    // Sizes come from inclusive corners: 10 to 12 is three columns. One-bit rows are rounded up to
    // 16 pixels, so 10 pixels take 2 bytes while Width stays 10. With three planes a row holds
    // three separate runs of PlaneRowBytes. A window from 5 to 4 has size 0 and passes, as only a
    // negative size is refused.
    const Case cases[] = {
        {"8 bits", 8, 1, 0, 99, 0, 49, 100, 50, TPixelFormat::pf8bit, 100, 100, 1, true},
        {"24 bits in three planes", 8, 3, 10, 12, 5, 5, 3, 1, TPixelFormat::pf24bit, 3, 3, 3, false},
        {"1 bit, 10 pixels widened to 16", 1, 1, 0, 9, 0, 1, 10, 2, TPixelFormat::pf1bit, 16, 2, 1, true},
        {"1 bit, 16 pixels", 1, 1, 0, 15, 0, 0, 16, 1, TPixelFormat::pf1bit, 16, 2, 1, true},
        {"width 4095", 8, 1, 0, 4094, 0, 0, 4095, 1, TPixelFormat::pf8bit, 4095, 4095, 1, true},
        {"empty window", 8, 1, 5, 4, 5, 4, 0, 0, TPixelFormat::pf8bit, 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The check works on the header structure alone, without a stream or any pixel data.
        TPcxHeader h;
        h.Manufacturer = 10;
        h.BitsPerPixel = std::uint8_t(c.BitsPerPixel);
        h.Planes = std::uint8_t(c.Planes);
        h.XMin = std::uint16_t(c.XMin);
        h.XMax = std::uint16_t(c.XMax);
        h.YMin = std::uint16_t(c.YMin);
        h.YMax = std::uint16_t(c.YMax);
        const TPcxLayout l = CheckPcxHeader(h);
        EXPECT_EQ(l.Width, c.Width);
        EXPECT_EQ(l.Height, c.Height);
        EXPECT_EQ(l.Format, c.Format);
        EXPECT_EQ(l.BitmapWidth, c.BitmapWidth);
        EXPECT_EQ(l.PlaneRowBytes, c.PlaneRowBytes);
        EXPECT_EQ(l.PlanesPerRow, c.PlanesPerRow);
        EXPECT_EQ(l.Trailer, c.Trailer);
    }
    // The checks in their order: the first that fails names the message.
    struct Refusal {
        const char* Name;
        void (*Edit)(TPcxHeader&);
        const char* Message;
    };
    // The order is manufacturer, negative width, negative height, width limit, format. Each case
    // but the last breaks two rules, neighbours in that order, and expects the message of the
    // earlier one.
    const Refusal refusals[] = {
        {"manufacturer and width both wrong", [](TPcxHeader& h) { h.Manufacturer = 205, h.XMin = 9, h.XMax = 1; },
         "Illegal identification byte in PCX file header"},
        {"width and height both negative", [](TPcxHeader& h) { h.XMin = 9, h.XMax = 1, h.YMin = 9, h.YMax = 1; },
         "Illegal width entry in PCX file header"},
        {"negative height, too wide", [](TPcxHeader& h) { h.XMax = 5000, h.YMin = 9, h.YMax = 1; },
         "Illegal height entry in PCX file header"},
        {"too wide, 4 planes", [](TPcxHeader& h) { h.XMax = 4095, h.Planes = 4; },
         "Width of PCX image is too large to handle"},
        {"4 bits", [](TPcxHeader& h) { h.BitsPerPixel = 4; }, "Unsupported PCX format"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.Name);
        TPcxHeader h;
        // These values describe a valid 4 x 4 picture of 8 bits, since the two minimum corners are
        // left at their defaults.
        h.Manufacturer = 10;
        h.BitsPerPixel = 8;
        h.Planes = 1;
        h.XMax = 3;
        h.YMax = 3;
        r.Edit(h);
        EXPECT_EQ(GeneralErrorOf([&] { CheckPcxHeader(h); }), r.Message);
    }
}

// The header alone gives the size and bits the load reports.
TEST(TPCXImage, HeaderOnlyInformationMatchesTheLoad) {
    for (const char* f : {"pcx/rgb24.pcx", "pcx/pal8.pcx", "pcx/mono1_notrailer.pcx"}) {
        SCOPED_TRACE(f);
        TPCXImage p;
        p.LoadFromFile(vxtest::DataPath(f));
        TFileStream file(vxtest::DataPath(f), fmOpenRead);
        TPictureInfo info;
        // A fresh object and a stream of its own, so the probe cannot borrow anything from the
        // load above.
        ASSERT_TRUE(TPCXImage().ReadInfo(file, info));
        EXPECT_EQ(info.Width, p.Width());
        EXPECT_EQ(info.Height, p.Height());
        EXPECT_EQ(info.BitsPerPixel, int(p.File().Bits));
    }
}

TEST(TPCXImage, WidthLimitIs4095) {
    PcxBuilder b(8, 1, 4095, 1);
    // Two bytes are enough for 4095 pixels because data that ends early leaves zeros. The table of
    // bad headers refuses the next width, 4096.
    b.WithData({0xFF, 1}).WithTrailer();  // a run of 63, the rest zero
    TPCXImage p;
    Load(p, b.Build());
    EXPECT_EQ(p.Width(), 4095);
    EXPECT_EQ(p.Bitmap().Width(), 4095);
}

TEST(TPCXImage, ReadsEightBitsWithTheTrailerPalette) {
    // The trailer palette must be used whatever version the header gives.
    for (int version : {0, 2, 3, 4, 5}) {
        SCOPED_TRACE(version);
        PcxBuilder b(8, 1, 100, 50, version);
        Bytes data;
        for (int y = 0; y < 50; ++y) {
            // A run holds at most 63 pixels, so a row of 100 needs two. The left half has index y
            // and the right half y + 100, which tells both rows and halves apart.
            data.push_back(0xC0 + 50);  // 50 pixels of index y
            data.push_back(std::uint8_t(y));
            data.push_back(0xC0 + 50);
            data.push_back(std::uint8_t(y + 100));
        }
        b.WithData(data).WithTrailer();
        TPCXImage p;
        EXPECT_EQ(p.Width(), 0);
        Load(p, b.Build());
        EXPECT_EQ(p.Width(), 100);
        EXPECT_EQ(p.Height(), 50);
        EXPECT_EQ(p.PixelFormat(), TPixelFormat::pf8bit);
        ASSERT_EQ(p.Bitmap().PixelFormat(), TPixelFormat::pf8bit);
        ASSERT_EQ(p.Bitmap().Palette().size(), 256u);
        EXPECT_EQ(p.Palette(), p.Bitmap().Palette());
        EXPECT_EQ(p.Bitmap().ScanLine(7)[10], 7);
        // Pixel 60 lies in the second run of row 7, so its index is 7 + 100, and its colour is
        // trailer entry 107.
        EXPECT_EQ(p.Bitmap().ScanLine(7)[60], 107);
        EXPECT_EQ(p.Bitmap().GetPixelColor(60, 7), RGBColor(107, 148, 53));
    }
}

TEST(TPCXImage, RunLengthRules) {
    struct Case {
        const char* Name;
        int Width;
        int Height;
        Bytes Data;
        std::vector<Bytes> Rows;
    };
    // A byte above 192 is a run of its value less 192, and 192 itself stands for a pixel. 0xCA
    // asks for ten pixels at column 2 of a row of six: four are written, six are dropped, and the
    // next row starts with the following byte. A run byte at the very end of the data writes
    // nothing.
    const Case cases[] = {
        {"192 is a literal", 2, 1, {192, 5}, {{192, 5}}},
        {"197 is a run of five", 5, 1, {197, 7}, {{7, 7, 7, 7, 7}}},
        {"a run is cut at the row end and does not carry over", 6, 2, {1, 2, 0xCA, 9, 3, 4, 5, 6, 7, 8},
         {{1, 2, 9, 9, 9, 9}, {3, 4, 5, 6, 7, 8}}},
        {"data that ends early leaves zeros", 3, 2, {1, 0xC2, 4}, {{1, 4, 4}, {0, 0, 0}}},
        {"run byte without its value", 3, 1, {1, 0xC2}, {{1, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PcxBuilder b(8, 1, c.Width, c.Height);
        b.WithData(c.Data).WithTrailer();
        TPCXImage p;
        Load(p, b.Build());
        for (int y = 0; y < c.Height; ++y) {
            const std::uint8_t* row = p.Bitmap().ScanLine(y);
            // Only the picture's own columns are compared, as a bitmap row may carry padding after
            // them.
            EXPECT_EQ(Bytes(row, row + c.Width), c.Rows[std::size_t(y)]) << "row " << y;
        }
    }
}

// Rows long enough for the decoder's word stores: runs of every length up to
// 63, the literal 192, and a run cut by the row end whose rest is dropped.
TEST(TPCXImage, LongRowsFollowTheRunLengthRules) {
    const int width = 300, height = 3;
    Bytes data, expected;
    for (int y = 0; y < height; ++y) {
        Bytes row;
        // One turn adds at most 63 pixels of run and one literal, so stopping when 64 or fewer
        // remain keeps the row within its width.
        for (int i = 0; row.size() + 64 < std::size_t(width); ++i) {
            // Gives lengths from 1 to 63: in row 0, i = 5 makes 65 % 63 + 1 = 3.
            const std::size_t count = 1 + std::size_t(i * 13 + y) % 63;
            data.push_back(std::uint8_t(192 + count));
            data.push_back(std::uint8_t(i + y));
            row.insert(row.end(), count, std::uint8_t(i + y));
            // Directly after a run, 192 must be stored as a pixel and not start another run.
            data.push_back(192);
            row.push_back(192);
        }
        // A run of 63 that the row end cuts.
        ASSERT_LT(std::size_t(width) - row.size(), 63u);
        // 255 is a run of 63. Fewer than 63 columns are left, so part of it falls past the row end
        // and must not show up in the next row.
        data.push_back(255);
        data.push_back(0xAB);
        row.insert(row.end(), std::size_t(width) - row.size(), 0xAB);
        expected.insert(expected.end(), row.begin(), row.end());
    }
    PcxBuilder b(8, 1, width, height);
    b.WithData(data).WithTrailer();
    TPCXImage p;
    Load(p, b.Build());
    Bytes got;
    for (int y = 0; y < height; ++y) got.insert(got.end(), p.Bitmap().ScanLine(y), p.Bitmap().ScanLine(y) + width);
    EXPECT_EQ(got, expected);
}

TEST(TPCXImage, OneBitPictureIsWidenedToWholeBytes) {
    PcxBuilder b(1, 1, 10, 2);
    // The first three bytes are literals, two for row 0 and one for row 1. The final 0xFF starts a
    // run that has no value, so the second byte of row 1 is not checked.
    b.WithData({0xA5, 0xC0, 0x0F, 0xFF}).WithTrailer();
    TPCXImage p;
    Load(p, b.Build());
    EXPECT_EQ(p.Width(), 10);
    EXPECT_EQ(p.Bitmap().Width(), 16);
    EXPECT_EQ(p.Bitmap().PixelFormat(), TPixelFormat::pf1bit);
    EXPECT_EQ(p.Bitmap().ScanLine(0)[0], 0xA5);
    EXPECT_EQ(p.Bitmap().ScanLine(0)[1], 0xC0);
    EXPECT_EQ(p.Bitmap().ScanLine(1)[0], 0x0F);
    // The first two trailer entries are the palette.
    EXPECT_EQ(p.Bitmap().Palette(), (TPalette{{0, 255, 0, 0}, {1, 254, 0, 0}}));
}

TEST(TPCXImage, ShortStreams) {
    // Shorter than the header: the stream's read error.
    TPCXImage p;
    // 60 bytes cannot fill the 128-byte header. The same object is used again below, so a failed
    // read must not prevent a later one.
    EXPECT_THROW(Load(p, Bytes(60, 10)), EReadError);
    EXPECT_THROW(Load(p, Bytes()), EReadError);
    // A 1-bit file without trailer and shorter than one: all data, black on white.
    PcxBuilder b(1, 1, 8, 2);
    // 0x70 is 01110000 in binary: the first pixel is 0, black, and the second is 1, white. The
    // whole file is 130 bytes, too short to look for a marker 769 bytes from its end.
    b.WithData({0x70, 0x0F});
    Load(p, b.Build());
    EXPECT_FALSE(p.File().PalettePresent);
    EXPECT_EQ(p.Bitmap().ScanLine(1)[0], 0x0F);
    EXPECT_EQ(p.Bitmap().GetPixelColor(0, 0), clBlack);
    EXPECT_EQ(p.Bitmap().GetPixelColor(1, 0), clWhite);
}

TEST(TPCXImage, AFailedReadLeavesTheBitmapAsItWas) {
    PcxBuilder good(8, 1, 3, 1);
    good.WithData({1, 2, 3}).WithTrailer();
    TPCXImage p;
    Load(p, good.Build());
    PcxBuilder bad(8, 1, 3, 1);
    // The bad header has the same size as the good one, so the kept picture is told by its pixel
    // value and not only by its width.
    bad.Header[0] = 0;
    EXPECT_THROW(Load(p, bad.Build()), Exception);
    EXPECT_EQ(p.Bitmap().Width(), 3);
    EXPECT_EQ(p.Bitmap().ScanLine(0)[2], 3);
    EXPECT_EQ(p.Width(), 3);
}

TEST(TPCXImage, ReadsFilesWrittenByImageMagickAndNetpbm) {
    struct Case {
        const char* File;
        const char* Reference;
        TPixelFormat Format;
    };
    // The files are lossless, so no pixel may differ from the reference.
    const Case cases[] = {
        {"pcx/rgb24.pcx", "pcx/reference.ppm", TPixelFormat::pf24bit},
        {"pcx/pal8.pcx", "pcx/pal8_reference.ppm", TPixelFormat::pf8bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TPCXImage p;
        p.LoadFromFile(vxtest::DataPath(c.File));
        EXPECT_EQ(p.PixelFormat(), c.Format);
        EXPECT_EQ(vxtest::CountDifferences(p.Bitmap(), vxtest::ReadNetpbm(vxtest::DataPath(c.Reference))), 0);
    }
    // The four-plane layout is refused in a real file as well, not only in a header edited by
    // hand.
    TPCXImage p;
    EXPECT_EQ(GeneralErrorOf([&] { p.LoadFromFile(vxtest::DataPath("pcx/planes4.pcx")); }), "Unsupported PCX format");
}

// --- Writing -----------------------------------------------------------------

Bytes Save(TPCXImage& p) {
    TMemoryStream s;
    p.SaveToStream(s);
    return s.Data();
}

TEST(TPCXImage, WritesTwentyFourBitsAsThreePlanes) {
    TBitmap b(3, 1, TPixelFormat::pf24bit);
    for (int x = 0; x < 3; ++x) b.SetPixelColor(x, 0, RGBColor(200, 10, 10));
    TPCXImage p;
    p.Assign(&b);
    const Bytes out = Save(p);
    // A header and three runs of two bytes, with no palette trailer for 24 bits.
    ASSERT_EQ(out.size(), 128u + 6u);
    // The 2 is the right edge, one less than the width, and the two 72s are the resolution.
    const Bytes expectedHeaderStart = {10, 5, 1, 8, 0, 0, 0, 0, 2, 0, 0, 0, 72, 0, 72, 0};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), expectedHeaderStart);
    EXPECT_EQ(out[65], 3);
    EXPECT_EQ(out[66], 3);
    EXPECT_EQ(out[68], 1);
    // Planes go out in the order red, green, blue, and 195 is a run of three. Green and blue are
    // both 10 but stay two runs, because a run does not cross from one plane to the next.
    EXPECT_EQ(Bytes(out.begin() + 128, out.end()), (Bytes{195, 200, 195, 10, 195, 10}));
    EXPECT_EQ(p.Width(), 3);
}

TEST(TPCXImage, RowEncoding) {
    struct Case {
        const char* Name;
        Bytes Row;
        Bytes Encoded;
    };
    Bytes sixtyFour(64, 7), sixtyFourHigh(64, 200), sixtyThreeThenOther(63, 9);
    sixtyThreeThenOther.push_back(3);
    // A run stops at 63, so 64 bytes of 7 become 255, 7 and a single 7. A lone byte from 192 up
    // could be taken for a run byte, so it is written as a run of one: 200 becomes 193, 200.
    // Smaller lone bytes go out as they are.
    const Case cases[] = {
        {"64 equal bytes", sixtyFour, {255, 7, 7}},
        {"64 equal high bytes", sixtyFourHigh, {255, 200, 193, 200}},
        {"63 equal then another", sixtyThreeThenOther, {255, 9, 3}},
        {"single high byte", {192}, {193, 192}},
        {"single byte", {5}, {5}},
        {"pairs", {1, 1, 2, 3, 3}, {194, 1, 2, 194, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes out;
        EncodePcxRow(c.Row, out);
        EXPECT_EQ(out, c.Encoded);
    }
}

TEST(TPCXImage, RoundTripsEachPixelFormat) {
    struct Case {
        const char* Name;
        TPixelFormat Format;
        int Width;
        std::uint8_t Bits;
        std::uint16_t BytesPerLine;
        bool Trailer;
    };
    // Bits is the total over the planes, while BytesPerLine counts one plane: 75 pixels at 24 bits
    // give 75, not 225. Thirteen one-bit pixels need 2 bytes. Formats without a layout of their
    // own are widened to 24 bits and so have no trailer.
    const Case cases[] = {
        {"1 bit", TPixelFormat::pf1bit, 13, 1, 2, true},
        {"8 bits", TPixelFormat::pf8bit, 75, 8, 75, true},
        {"24 bits", TPixelFormat::pf24bit, 75, 24, 75, false},
        {"15 bits go out as 24", TPixelFormat::pf15bit, 9, 24, 9, false},
        {"4 bits go out as 24", TPixelFormat::pf4bit, 9, 24, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap src = vxtest::PatternBitmap(c.Width, 7);
        // Converted before the assignment, so the colours already lost by the conversion are not
        // counted against the round trip.
        src.SetPixelFormat(c.Format);
        TPCXImage p;
        p.Assign(&src);
        const Bytes out = Save(p);
        // Bits per pixel per plane times planes: 8 x 3 = 24.
        EXPECT_EQ(out[65] * out[3], c.Bits);
        EXPECT_EQ(out[66] | (out[67] << 8), c.BytesPerLine);
        if (c.Trailer) {
            EXPECT_EQ(out[out.size() - 769], 12);
        }
        TPCXImage back;
        Load(back, out);
        // Only the source's columns are compared; the one-bit picture comes back widened from 13
        // to 16.
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < c.Width; ++x)
                ASSERT_EQ(back.Bitmap().GetPixelColor(x, y), src.GetPixelColor(x, y)) << x << "," << y;
        EXPECT_TRUE(p.File().Data.empty());  // released after writing
    }
}

TEST(TPCXImage, SavingAnEmptyBitmapFails) {
    vxtest::TempDir dir;
    TPCXImage p;
    TMemoryStream s;
    EXPECT_EQ(GeneralErrorOf([&] { p.SaveToStream(s); }), "The bitmap is empty");
    EXPECT_EQ(GeneralErrorOf([&] { p.SaveToFile(dir.File("x.pcx")); }), "The bitmap is empty");
    // The failed save must leave no file behind, not even an empty one.
    EXPECT_FALSE(vxtest::FileExists(dir.File("x.pcx")));
}

// --- Assign and clipboard ---------------------------------------------------

TEST(TPCXImage, AssignTo) {
    PcxBuilder b(8, 1, 2, 1);
    b.WithData({3, 4}).WithTrailer();
    TPCXImage p;
    Load(p, b.Build());

    TBitmap bmp;
    bmp.Assign(&p);
    EXPECT_EQ(bmp.Width(), 2);
    EXPECT_EQ(bmp.Palette(), p.Palette());
    // Index 4 of the trailer is (4, 255 - 4, 4 / 2).
    EXPECT_EQ(bmp.GetPixelColor(1, 0), RGBColor(4, 251, 2));

    TJPEGImage jpeg;
    // The JPEG object hands the request back to the PCX object's AssignTo, which takes no graphic
    // other than a TBitmap.
    EXPECT_EQ(GeneralErrorOf([&] { jpeg.Assign(&p); }), "Can only AssignTo a TBitmap");

    // Two kinds of target: a container that already has a 9 x 9 bitmap, whose size must be
    // replaced, and an empty one, which must be given a graphic.
    TPicture holding;
    holding.Bitmap().SetSize(9, 9);
    p.AssignTo(holding);
    EXPECT_EQ(holding.Width(), 2);
    TPicture empty;
    p.AssignTo(empty);
    ASSERT_NE(empty.Graphic(), nullptr);
    EXPECT_EQ(empty.Width(), 2);

    // A picture container as source is drawn onto the bitmap.
    TPCXImage fromPicture;
    fromPicture.Assign(holding);
    EXPECT_EQ(fromPicture.Bitmap().Width(), 2);
    EXPECT_EQ(fromPicture.Bitmap().GetPixelColor(1, 0), RGBColor(4, 251, 2));

    // Any other source is ignored.
    TPCXImage q;
    // No exception and no picture: an unsuitable source leaves the object empty.
    q.Assign(&jpeg);
    EXPECT_TRUE(q.Empty());
    // A copy keeps the picture.
    auto clone = p.Clone();
    EXPECT_EQ(clone->Width(), 2);
    EXPECT_FALSE(clone->Empty());
}

TEST(TPCXImage, Clipboard) {
    TBitmap src = vxtest::PatternBitmap(5, 3);
    TPCXImage p;
    p.Assign(&src);

    std::vector<std::pair<std::uint16_t, TClipboardData>> offered;
    // The hook is static and this function refers to a local vector, so it must not stay in place
    // after the test.
    TPCXImage::ClipboardWriter() = [&](std::uint16_t f, const TClipboardData& d) {
        offered.emplace_back(f, d);
        return true;
    };
    std::uint16_t format = 0;
    TClipboardData data;
    TPalette palette;
    // One call offers two formats: the bitmap comes back through the arguments, and the PCX form
    // goes to the writer, once.
    p.SaveToClipboardFormat(format, data, palette);
    EXPECT_EQ(format, CF_BITMAP);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].first, TPCXImage::ClipboardFormat());
    EXPECT_EQ(ClipboardFormatName(TPCXImage::ClipboardFormat()), "PCX Image");

    TPCXImage fromPcx;
    // Either form must restore the picture; the last pixel of the last row shows that the data
    // arrived complete.
    fromPcx.LoadFromClipboardFormat(TPCXImage::ClipboardFormat(), offered[0].second, {});
    EXPECT_EQ(fromPcx.Bitmap().GetPixelColor(4, 2), src.GetPixelColor(4, 2));
    TPCXImage fromBitmap;
    fromBitmap.LoadFromClipboardFormat(CF_BITMAP, data, palette);
    EXPECT_EQ(fromBitmap.Bitmap().GetPixelColor(4, 2), src.GetPixelColor(4, 2));

    TPCXImage none;
    // An unknown format and a bitmap format with empty data end in the same message.
    EXPECT_EQ(GeneralErrorOf([&] { none.LoadFromClipboardFormat(CF_ENHMETAFILE, data, {}); }),
              "Loading from clipboard failed");
    EXPECT_EQ(GeneralErrorOf([&] { none.LoadFromClipboardFormat(CF_BITMAP, TClipboardData{}, {}); }),
              "Loading from clipboard failed");

    // A writer that returns false makes the whole save fail.
    TPCXImage::ClipboardWriter() = [](std::uint16_t, const TClipboardData&) { return false; };
    EXPECT_EQ(GeneralErrorOf([&] { p.SaveToClipboardFormat(format, data, palette); }), "Saving to clipboard failed");
    // Cleared before the locals captured by the first writer go out of scope, and so that later
    // tests do not meet a writer that refuses.
    TPCXImage::ClipboardWriter() = nullptr;
    none.SaveToClipboardFormat(format, data, palette);  // nothing for an empty object
}

TEST(TPCXImage, IsRegisteredForPcxAndItsClipboardFormat) {
    InitializeFormats();
    bool found = false;
    // The entry is looked up by class, so a wrong extension or description is reported as such and
    // not as a missing registration.
    for (const TFileFormat& f : FileFormats())
        if (f.GraphicClass == &TPCXImage::StaticClass()) {
            EXPECT_EQ(f.Extension, "pcx");
            EXPECT_EQ(f.Description, "PCX V3.0+ image");
            found = true;
        }
    EXPECT_TRUE(found);
    // The class must also be found by the name of its clipboard format and by its class name.
    EXPECT_EQ(FindReaderByClipboardFormat(RegisterClipboardFormat("PCX Image")), &TPCXImage::StaticClass());
    EXPECT_EQ(FindReaderByClassName("TPCXImage"), &TPCXImage::StaticClass());
}

TEST(TPCXImage, HostileFilesStopCleanly) {
    // Mutations of a valid file. The header alone decides: a header its check
    // refuses (or a file too short for a header) fails with that check's
    // message; any other file loads, at the size and depth the header
    // declares, whatever its data (data that ends early gives rows of zeros).
    TBitmap src = vxtest::PatternBitmap(19, 6);
    src.SetPixelFormat(TPixelFormat::pf8bit);
    TPCXImage p;
    p.Assign(&src);
    const Bytes good = Save(p);
    const vxtest::PictureLimit limit(std::size_t(1) << 20);
    int loaded = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Bytes bad = good;
        const Bytes noise = vxtest::SampleBytes(8, seed);
        for (int k = 0; k < 4; ++k) bad[(noise[2 * k] * 131u + noise[2 * k + 1] + seed) % bad.size()] = noise[k];
        if (seed % 5 == 0) bad.resize(seed % bad.size());
        std::string refusal;
        TPcxLayout layout;
        try {
            TMemoryStream header(bad.data(), bad.size());
            layout = CheckPcxHeader(ReadPcxHeader(header));
        } catch (const Exception& e) {
            refusal = e.what();
        }
        TPCXImage q;
        try {
            Load(q, bad);
            ++loaded;
            EXPECT_EQ(refusal, "") << "loaded a file whose header is refused";
            EXPECT_EQ(q.Width(), layout.Width);
            EXPECT_EQ(q.Height(), layout.Height);
            EXPECT_EQ(q.Bitmap().Width(), layout.BitmapWidth);
            EXPECT_EQ(q.Bitmap().Height(), layout.Height);
            EXPECT_EQ(q.PixelFormat(), layout.Format);
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), refusal);
        }
    }
    // Both outcomes occur, so the table checks both.
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 400);
}

}  // namespace
