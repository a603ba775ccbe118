#include "formats/family/ReaderFamilyTarga.h"

#include <gtest/gtest.h>

#include "convert/Engine.h"
#include "formats/ReaderFamilyTestUtil.h"

using namespace vx;
using vxfamily::Colours;
using vxfamily::ErrorOf;
using vxfamily::Load;
using vxtest::Bytes;

namespace {

// The arguments are plain ints so that the tables stay short; the casts cut them to the width of
// their header fields, which makes 65535 the largest usable width or height. IDLength is left
// alone here because TgaFile derives it from the text.
TTargaHeader TgaHeader(int type, int width, int height, int depth, int descriptor = 0, int mapType = 0,
                       int mapLength = 0, int mapEntrySize = 0, int firstIndex = 0) {
    TTargaHeader h;
    h.ColorMapType = std::uint8_t(mapType);
    h.ImageType = std::uint8_t(type);
    h.ColorMapFirstIndex = std::uint16_t(firstIndex);
    h.ColorMapLength = std::uint16_t(mapLength);
    h.ColorMapEntrySize = std::uint8_t(mapEntrySize);
    h.Width = std::uint16_t(width);
    h.Height = std::uint16_t(height);
    h.PixelDepth = std::uint8_t(depth);
    h.Descriptor = std::uint8_t(descriptor);
    return h;
}

// Writes the header, the identification text and the body in that order. The body must therefore
// hold the colour map first, if the header declares one, and the pixel data after it. IDLength is
// one byte, so a text of more than 255 characters would not match its declared length.
Bytes TgaFile(TTargaHeader h, const Bytes& body, const std::string& id = {}) {
    h.IDLength = std::uint8_t(id.size());
    TMemoryStream s;
    WriteTargaHeader(s, h);
    Bytes out = s.Data();
    for (char ch : id) out.push_back(std::uint8_t(ch));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Shorthand for files whose colour map starts at index 0. A case that needs another first index
// builds its header with TgaHeader and calls the overload above.
Bytes TgaFile(int type, int width, int height, int depth, int descriptor, const Bytes& body, int mapType = 0,
              int mapLength = 0, int mapEntrySize = 0, const std::string& id = {}) {
    return TgaFile(TgaHeader(type, width, height, depth, descriptor, mapType, mapLength, mapEntrySize), body, id);
}

TEST(TTargaGraphic, HeaderCheckGivesTheLayout) {
    struct Case {
        const char* Name;
        TTargaHeader Header;
        TPixelFormat Format;
        std::size_t RowBytes, MapBytes;
        bool Grey, Uncompressed, RunLength, Alpha;
    };
    const Case cases[] = {
        {"8-bit colour-mapped, 24-bit entries", TgaHeader(1, 5, 2, 8, 0, 1, 10, 24), TPixelFormat::pf8bit, 5, 30,
         false, true, false, false},
        {"16-bit entries", TgaHeader(9, 5, 2, 8, 0, 1, 10, 16), TPixelFormat::pf8bit, 5, 20, false, false, true, false},
        {"any other entry size counts two bytes", TgaHeader(1, 5, 2, 8, 0, 1, 10, 8), TPixelFormat::pf8bit, 5, 20,
         false, true, false, false},
        {"grey", TgaHeader(11, 5, 2, 8), TPixelFormat::pf8bit, 5, 0, true, false, true, false},
        {"15 bits", TgaHeader(2, 5, 2, 15), TPixelFormat::pf15bit, 10, 0, false, true, false, false},
        {"16 bits", TgaHeader(10, 5, 2, 16), TPixelFormat::pf15bit, 10, 0, false, false, true, false},
        {"24 bits", TgaHeader(2, 5, 2, 24), TPixelFormat::pf24bit, 15, 0, false, true, false, false},
        {"32 bits, no alpha bits", TgaHeader(2, 5, 2, 32, 0x20), TPixelFormat::pf32bit, 20, 0, false, true, false,
         true},
        {"32 bits, 8 alpha bits", TgaHeader(10, 5, 2, 32, 0x08), TPixelFormat::pf32bit, 20, 0, false, false, true,
         true},
        {"no image data", TgaHeader(0, 5, 2, 24), TPixelFormat::pf24bit, 15, 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTargaGraphicLayout l = CheckTargaGraphicHeader(c.Header);
        EXPECT_EQ(l.Format, c.Format);
        EXPECT_EQ(l.RowBytes, c.RowBytes);
        EXPECT_EQ(l.MapBytes, c.MapBytes);
        EXPECT_EQ(l.Grey, c.Grey);
        EXPECT_EQ(l.Uncompressed, c.Uncompressed);
        EXPECT_EQ(l.RunLength, c.RunLength);
        EXPECT_EQ(l.Alpha, c.Alpha);
    }
    EXPECT_EQ(ErrorOf([] { CheckTargaGraphicHeader(TgaHeader(2, 5, 2, 12)); }), "Targa: unsupported pixel depth 12");
    EXPECT_EQ(ErrorOf([] { CheckTargaGraphicHeader(TgaHeader(2, 65535, 65535, 32)); }), "out of memory");
}

TEST(TTargaGraphic, DecodesTheImageTypes) {
    struct Case {
        const char* Name;
        Bytes File;
        TPixelFormat Format;
        int Width, Height;
        // Pixels as displayed, top row first, whatever order the file stores its rows in. Without
        // descriptor bit 0x20 the file's first row is the bottom one, so bytes 1, 2, 3 appear in
        // the second pixel of the bottom-up case.
        std::vector<TColor> Expected;
    };
    const TColor c5 = RGBColor(255, 0, 0);  // 15-bit 0x7C00 expands to full red
    Bytes bigMap;
    for (int i = 0; i < 300; ++i) {
        bigMap.push_back(std::uint8_t(i));  // blue
        bigMap.push_back(0);
        // Red tells entry 257 from entry 1, which have the same blue. Were the entries beyond 255
        // to wrap around and overwrite the first ones, pixel value 1 would show red 1 instead of
        // 0.
        bigMap.push_back(std::uint8_t(i >> 8));
    }
    // The two pixels follow 900 bytes of map, so they are found only if all 300 entries are passed
    // over, including the 44 that an 8-bit pixel cannot address.
    bigMap.insert(bigMap.end(), {1, 255});
    Bytes map16;
    std::vector<TColor> entries16;
    for (int k = 0; k < 16; ++k) {
        // Entry k has a different value in each channel, for example (8, 239, 16) for k = 1, so
        // swapped channels or an index that is off by one show up.
        entries16.push_back(RGBColor(std::uint8_t(8 * k), std::uint8_t(255 - 16 * k), std::uint8_t(16 * k)));
        map16.insert(map16.end(), {std::uint8_t(16 * k), std::uint8_t(255 - 16 * k), std::uint8_t(8 * k)});
    }
    // In run-length data a head byte with the high bit set repeats the next pixel, the low seven
    // bits plus one times: 0x82 gives three pixels and 0x87 eight. 15-bit pixels are
    // little-endian, so 1F 80 is 0x801F, pure blue once the top bit is ignored. The same five-bit
    // red of 31 is expected as 255 in a pixel but as 248 (31 x 8) in a 16-bit map entry. With
    // first index 10, pixel values 10 and 11 select entries 0 and 1, and value 0 has no entry.
    const Case cases[] = {
        {"bottom-up 24-bit", TgaFile(2, 1, 2, 24, 0, {1, 2, 3, 4, 5, 6}), TPixelFormat::pf24bit, 1, 2,
         {RGBColor(6, 5, 4), RGBColor(3, 2, 1)}},
        {"top-down 24-bit", TgaFile(2, 1, 2, 24, 0x20, {1, 2, 3, 4, 5, 6}), TPixelFormat::pf24bit, 1, 2,
         {RGBColor(3, 2, 1), RGBColor(6, 5, 4)}},
        {"15-bit uncompressed, two bytes a pixel", TgaFile(2, 2, 1, 15, 0, {0x00, 0x7C, 0x1F, 0x80}),
         TPixelFormat::pf15bit, 2, 1, {c5, RGBColor(0, 0, 255)}},
        {"15-bit run-length, two bytes a pixel", TgaFile(10, 3, 1, 15, 0, {0x82, 0x00, 0x7C}), TPixelFormat::pf15bit,
         3, 1, {c5, c5, c5}},
        {"16-bit", TgaFile(2, 1, 1, 16, 0, {0xE0, 0x03}), TPixelFormat::pf15bit, 1, 1, {RGBColor(0, 255, 0)}},
        {"32-bit keeps the fourth byte", TgaFile(2, 1, 1, 32, 0x20, {1, 2, 3, 4}), TPixelFormat::pf32bit, 1, 1,
         {RGBColor(3, 2, 1)}},
        {"grey", TgaFile(3, 2, 1, 8, 0, {9, 250}), TPixelFormat::pf8bit, 2, 1,
         {RGBColor(9, 9, 9), RGBColor(250, 250, 250)}},
        {"grey with a colour map skips the map", TgaFile(3, 1, 1, 8, 0, {1, 2, 3, 4, 5, 6, 77}, 1, 2, 24),
         TPixelFormat::pf8bit, 1, 1, {RGBColor(77, 77, 77)}},
        {"colour map of 300 entries", TgaFile(1, 2, 1, 8, 0, bigMap, 1, 300, 24), TPixelFormat::pf8bit, 2, 1,
         {RGBColor(0, 0, 1), RGBColor(0, 0, 255)}},
        {"16-bit colour map entries", TgaFile(9, 2, 1, 8, 0, {0x00, 0x7C, 0x81, 0x00}, 1, 1, 16),
         TPixelFormat::pf8bit, 2, 1, {RGBColor(248, 0, 0), RGBColor(248, 0, 0)}},
        {"32-bit colour map entries", TgaFile(1, 1, 1, 8, 0, {3, 2, 1, 99, 0}, 1, 1, 32), TPixelFormat::pf8bit, 1, 1,
         {RGBColor(1, 2, 3)}},
        {"unknown image type keeps its size", TgaFile(7, 2, 1, 24, 0, {}), TPixelFormat::pf24bit, 2, 1,
         {clWhite, clWhite}},
        {"colour map first index 16: the pixel value minus 16 is the entry",
         TgaFile(TgaHeader(1, 4, 1, 8, 0x20, 1, 16, 24, 16), vxtest::Concat({map16, {16, 17, 18, 19}})),
         TPixelFormat::pf8bit, 4, 1, {entries16[0], entries16[1], entries16[2], entries16[3]}},
        {"pixel values below the colour map's first index are black",
         TgaFile(TgaHeader(1, 3, 1, 8, 0x20, 1, 2, 24, 10), {30, 20, 10, 60, 50, 40, 0, 10, 11}),
         TPixelFormat::pf8bit, 3, 1, {clBlack, RGBColor(10, 20, 30), RGBColor(40, 50, 60)}},
        {"one packet of 8 red pixels fills both rows of 4", TgaFile(10, 4, 2, 24, 0, {0x87, 0x00, 0x00, 0xFF}),
         TPixelFormat::pf24bit, 4, 2, std::vector<TColor>(8, clRed)},
        {"a packet past the row end goes on into the next row",
         TgaFile(10, 2, 2, 24, 0x20, {0x82, 1, 2, 3, 0x81, 4, 5, 6}), TPixelFormat::pf24bit, 2, 2,
         {RGBColor(3, 2, 1), RGBColor(3, 2, 1), RGBColor(3, 2, 1), RGBColor(6, 5, 4)}},
        {"grey pixels the data does not reach are white", TgaFile(11, 2, 2, 8, 0x20, {0x81, 5}), TPixelFormat::pf8bit,
         2, 2, {RGBColor(5, 5, 5), RGBColor(5, 5, 5), clWhite, clWhite}},
        {"colour-mapped pixels the data does not reach are the map's white",
         TgaFile(TgaHeader(9, 2, 2, 8, 0x20, 1, 2, 24), {0, 0, 0, 255, 255, 255, 0x80, 0}), TPixelFormat::pf8bit, 2,
         2, {clBlack, clWhite, clWhite, clWhite}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTargaGraphic tga;
        Load(tga, c.File);
        EXPECT_EQ(tga.PixelFormat(), c.Format);
        EXPECT_EQ(tga.Width(), c.Width);
        EXPECT_EQ(tga.Height(), c.Height);
        EXPECT_EQ(Colours(tga), c.Expected);
    }
}

TEST(TTargaGraphic, RunLengthRowsLeaveTheStreamAfterTheLastPacket) {
    // Two rows of two 8-bit pixels, packets within rows, then trailing bytes.
    Bytes file = TgaFile(11, 2, 2, 8, 0x20, {0x81, 5, 0x01, 6, 7}, 0, 0, 0, "id!");
    // The end of header, identification text and packets, taken before the trailing bytes are
    // added. The reader must leave the stream exactly here, so one that reads ahead has to step
    // back.
    const std::size_t packetsEnd = file.size();
    file.insert(file.end(), {0xAA, 0xBB, 0xCC});
    TMemoryStream s(file.data(), file.size());
    TTargaGraphic tga;
    tga.LoadFromStream(s);
    EXPECT_EQ(s.Position(), std::int64_t(packetsEnd));
    EXPECT_EQ(tga.ImageID(), "id!");
    EXPECT_EQ(Colours(tga), (std::vector<TColor>{RGBColor(5, 5, 5), RGBColor(5, 5, 5), RGBColor(6, 6, 6),
                                                  RGBColor(7, 7, 7)}));
    // A copy keeps the identification text.
    auto copy = tga.Clone();
    EXPECT_EQ(static_cast<TTargaGraphic&>(*copy).ImageID(), "id!");
}

TEST(TTargaGraphic, Errors) {
    struct Case {
        const char* Name;
        Bytes File;
        std::string Message;
    };
    // Each file falls short by a known amount: 2 x 2 pixels of 3 bytes need 12 bytes and get 11,
    // and a map of 4 entries needs 12 bytes and gets 3. Missing pixel data has an error of its
    // own, while a short header or map ends in the stream's read error.
    const Case cases[] = {
        {"short uncompressed data", TgaFile(2, 2, 2, 24, 0, Bytes(11, 1)), "Targa: invalid image"},
        {"unknown pixel depth", TgaFile(2, 2, 2, 12, 0, Bytes(12, 1)), "Targa: unsupported pixel depth 12"},
        {"short header", Bytes(10, 0), "read error"},
        {"short colour map", TgaFile(1, 1, 1, 8, 0, {1, 2, 3}, 1, 4, 24), "read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTargaGraphic tga;
        EXPECT_EQ(ErrorOf([&] { Load(tga, c.File); }), c.Message);
    }
    // One object takes both loads below, so the refused load must leave it fit to load another
    // file.
    TTargaGraphic tga;
    EXPECT_THROW(Load(tga, TgaFile(10, 65535, 65535, 32, 0, {})), EOutOfMemory);
    // Run-length data that ends early is a clean stop.
    Load(tga, TgaFile(10, 4, 4, 24, 0, {0x83, 1, 2, 3}));
    EXPECT_EQ(tga.Width(), 4);
}

// A 32-bit file's fourth byte is alpha, whatever alpha bits its descriptor
// declares (common writers store alpha and declare none); the working
// picture is then the picture over white, unless the fourth byte is 0
// everywhere (writers that leave it so mean an opaque picture).
TEST(TTargaGraphic, AlphaGoesOverWhiteInTheWorkingPicture) {
    struct Case {
        const char* Name;
        int Descriptor;
        Bytes Pixels;  // blue, green, red, alpha; top row first
        std::vector<TColor> Expected;
    };
    const Case cases[] = {
        {"8 alpha bits", 0x28, {30, 20, 10, 0, 60, 50, 40, 255}, {clWhite, RGBColor(40, 50, 60)}},
        {"no alpha bits", 0x20, {30, 20, 10, 0, 60, 50, 40, 255}, {clWhite, RGBColor(40, 50, 60)}},
        {"no alpha bits, half", 0x20, {30, 20, 10, 128, 60, 50, 40, 255},
         {RGBColor(132, 137, 142), RGBColor(40, 50, 60)}},
        {"8 alpha bits, fourth byte 0 everywhere", 0x28, {30, 20, 10, 0, 60, 50, 40, 0},
         {RGBColor(10, 20, 30), RGBColor(40, 50, 60)}},
        {"no alpha bits, fourth byte 0 everywhere", 0x20, {30, 20, 10, 0, 60, 50, 40, 0},
         {RGBColor(10, 20, 30), RGBColor(40, 50, 60)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTargaGraphic tga;
        Load(tga, TgaFile(2, 2, 1, 32, c.Descriptor, c.Pixels));
        EXPECT_EQ(Colours(MakeWorkingBitmap(tga)), c.Expected);
    }
}

TEST(TTargaGraphic, ReadsFilesWrittenByNetpbmImageMagickAndCraftedOnes) {
    struct Case {
        const char* File;
        const char* Reference;
        int Tolerance;  // per channel: 1 where the reference was composited by another program
    };
    const Case cases[] = {
        {"targa/rgb24_raw_bottomup.tga", "targa/reference.ppm", 0},
        {"targa/rgb24_rle_bottomup.tga", "targa/reference.ppm", 0},
        {"targa/cmap8_raw.tga", "targa/cmap8_reference.ppm", 0},
        {"targa/cmap8_rle.tga", "targa/cmap8_reference.ppm", 0},
        {"targa/gray8_rle.tga", "targa/gray8_reference.ppm", 0},
        // Alpha with no alpha bits declared, as netpbm writes it.
        {"targa/rgba32_raw.tga", "targa/rgba32_raw_reference.ppm", 1},
        {"targa/rgba32_alpha.tga", "targa/rgba32_alpha_reference.ppm", 0},
        {"targa/cmap8_first16.tga", "targa/cmap8_first16_reference.ppm", 0},
        {"targa/rle24_across_rows.tga", "targa/rle24_across_rows_reference.ppm", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TTargaGraphic tga;
        tga.LoadFromFile(vxtest::DataPath(c.File));
        const vxtest::RgbPicture reference = vxtest::ReadNetpbm(vxtest::DataPath(c.Reference));
        if (c.Tolerance == 0) {
            EXPECT_EQ(vxtest::CountDifferences(MakeWorkingBitmap(tga), reference), 0);
        } else {
            const int most = vxtest::MaxChannelDifference(MakeWorkingBitmap(tga), reference);
            EXPECT_GE(most, 0);
            EXPECT_LE(most, c.Tolerance);
        }

        // The header alone gives the size and depth of the load.
        TFileStream file(vxtest::DataPath(c.File), fmOpenRead);
        TPictureInfo info;
        ASSERT_TRUE(TTargaGraphic().ReadInfo(file, info));
        EXPECT_EQ(info.Width, tga.Width());
        EXPECT_EQ(info.Height, tga.Height());
        EXPECT_EQ(info.BitsPerPixel, int(tga.Bpp()));
        EXPECT_EQ(info.HasAlpha, tga.AlphaFormat() != TAlphaFormat::afIgnored);
    }
}

}  // namespace
