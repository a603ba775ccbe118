#include "formats/family/ReaderFamilyPcx.h"

#include <gtest/gtest.h>

#include "formats/ReaderFamilyTestUtil.h"

using namespace vx;
using vxfamily::Colours;
using vxfamily::ErrorOf;
using vxfamily::Load;
using vxtest::Bytes;

namespace {

// The defaults describe a valid picture of 4 x 1 pixels, 8 bits in one plane, run-length encoded,
// so a test sets just the fields it is about.
struct PcxLayout {
    int Manufacturer = 10, Version = 5, Encoding = 1, BitsPerPixel = 8, Planes = 1;
    // BytesPerLine -1 stands for "same as Width". Zero is a real value and goes into the header as
    // it is, which the "empty lines" case relies on.
    int Width = 4, Height = 1, BytesPerLine = -1, PaletteType = 1;
    Bytes HeaderPalette;  // 48 bytes
    Bytes Data;
    Bytes Tail;  // e.g. a 769-byte palette block
};

Bytes BuildPcx(const PcxLayout& p) {
    Bytes h(128, 0);
    h[0] = std::uint8_t(p.Manufacturer);
    h[1] = std::uint8_t(p.Version);
    h[2] = std::uint8_t(p.Encoding);
    h[3] = std::uint8_t(p.BitsPerPixel);
    auto put16 = [&](std::size_t at, unsigned v) {
        h[at] = std::uint8_t(v);
        h[at + 1] = std::uint8_t(v >> 8);
    };
    // The window starts at (100, 200) instead of the origin, so a reader that took XMax + 1 for
    // the width would be caught: width 4 gives XMax 103. Width 0 gives XMax 99, one below XMin,
    // which the header check accepts as an empty picture.
    put16(4, 100);
    put16(6, 200);
    put16(8, unsigned(100 + p.Width - 1));
    put16(10, unsigned(200 + p.Height - 1));
    // An empty HeaderPalette copies nothing and leaves the 16 colours black. The full 48 bytes end
    // at offset 63, before the plane count at 65.
    std::copy(p.HeaderPalette.begin(), p.HeaderPalette.end(), h.begin() + 16);
    h[65] = std::uint8_t(p.Planes);
    put16(66, unsigned(p.BytesPerLine >= 0 ? p.BytesPerLine : p.Width));
    put16(68, unsigned(p.PaletteType));
    return vxtest::Concat({h, p.Data, p.Tail});
}

// The marker byte 12 and 256 RGB triples, 1 + 768 = 769 bytes. Entries from 2 on are (i, 0, 0), so
// a pixel that picks a wrong entry shows up as a shade of red.
Bytes PaletteBlock(TColor c0, TColor c1) {
    Bytes b = {12};
    for (int i = 0; i < 256; ++i) {
        const TColor c = i == 0 ? c0 : i == 1 ? c1 : RGBColor(std::uint8_t(i), 0, 0);
        b.push_back(GetRValue(c));
        b.push_back(GetGValue(c));
        b.push_back(GetBValue(c));
    }
    return b;
}

TPcxHeader HeaderOf(const PcxLayout& p) {
    // The bytes sit in a local declared before the stream, so they outlive it.
    const Bytes file = BuildPcx(p);
    TMemoryStream s(file.data(), file.size());
    return ReadPcxHeader(s);
}

TEST(TPCXGraphic, HeaderCheckGivesTheLayout) {
    struct Case {
        const char* Name;
        int BitsPerPixel, Planes, Width, Height, BytesPerLine, Encoding;
        TPixelFormat Format;
        // Bytes of one line over all planes, BytesPerLine times Planes: 2 x 4 = 8 for the four
        // 1-bit planes, 8 x 3 = 24 for the three 8-bit ones. It follows the stored line length,
        // not the width, so 7 pixels padded to 8 bytes count as 8.
        std::size_t LineBytes;
        bool RunLength;
    };
    const Case cases[] = {
        {"1 bit", 1, 1, 13, 2, 2, 1, TPixelFormat::pf1bit, 2, true},
        {"four 1-bit planes", 1, 4, 9, 2, 2, 1, TPixelFormat::pf4bit, 8, true},
        {"8 bits", 8, 1, 7, 3, 8, 1, TPixelFormat::pf8bit, 8, true},
        {"three 8-bit planes", 8, 3, 7, 3, 8, 0, TPixelFormat::pf24bit, 24, false},
        {"empty window", 8, 1, 0, 0, 0, 1, TPixelFormat::pf8bit, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PcxLayout p;
        p.BitsPerPixel = c.BitsPerPixel;
        p.Planes = c.Planes;
        p.Width = c.Width;
        p.Height = c.Height;
        p.BytesPerLine = c.BytesPerLine;
        p.Encoding = c.Encoding;
        const TPcxGraphicLayout l = CheckPcxGraphicHeader(HeaderOf(p));
        EXPECT_EQ(l.Format, c.Format);
        EXPECT_EQ(l.Width, c.Width);
        EXPECT_EQ(l.Height, c.Height);
        EXPECT_EQ(l.LineBytes, c.LineBytes);
        EXPECT_EQ(l.RunLength, c.RunLength);
    }

    struct Refusal {
        const char* Name;
        // Changes one property of an otherwise valid header, so the message can be traced to that
        // change. Lambdas without captures convert to this plain function pointer.
        void (*Edit)(TPcxHeader&);
        const char* Message;
    };
    // The window cases subtract 2, not 1: a maximum one below the minimum means size 0 and is
    // accepted, and two below is the first negative size.
    const Refusal refusals[] = {
        {"manufacturer 11", [](TPcxHeader& h) { h.Manufacturer = 11; }, "Not a PCX or SCR file."},
        {"4 bits in one plane", [](TPcxHeader& h) { h.BitsPerPixel = 4; }, "PCX: wrong pixel format"},
        {"8 bits in two planes", [](TPcxHeader& h) { h.Planes = 2; }, "PCX: wrong pixel format"},
        {"XMax below XMin", [](TPcxHeader& h) { h.XMax = std::uint16_t(h.XMin - 2); },
         "PCX: negative width (XMax below XMin)"},
        {"YMax below YMin", [](TPcxHeader& h) { h.YMax = std::uint16_t(h.YMin - 2); },
         "PCX: negative height (YMax below YMin)"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.Name);
        TPcxHeader h = HeaderOf(PcxLayout{});
        r.Edit(h);
        EXPECT_EQ(ErrorOf([&] { CheckPcxGraphicHeader(h); }), r.Message);
    }
    // The window becomes 59901 x 59801 pixels of three bytes, over 10 GB. BytesPerLine is still 4,
    // so the refusal has to come from the window and not from the line length.
    TPcxHeader huge = HeaderOf(PcxLayout{});
    huge.XMax = huge.YMax = 60000;
    huge.Planes = 3;
    EXPECT_EQ(ErrorOf([&] { CheckPcxGraphicHeader(huge); }), "out of memory");
}

TEST(TPCXGraphic, DecodesTheFormats) {
    struct Case {
        const char* Name;
        PcxLayout Layout;
        TPixelFormat Format;
        std::vector<TColor> Expected;
    };
    const TColor g17 = RGBColor(17, 17, 17);
    std::vector<Case> cases;
    {
        PcxLayout p;
        p.BitsPerPixel = 1;
        p.Width = 13;
        p.BytesPerLine = 2;
        // Both bytes have 10 as their top bits. Run-length counts start with 11, so these pass as
        // literal bytes; a set bit is white.
        p.Data = {0xAA, 0xA8};  // 1010 1010 1010 1000
        std::vector<TColor> e;
        for (int x = 0; x < 13; ++x) e.push_back(x % 2 == 0 && x < 13 ? clWhite : clBlack);
        cases.push_back({"13-pixel 1-bit row", p, TPixelFormat::pf1bit, e});
    }
    {
        PcxLayout p;
        // 0xC2 is a count of 2 for the byte after it, so the row is 0, 1, 1, 1.
        p.Data = {0, 1, 0xC2, 1};
        p.Tail = PaletteBlock(clNavy, clYellow);
        cases.push_back({"8-bit with palette block", p, TPixelFormat::pf8bit, {clNavy, clYellow, clYellow, clYellow}});
    }
    {
        PcxLayout p;
        // With PaletteType 2 and no palette block, an index is its own gray level. 255 is above
        // 0xBF and would be taken as a count, so it has to be written as a run of one: 0xC1, 255.
        p.Data = {0, 1, 17, 0xC1, 255};
        p.PaletteType = 2;
        cases.push_back({"8-bit gray ramp", p, TPixelFormat::pf8bit,
                         {clBlack, RGBColor(1, 1, 1), g17, clWhite}});
    }
    {
        PcxLayout p;
        p.Data = {0, 1, 17, 255};
        cases.push_back({"8-bit without any palette is black", p, TPixelFormat::pf8bit,
                         {clBlack, clBlack, clBlack, clBlack}});
    }
    {
        PcxLayout p;
        // The file does carry a palette block, but version 3 must not use it: index 9 would
        // otherwise be (9, 0, 0). Index 100 lies past the 16 standard colours and comes out black.
        p.Version = 3;
        p.Data = {0, 9, 15, 100};
        p.Tail = PaletteBlock(clNavy, clYellow);
        const TPalette vga = SystemPalette16();
        auto col = [&](int i) { return RGBColor(vga[std::size_t(i)].Red, vga[std::size_t(i)].Green, vga[std::size_t(i)].Blue); };
        cases.push_back({"version 3 has the standard 16 colours", p, TPixelFormat::pf8bit,
                         {col(0), col(9), col(15), clBlack}});
    }
    {
        // Four planes of one byte: pixel x takes bit (7 - x) of each plane.
        PcxLayout p;
        p.BitsPerPixel = 1;
        p.Planes = 4;
        p.BytesPerLine = 1;
        p.PaletteType = 2;
        // Plane 0 gives the lowest bit of the index. Pixel 0 is set in planes 0, 2 and 3: 1 + 4 +
        // 8 = 13. Pixel 1 is set in planes 1, 2 and 3: 2 + 4 + 8 = 14. Pixels 2 and 3 are set in
        // plane 3 alone: 8.
        p.Data = {0x80, 0x40, 0xC1, 0xC0, 0xC1, 0xF0};  // planes 0..3: 80 40 C0 F0
        auto grey = [](int i) { return RGBColor(std::uint8_t(16 * i), std::uint8_t(16 * i), std::uint8_t(16 * i)); };
        cases.push_back({"4-bit planes, gray palette", p, TPixelFormat::pf4bit, {grey(13), grey(14), grey(8), grey(8)}});
    }
    {
        PcxLayout p;
        p.BitsPerPixel = 1;
        p.Planes = 4;
        p.Width = 2;
        p.BytesPerLine = 1;
        p.HeaderPalette = Bytes(48, 0);
        p.HeaderPalette[3] = 1;  // entry 1 = (1, 2, 3)
        p.HeaderPalette[4] = 2;
        p.HeaderPalette[5] = 3;
        // 0x40 in plane 0 sets pixel 1 only, so pixel 0 takes entry 0 and pixel 1 takes entry 1.
        p.Data = {0x40, 0, 0, 0};
        cases.push_back({"4-bit with the header's colours", p, TPixelFormat::pf4bit, {clBlack, RGBColor(1, 2, 3)}});
    }
    {
        PcxLayout p;
        p.Planes = 3;
        p.Width = 2;
        p.Data = {10, 20, 30, 40, 50, 60};  // red, green, blue planes
        cases.push_back({"24-bit planes", p, TPixelFormat::pf24bit, {RGBColor(10, 30, 50), RGBColor(20, 40, 60)}});
    }
    {
        PcxLayout p;
        p.Manufacturer = 205;
        p.Encoding = 0;  // stored bytes
        p.PaletteType = 2;
        // 0xC1 would be a count in run-length data; with Encoding 0 it has to come out as a pixel.
        p.Data = {0xC1, 2, 3, 4};
        cases.push_back({"screen capture, not run-length", p, TPixelFormat::pf8bit,
                         {RGBColor(0xC1, 0xC1, 0xC1), RGBColor(2, 2, 2), RGBColor(3, 3, 3), RGBColor(4, 4, 4)}});
    }
    {
        PcxLayout p;
        p.PaletteType = 2;
        p.Width = 4;
        p.BytesPerLine = 2;  // shorter than the width
        p.Data = {7, 8};
        cases.push_back({"line shorter than the width", p, TPixelFormat::pf8bit,
                         {RGBColor(7, 7, 7), RGBColor(8, 8, 8), clBlack, clBlack}});
    }
    {
        PcxLayout p;
        p.BitsPerPixel = 1;
        p.Planes = 4;
        p.Width = 3;
        p.BytesPerLine = 300;  // padded far beyond the width
        p.PaletteType = 2;
        p.Encoding = 0;
        // 300 bytes for each of 4 planes. Just the first bit is set, giving pixel 0 the index 1
        // and gray 16; a wrong plane offset or a copy of the whole line into the row would show.
        p.Data = Bytes(1200, 0);
        p.Data[0] = 0x80;
        cases.push_back({"4-bit line longer than a bitmap row", p, TPixelFormat::pf4bit,
                         {RGBColor(16, 16, 16), clBlack, clBlack}});
    }
    {
        PcxLayout p;
        p.Height = 3;
        p.PaletteType = 2;
        // 0xFF announces a run of 63 but its value byte is absent. The two pixels before it are
        // kept and the other ten stay at index 0, without an error.
        p.Data = {1, 2, 0xFF};  // ends inside the second row
        cases.push_back({"truncated data leaves zeros", p, TPixelFormat::pf8bit,
                         {RGBColor(1, 1, 1), RGBColor(2, 2, 2), clBlack, clBlack, clBlack, clBlack, clBlack, clBlack,
                          clBlack, clBlack, clBlack, clBlack}});
    }
    {
        PcxLayout p;  // found by fuzzing: no line bytes and no data at all
        p.Encoding = 0;
        p.BytesPerLine = 0;
        p.PaletteType = 2;
        cases.push_back({"empty lines", p, TPixelFormat::pf8bit, {clBlack, clBlack, clBlack, clBlack}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPCXGraphic pcx;
        Load(pcx, BuildPcx(c.Layout));
        EXPECT_EQ(pcx.PixelFormat(), c.Format);
        EXPECT_EQ(pcx.Width(), c.Layout.Width);
        EXPECT_EQ(pcx.Height(), c.Layout.Height);
        EXPECT_EQ(Colours(pcx), c.Expected);
    }
}

TEST(TPCXGraphic, Errors) {
    struct Case {
        const char* Name;
        PcxLayout Layout;
        std::string Message;
    };
    PcxLayout badId, badFormat, eightPlanes;
    badId.Manufacturer = 11;
    badFormat.BitsPerPixel = 4;
    eightPlanes.Planes = 2;
    const Case cases[] = {
        {"manufacturer", badId, "Not a PCX or SCR file."},
        {"4 bits in one plane", badFormat, "PCX: wrong pixel format"},
        {"8 bits in two planes", eightPlanes, "PCX: wrong pixel format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPCXGraphic pcx;
        EXPECT_EQ(ErrorOf([&] { Load(pcx, BuildPcx(c.Layout)); }), c.Message);
    }
    TPCXGraphic pcx;
    // 100 bytes are fewer than the 128 of a header. They all have the value 10, a valid
    // manufacturer, so the failure comes from the length.
    EXPECT_THROW(Load(pcx, Bytes(100, 10)), EReadError);
    PcxLayout huge;
    huge.Planes = 3;
    // The file holds no pixel data at all, and short data alone is no error here, so the exception
    // has to come from the announced size.
    huge.Width = 60000;
    huge.Height = 60000;
    EXPECT_THROW(Load(pcx, BuildPcx(huge)), EOutOfMemory);
}

TEST(TPCXGraphic, ReadsFilesWrittenByImageMagickAndNetpbm) {
    struct Case {
        const char* File;
        const char* Reference;
    };
    const Case cases[] = {
        {"pcx/rgb24.pcx", "pcx/reference.ppm"},
        {"pcx/pal8.pcx", "pcx/pal8_reference.ppm"},
        {"pcx/planes4.pcx", "pcx/planes4_reference.ppm"},
        {"pcx/mono1_notrailer.pcx", "pcx/mono1_reference.pbm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TPCXGraphic pcx;
        pcx.LoadFromFile(vxtest::DataPath(c.File));
        EXPECT_EQ(vxtest::CountDifferences(pcx, vxtest::ReadNetpbm(vxtest::DataPath(c.Reference))), 0);
    }
}

// The header alone gives the size and depth the load gives.
TEST(TPCXGraphic, HeaderOnlyInformationMatchesTheLoad) {
    for (const char* f : {"pcx/rgb24.pcx", "pcx/pal8.pcx", "pcx/planes4.pcx", "pcx/mono1_notrailer.pcx"}) {
        SCOPED_TRACE(f);
        TPCXGraphic pcx;
        pcx.LoadFromFile(vxtest::DataPath(f));
        // A second stream and a fresh TPCXGraphic keep this reading apart from the loaded picture,
        // so nothing can carry over from the load into info.
        TFileStream file(vxtest::DataPath(f), fmOpenRead);
        TPictureInfo info;
        ASSERT_TRUE(TPCXGraphic().ReadInfo(file, info));
        EXPECT_EQ(info.Width, pcx.Width());
        EXPECT_EQ(info.Height, pcx.Height());
        EXPECT_EQ(info.BitsPerPixel, int(pcx.Bpp()));
        EXPECT_FALSE(info.HasAlpha);
    }
}

}  // namespace
