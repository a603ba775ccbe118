#include "formats/targa/TargaCodec.h"
#include "formats/Decompressors.h"

#include <gtest/gtest.h>

#include "common/Hostile.h"
#include "formats/PictureFixtures.h"
#include "formats/Registry.h"
#include "platform/SafeMath.h"

using namespace vx;
using vxtest::Bytes;

namespace {

// A TGA file built field by field.
struct TgaBuilder {
    TTargaHeader H;
    std::string Id;
    Bytes ColourMap;
    Bytes Pixels;

    // The arguments are narrowed to the width of the header fields. The default descriptor 0 means
    // rows stored bottom-up and no alpha bits; 0x20 stores the top row first.
    TgaBuilder(int type, int width, int height, int depth, int descriptor = 0) {
        H.ImageType = std::uint8_t(type);
        H.Width = std::uint16_t(width);
        H.Height = std::uint16_t(height);
        H.PixelDepth = std::uint8_t(depth);
        H.Descriptor = std::uint8_t(descriptor);
    }
    // The entry size is in bits. The entry count is declared apart from the data, so the caller
    // must pass matching bytes, for example 2 entries of 24 bits with 6 bytes.
    TgaBuilder& Map(int entries, int entrySize, Bytes data, int firstIndex = 0) {
        H.ColorMapType = 1;
        H.ColorMapLength = std::uint16_t(entries);
        H.ColorMapEntrySize = std::uint8_t(entrySize);
        H.ColorMapFirstIndex = std::uint16_t(firstIndex);
        ColourMap = std::move(data);
        return *this;
    }
    TgaBuilder& Data(Bytes d) {
        Pixels = std::move(d);
        return *this;
    }
    // The id length is set here on a copy of the header, so Id may be filled at any time before
    // the call. It is a single byte, so an id must stay within 255 characters. The order of the
    // parts is the file order: header, id, colour map, pixels.
    Bytes Build() const {
        TTargaHeader h = H;
        h.IDLength = std::uint8_t(Id.size());
        TMemoryStream header;
        WriteTargaHeader(header, h);
        Bytes out = header.Data();
        for (char ch : Id) out.push_back(std::uint8_t(ch));
        out.insert(out.end(), ColourMap.begin(), ColourMap.end());
        out.insert(out.end(), Pixels.begin(), Pixels.end());
        return out;
    }
};

void Load(TTarga& t, const Bytes& bytes) {
    TMemoryStream s(bytes.data(), bytes.size());
    t.LoadFromStream(s);
}

// Reads through GetPixelColor, so bitmaps of different pixel formats can be compared directly. The
// size is not part of the result: a 2 x 1 and a 1 x 2 picture with the same colours give equal
// lists, which is why the tests check width and height separately.
std::vector<TColor> Colours(const TBitmap& b) {
    std::vector<TColor> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelColor(x, y));
    return out;
}

// The channels differ within each colour and between the colours, so swapped red and blue or a
// misplaced row or pixel shows up as a difference.
constexpr TColor kA = RGBColor(10, 20, 30);
constexpr TColor kB = RGBColor(40, 50, 60);
constexpr TColor kC = RGBColor(70, 80, 90);
constexpr TColor kD = RGBColor(100, 110, 120);

// Targa stores blue first: kA, which is (10, 20, 30), becomes the bytes 30, 20, 10.
Bytes Bgr(TColor c) { return {GetBValue(c), GetGValue(c), GetRValue(c)}; }

struct DecodeCase {
    const char* Name;
    Bytes File;
    int Width, Height;
    std::vector<TColor> Expected;  // top row first
    // Type and Depth are what the object reports after the load, which may differ from the header:
    // image type 5 is expected to report true colour.
    TTargaType Type;
    TTargaColorDepthType Depth;
};

std::vector<DecodeCase> DecodeCases() {
    using vxtest::Concat;
    std::vector<DecodeCase> cases;
    cases.push_back({"24-bit bottom-up: the first file row is the bottom row",
                     TgaBuilder(2, 2, 2, 24).Data(Concat({Bgr(kA), Bgr(kB), Bgr(kC), Bgr(kD)})).Build(), 2, 2,
                     {kC, kD, kA, kB}, TTargaType::ttTrueColorImage, TTargaColorDepthType::cd24bit});
    cases.push_back({"24-bit top-down",
                     TgaBuilder(2, 2, 2, 24, 0x20).Data(Concat({Bgr(kA), Bgr(kB), Bgr(kC), Bgr(kD)})).Build(), 2, 2,
                     {kA, kB, kC, kD}, TTargaType::ttTrueColorImage, TTargaColorDepthType::cd24bit});
    // The bytes are little-endian, five bits a channel. 0x7FFF has 31 in each channel, and 31 * 8
    // = 248. The second pixel is 0x801F: blue is 31, red and green are 0, and the top bit has no
    // effect on the colour.
    cases.push_back({"16-bit 0x7FFF is 248, not 255", TgaBuilder(2, 2, 1, 16).Data({0xFF, 0x7F, 0x1F, 0x80}).Build(),
                     2, 1, {RGBColor(248, 248, 248), RGBColor(0, 0, 248)}, TTargaType::ttTrueColorImage,
                     TTargaColorDepthType::cd16bit});
    // The high bit of 0x83 marks a run and the low seven bits hold the count less one: 3 + 1 = 4
    // pixels from a single stored colour.
    cases.push_back({"run packet 0x83 gives four equal pixels",
                     TgaBuilder(10, 4, 1, 24).Data(Concat({{0x83}, Bgr(kB)})).Build(), 4, 1, {kB, kB, kB, kB},
                     TTargaType::ttRLETrueColorImage, TTargaColorDepthType::cd24bit});
    {
        // A map that starts at entry 16: pixel values 16..19 are its first
        // four entries.
        Bytes map;
        std::vector<TColor> entries;
        for (int k = 0; k < 16; ++k) {
            // The channels stay within a byte up to k = 15, which gives (120, 15, 240), and no two
            // entries are equal, so an index that is off by one is noticed.
            entries.push_back(RGBColor(std::uint8_t(8 * k), std::uint8_t(255 - 16 * k), std::uint8_t(16 * k)));
            const Bytes e = Bgr(entries.back());
            map.insert(map.end(), e.begin(), e.end());
        }
        cases.push_back({"colour map first index 16: the pixel value minus 16 is the entry",
                         TgaBuilder(1, 4, 1, 8).Map(16, 24, map, 16).Data({16, 17, 18, 19}).Build(), 4, 1,
                         {entries[0], entries[1], entries[2], entries[3]}, TTargaType::ttColorMapedImage,
                         TTargaColorDepthType::cd8bit});
    }
    // The map starts at 10, so 10 and 11 are its two entries. Pixel value 0 would be entry -10 and
    // has to give black instead of a read before the map.
    cases.push_back({"pixel values below the colour map's first index are black",
                     TgaBuilder(1, 3, 1, 8).Map(2, 24, Concat({Bgr(kA), Bgr(kB)}), 10).Data({0, 10, 11}).Build(), 3,
                     1, {clBlack, kA, kB}, TTargaType::ttColorMapedImage, TTargaColorDepthType::cd8bit});
    // A 15-bit entry takes two bytes, low byte first: 0x001F is full blue and 0x7C00 full red,
    // each 31 * 8 = 248.
    cases.push_back({"15-bit colour map entries",
                     TgaBuilder(1, 2, 1, 8).Map(2, 15, {0x1F, 0x00, 0x00, 0x7C}).Data({0, 1}).Build(), 2, 1,
                     {RGBColor(0, 0, 248), RGBColor(248, 0, 0)}, TTargaType::ttColorMapedImage,
                     TTargaColorDepthType::cd8bit});
    // Entries of four bytes: blue, green, red and a fourth byte, here 99, that does not reach the
    // picture. The packet 0x82 repeats index 0 three times.
    cases.push_back({"32-bit colour map entries",
                     TgaBuilder(9, 3, 1, 8).Map(1, 32, {30, 20, 10, 99}).Data({0x82, 0}).Build(), 3, 1, {kA, kA, kA},
                     TTargaType::ttRLEColorMapedImage, TTargaColorDepthType::cd8bit});
    cases.push_back({"grey", TgaBuilder(3, 2, 1, 8).Data({0, 200}).Build(), 2, 1,
                     {RGBColor(0, 0, 0), RGBColor(200, 200, 200)}, TTargaType::ttBlackAndWhiteImage,
                     TTargaColorDepthType::cd8bit});
    // 0x81 is a run of two pixels of value 5 and fills the top row. 0x01 is a literal packet of
    // two pixels, 6 and 7, for the row below.
    cases.push_back({"run-length grey across rows", TgaBuilder(11, 2, 2, 8, 0x20).Data({0x81, 5, 0x01, 6, 7}).Build(),
                     2, 2, {RGBColor(5, 5, 5), RGBColor(5, 5, 5), RGBColor(6, 6, 6), RGBColor(7, 7, 7)},
                     TTargaType::ttRLEBlackAndWhiteImage, TTargaColorDepthType::cd8bit});
    // 0x82 gives three kA pixels, two in the first row and one in the second. 0x81 then declares
    // two kB pixels where one place is left, so the surplus pixel is dropped.
    cases.push_back({"a packet past the row end goes on into the next row",
                     TgaBuilder(10, 2, 2, 24, 0x20).Data(Concat({{0x82}, Bgr(kA), {0x81}, Bgr(kB)})).Build(), 2, 2,
                     {kA, kA, kA, kB}, TTargaType::ttRLETrueColorImage, TTargaColorDepthType::cd24bit});
    cases.push_back({"one packet of 8 red pixels fills both rows of 4",
                     TgaBuilder(10, 4, 2, 24).Data({0x87, 0x00, 0x00, 0xFF}).Build(), 4, 2,
                     std::vector<TColor>(8, clRed), TTargaType::ttRLETrueColorImage, TTargaColorDepthType::cd24bit});
    // The last byte is a third of a pixel. A pixel that is not complete is not drawn, so its place
    // stays black like the ones after it.
    cases.push_back({"truncated pixel data leaves the rest black",
                     TgaBuilder(2, 2, 2, 24, 0x20).Data(Concat({Bgr(kA), Bgr(kB), {1}})).Build(), 2, 2,
                     {kA, kB, clBlack, clBlack}, TTargaType::ttTrueColorImage, TTargaColorDepthType::cd24bit});
    // Width 2, so the first file row, kA kB, is the bottom one. The second has one whole pixel and
    // two stray bytes, which makes the middle row kA and black. Nothing is left for the top row.
    cases.push_back({"truncated bottom-up rows: the rows the data does not reach are the top ones, black",
                     TgaBuilder(2, 2, 3, 24).Data(Concat({Bgr(kA), Bgr(kB), Bgr(kA), {1, 2}})).Build(), 2, 3,
                     {clBlack, clBlack, kA, clBlack, kA, kB}, TTargaType::ttTrueColorImage,
                     TTargaColorDepthType::cd24bit});
    cases.push_back({"truncated grey rows leave the rest black",
                     TgaBuilder(3, 3, 2, 8, 0x20).Data({0, 200, 100, 50}).Build(), 3, 2,
                     {RGBColor(0, 0, 0), RGBColor(200, 200, 200), RGBColor(100, 100, 100), RGBColor(50, 50, 50),
                      clBlack, clBlack},
                     TTargaType::ttBlackAndWhiteImage, TTargaColorDepthType::cd8bit});
    // The first packet fills the top row. 0x85 declares a run of six but no colour follows it, so
    // the run gives no pixels.
    cases.push_back({"truncated run-length data leaves the rest black",
                     TgaBuilder(10, 2, 2, 24, 0x20).Data(Concat({{0x81}, Bgr(kA), {0x85}})).Build(), 2, 2,
                     {kA, kA, clBlack, clBlack}, TTargaType::ttRLETrueColorImage, TTargaColorDepthType::cd24bit});
    cases.push_back({"15-bit true colour is not decoded", TgaBuilder(2, 1, 1, 15).Data({0xFF}).Build(), 1, 1,
                     {clBlack}, TTargaType::ttTrueColorImage, TTargaColorDepthType::cd24bit});
    // The load does not fail: the object takes the declared size, stays black and reports 24-bit
    // true colour.
    cases.push_back({"an unknown image type keeps the size with no pixels",
                     TgaBuilder(5, 2, 1, 24).Data(Concat({Bgr(kA), Bgr(kB)})).Build(), 2, 1, {clBlack, clBlack},
                     TTargaType::ttTrueColorImage, TTargaColorDepthType::cd24bit});
    return cases;
}

TEST(TTarga, DecodesTheImageTypes) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.Name);
        TTarga t;
        Load(t, c.File);
        EXPECT_EQ(t.Width(), c.Width);
        EXPECT_EQ(t.Height(), c.Height);
        // The image bitmap is 32 bits for these 8, 16 and 24-bit files alike, and the alpha bitmap
        // gets the picture's size even though none of the cases carries alpha.
        EXPECT_EQ(t.ImageBitmap().PixelFormat(), TPixelFormat::pf32bit);
        EXPECT_EQ(t.AlphaBitmap().Width(), c.Width);
        EXPECT_EQ(Colours(t.ImageBitmap()), c.Expected);
        EXPECT_EQ(t.TargaType, c.Type);
        EXPECT_EQ(t.ColorDepth, c.Depth);
        EXPECT_FALSE(t.IncludeAlphaChannel);
    }
}

TEST(TTarga, ThirtyTwoBitKeepsAlphaInItsOwnBitmap) {
    // The descriptor 0x20 declares no alpha bits, yet the fourth bytes are kept:
    // IncludeAlphaChannel follows the 32-bit depth. Each alpha value is shown as a grey, so 0x40
    // becomes 0x404040.
    const Bytes file = TgaBuilder(2, 2, 1, 32, 0x20).Data({30, 20, 10, 0x40, 60, 50, 40, 0xFF}).Build();
    TTarga t;
    Load(t, file);
    EXPECT_TRUE(t.IncludeAlphaChannel);
    EXPECT_EQ(t.ColorDepth, TTargaColorDepthType::cd32bit);
    EXPECT_EQ(Colours(t.ImageBitmap()), (std::vector<TColor>{kA, kB}));
    ASSERT_EQ(t.AlphaBitmap().Width(), 2);
    ASSERT_EQ(t.AlphaBitmap().Height(), 1);
    EXPECT_EQ(Colours(t.AlphaBitmap()), (std::vector<TColor>{0x404040, 0xFFFFFF}));
}

TEST(TTarga, HeaderCheckGivesTheLayout) {
    struct Case {
        const char* Name;
        int Type, Width, Depth, MapType, EntrySize, MapLength, Descriptor;
        bool Decodable;
        std::size_t RowBytes, MapBytes;
        TPixelFormat Format;
        bool Alpha;
    };
    // RowBytes is the width times the whole bytes in a pixel: 5 * 3 = 15 for 24 bits, and 4 * 1 =
    // 4 for 15 bits, as 15 / 8 gives 1. MapBytes rounds the entry up instead: six 15-bit entries
    // take 6 * 2 = 12 bytes. It is 0 when the map is not read.
    const Case cases[] = {
        {"24-bit true colour", 2, 5, 24, 0, 0, 0, 0, true, 15, 0, TPixelFormat::pf24bit, false},
        {"run-length 16-bit", 10, 5, 16, 0, 0, 0, 0, true, 10, 0, TPixelFormat::pf24bit, false},
        {"32-bit without alpha bits", 2, 3, 32, 0, 0, 0, 0x20, true, 12, 0, TPixelFormat::pf32bit, false},
        {"32-bit with 8 alpha bits", 10, 3, 32, 0, 0, 0, 0x08, true, 12, 0, TPixelFormat::pf32bit, true},
        {"colour map of 15-bit entries", 1, 4, 8, 1, 15, 6, 0, true, 4, 12, TPixelFormat::pf24bit, false},
        {"colour map of 32-bit entries", 9, 4, 8, 1, 32, 6, 0, true, 4, 24, TPixelFormat::pf24bit, false},
        {"colour map of 8-bit entries is not read", 1, 4, 8, 1, 8, 6, 0, true, 4, 0, TPixelFormat::pf24bit, false},
        {"a map without map type 1 is not read", 1, 4, 8, 0, 24, 6, 0, true, 4, 0, TPixelFormat::pf24bit, false},
        {"grey", 11, 7, 8, 0, 0, 0, 0, true, 7, 0, TPixelFormat::pf24bit, false},
        {"15-bit true colour is not decoded", 2, 4, 15, 0, 0, 0, 0, false, 4, 0, TPixelFormat::pf24bit, false},
        {"16-bit grey is not decoded", 3, 4, 16, 0, 0, 0, 0, false, 8, 0, TPixelFormat::pf24bit, false},
        {"alpha bits on 24 bits declare nothing", 2, 4, 24, 0, 0, 0, 0x08, true, 12, 0, TPixelFormat::pf24bit, false},
        {"unknown image type", 5, 4, 24, 0, 0, 0, 0, false, 12, 0, TPixelFormat::pf24bit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTargaHeader h;
        h.ImageType = std::uint8_t(c.Type);
        h.Width = std::uint16_t(c.Width);
        h.Height = 3;
        h.PixelDepth = std::uint8_t(c.Depth);
        h.ColorMapType = std::uint8_t(c.MapType);
        h.ColorMapEntrySize = std::uint8_t(c.EntrySize);
        h.ColorMapLength = std::uint16_t(c.MapLength);
        h.Descriptor = std::uint8_t(c.Descriptor);
        const TTargaLayout l = CheckTargaHeader(h);
        EXPECT_EQ(l.Decodable, c.Decodable);
        EXPECT_EQ(l.RowBytes, c.RowBytes);
        EXPECT_EQ(l.MapBytes, c.MapBytes);
        EXPECT_EQ(l.Format, c.Format);
        EXPECT_EQ(l.Alpha, c.Alpha);
        // In these cases the run-length types are 9, 10 and 11, the plain types 1, 2 and 3 with 8
        // added.
        EXPECT_EQ(l.RunLength, c.Type >= 9);
    }
    // The limit holds for the 32-bit bitmaps the class makes, also when the
    // file is 24 bits: 9000 x 9000 fits at 24 bits, not at 32.
    const vxtest::PictureLimit limit(std::size_t(9000) * 9000 * 3);
    TTargaHeader h;
    h.ImageType = 2;
    h.PixelDepth = 24;
    h.Width = h.Height = 9000;
    // The limit is 243,000,000 bytes, exactly the 24-bit size, while the 32-bit bitmap needs
    // 324,000,000. A check that used the depth in the file would let this header through.
    EXPECT_THROW(CheckTargaHeader(h), EOutOfMemory);
}

// The picture the batch run takes out (TakePicture) and the 32-bit image
// bitmap the class shows are the same pixels, and the header alone gives
// their size.
TEST(TTarga, TakenPictureImageBitmapAndHeaderAgree) {
    struct Case {
        const char* File;
        TPixelFormat Taken;
    };
    const Case cases[] = {
        {"targa/rgb24_raw_bottomup.tga", TPixelFormat::pf24bit},
        {"targa/rgb24_rle_bottomup.tga", TPixelFormat::pf24bit},
        {"targa/cmap8_raw.tga", TPixelFormat::pf24bit},
        {"targa/gray8_rle.tga", TPixelFormat::pf24bit},
        {"targa/rgba32_raw.tga", TPixelFormat::pf32bit},
        {"targa/rgba32_alpha.tga", TPixelFormat::pf32bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        // Two objects are needed because TakePicture moves the picture out and leaves its object
        // empty, so the same one could not be shown afterwards.
        TTarga shown, taken;
        shown.LoadFromFile(vxtest::DataPath(c.File));
        taken.LoadFromFile(vxtest::DataPath(c.File));
        const TBitmap picture = taken.TakePicture();
        EXPECT_TRUE(taken.Empty());
        EXPECT_EQ(picture.PixelFormat(), c.Taken);
        EXPECT_EQ(shown.ImageBitmap().PixelFormat(), TPixelFormat::pf32bit);
        EXPECT_EQ(Colours(picture), Colours(shown.ImageBitmap()));
        EXPECT_EQ(picture.AlphaFormat(), shown.ImageBitmap().AlphaFormat());

        TFileStream file(vxtest::DataPath(c.File), fmOpenRead);
        TPictureInfo info;
        ASSERT_TRUE(TTarga().ReadInfo(file, info));
        EXPECT_EQ(info.Width, picture.Width());
        EXPECT_EQ(info.Height, picture.Height());
        // The info describes the 32-bit bitmap the class makes, not the file, so 24-bit and 8-bit
        // files report 32 here as well.
        EXPECT_EQ(info.BitsPerPixel, 32);
        EXPECT_EQ(info.HasAlpha, picture.AlphaFormat() != TAlphaFormat::afIgnored);
    }
}

// A 32-bit file declares alpha with the descriptor's alpha bits; the picture
// then goes over white when it is made 24 bits for a JPEG, unless its fourth
// byte is 0 everywhere (writers that leave it so mean an opaque picture).
TEST(TTarga, DeclaredAlphaGoesOverWhite) {
    struct Case {
        const char* Name;
        int Descriptor;
        Bytes Pixels;  // blue, green, red, alpha; top row first
        std::vector<TColor> Expected;
    };
    // 0x28 is 0x20, top row first, plus 8 alpha bits. For the last pixel of the first case alpha
    // is 128 of 255: red becomes (200 * 128 + 255 * 127) / 255 = 227, and green and blue, both 0,
    // become 127.
    const Case cases[] = {
        {"8 alpha bits: transparent is white, opaque keeps its colour", 0x28,
         {30, 20, 10, 0, 60, 50, 40, 255, 0, 0, 200, 0x80}, {clWhite, kB, RGBColor(227, 127, 127)}},
        {"no alpha bits: the fourth byte is ignored", 0x20, {30, 20, 10, 0, 60, 50, 40, 255, 0, 0, 200, 0x80},
         {kA, kB, RGBColor(200, 0, 0)}},
        {"8 alpha bits, fourth byte 0 everywhere: opaque", 0x28, {30, 20, 10, 0, 60, 50, 40, 0, 0, 0, 200, 0},
         {kA, kB, RGBColor(200, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTarga t;
        Load(t, TgaBuilder(2, 3, 1, 32, c.Descriptor).Data(c.Pixels).Build());
        EXPECT_EQ(Colours(To24Bit(t.TakePicture())), c.Expected);
    }
    // An ImageMagick file with transparency, against ImageMagick's own
    // picture of it over white.
    TTarga t;
    t.LoadFromFile(vxtest::DataPath("targa/rgba32_alpha.tga"));
    EXPECT_EQ(vxtest::CountDifferences(To24Bit(t.ImageBitmap()), vxtest::ReadNetpbm(vxtest::DataPath(
                                                                      "targa/rgba32_alpha_reference.ppm"))),
              0);
}

TEST(TTarga, KeepsTheImageIdAndRaisesTheChangeNotification) {
    TgaBuilder b(2, 1, 1, 24);
    b.Id = "scan 42";
    b.Data(Bgr(kA));
    TTarga t;
    int changes = 0;
    t.OnChange = [&](void*) { ++changes; };
    Load(t, b.Build());
    EXPECT_EQ(t.ImageID(), "scan 42");
    // A load fills two bitmaps but signals a single change, so an owner redraws once.
    EXPECT_EQ(changes, 1);
}

TEST(TTarga, ColourMapLongerThanThePaletteIsSkippedSafely) {
    // 1200 map entries: the 1000 the palette holds are kept, the rest are read
    // past so that the pixel data is found.
    Bytes map;
    for (int i = 0; i < 1200; ++i) {
        // Green holds the high byte of the index, so entries 256 apart differ: 5 is (5, 0, 7) and
        // 261 is (5, 1, 7).
        const Bytes e = Bgr(RGBColor(std::uint8_t(i), std::uint8_t(i >> 8), 7));
        map.insert(map.end(), e.begin(), e.end());
    }
    // If reading stopped after entry 1000, the 200 entries left, 600 bytes, would be taken for
    // pixels and the two colours below would be wrong.
    const Bytes file = TgaBuilder(1, 2, 1, 8).Map(1200, 24, map).Data({5, 255}).Build();
    TTarga t;
    Load(t, file);
    EXPECT_EQ(Colours(t.ImageBitmap()), (std::vector<TColor>{RGBColor(5, 0, 7), RGBColor(255, 0, 7)}));
    // The last entry the palette keeps: 999 is 3 * 256 + 231, so its red is 231.
    EXPECT_EQ(t.TargaPalette()[999].Red, std::uint8_t(999 & 0xFF));
}

TEST(TTarga, IncompleteHeadersRaiseTheStreamError) {
    const Bytes full = TgaBuilder(1, 1, 1, 8).Map(4, 24, Bytes(12, 1)).Data({0}).Build();
    // The full file has 18 header bytes, 12 map bytes and one pixel. Sizes 0, 10 and 17 stop
    // inside the header and 25 stops inside the colour map. Both raise an error, unlike missing
    // pixel data, which only leaves black.
    for (std::size_t size : {std::size_t(0), std::size_t(10), std::size_t(17), std::size_t(25)}) {
        SCOPED_TRACE(size);
        TTarga t;
        EXPECT_THROW(Load(t, Bytes(full.begin(), full.begin() + std::ptrdiff_t(size))), EReadError);
    }
}

TEST(TTarga, HugeDeclaredSizeRaisesTheMemoryError) {
    TTarga t;
    // The builder adds no pixels, so the header alone has to cause the error. 65535 x 65535 pixels
    // of four bytes are about 17 GB; without a check on the size, the file would count as one with
    // truncated pixel data.
    EXPECT_THROW(Load(t, TgaBuilder(2, 65535, 65535, 32).Build()), EOutOfMemory);
}

TEST(TTarga, DecodesFilesWrittenByNetpbmAndCraftedOnes) {
    struct Case {
        const char* File;
        const char* Reference;
    };
    const Case cases[] = {
        {"targa/rgb24_raw_bottomup.tga", "targa/reference.ppm"},
        {"targa/rgb24_rle_bottomup.tga", "targa/reference.ppm"},
        {"targa/cmap8_raw.tga", "targa/cmap8_reference.ppm"},
        {"targa/cmap8_rle.tga", "targa/cmap8_reference.ppm"},
        {"targa/gray8_rle.tga", "targa/gray8_reference.ppm"},
        {"targa/rgba32_raw.tga", "targa/reference.ppm"},
        {"targa/cmap8_first16.tga", "targa/cmap8_first16_reference.ppm"},
        {"targa/rle24_across_rows.tga", "targa/rle24_across_rows_reference.ppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TTargaImage image;
        image.LoadFromFile(vxtest::DataPath(c.File));
        EXPECT_EQ(vxtest::CountDifferences(image.Bitmap(), vxtest::ReadNetpbm(vxtest::DataPath(c.Reference))), 0);
    }
    // The alpha of the 32-bit file grows from left to right, the same on every row.
    TTarga t;
    t.LoadFromFile(vxtest::DataPath("targa/rgba32_raw.tga"));
    EXPECT_EQ(t.AlphaBitmap().GetPixelColor(0, 0), 0u);
    for (int y = 0; y < t.Height(); ++y)
        for (int x = 1; x < t.Width(); ++x) {
            EXPECT_GT(GetRValue(t.AlphaBitmap().GetPixelColor(x, y)), GetRValue(t.AlphaBitmap().GetPixelColor(x - 1, y)));
            EXPECT_EQ(t.AlphaBitmap().GetPixelColor(x, y), t.AlphaBitmap().GetPixelColor(x, 0));
        }
}

TEST(TTarga, MissingFileRaisesTheOpenError) {
    TTarga t;
    EXPECT_THROW(t.LoadFromFile("/nonexistent/picture.tga"), EFOpenError);
}

// --- Writing -----------------------------------------------------------------

TEST(TargaRleEncoder, SplitsPacketsAt128Pixels) {
    struct Case {
        const char* Name;
        std::vector<TColor> Row;
        std::vector<std::uint8_t> Headers;  // packet headers in order
    };
    std::vector<TColor> equal200(200, kA), different130, mixed = {kA, kB, kB, kB, kC, kD, kD};
    for (int i = 0; i < 130; ++i) different130.push_back(RGBColor(std::uint8_t(i), 0, 0));
    std::vector<TColor> equal129(129, kC);
    // A header of 0xFF is a run of 128, the longest a packet can hold. 200 equal pixels leave 72,
    // written as 0x80 + 71. Of 129 equal pixels one is left, and a single pixel is written as a
    // literal with header 0. 130 different pixels give literals of 128 and 2, headers 127 and 1.
    const Case cases[] = {
        {"200 equal pixels", equal200, {0xFF, 0x80 + 71}},
        {"130 different pixels", different130, {127, 1}},
        {"an equal pair ends a literal packet", mixed, {0, 0x82, 0, 0x81}},
        {"129 equal pixels", equal129, {0xFF, 0}},
        {"one pixel", {kA}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes row;
        for (TColor col : c.Row) {
            const Bytes p = Bgr(col);
            row.insert(row.end(), p.begin(), p.end());
        }
        Bytes out;
        EncodeTargaRLE24(row, out);
        // Walk the packets, collect headers, and decode them back.
        std::vector<std::uint8_t> headers;
        for (std::size_t i = 0; i < out.size();) {
            const std::uint8_t h = out[i];
            headers.push_back(h);
            // A run stores one colour of three bytes after its header, a literal packet stores (h
            // & 127) + 1 of them. So 0x82 moves on by 4 bytes and 0x01 by 7.
            i += 1 + 3 * ((h & 0x80) ? 1 : (h & 127) + 1);
        }
        EXPECT_EQ(headers, c.Headers);
        Bytes back(row.size());
        // Consumed must reach the end of the output: the encoder may not write bytes that the
        // decoder does not need to fill the row.
        EXPECT_EQ(DecodeTargaRLE(out, back, 24).Consumed, out.size());
        EXPECT_EQ(back, row);
    }
}

TBitmap Sample32(int w, int h) {
    TBitmap b = vxtest::PatternBitmap(w, h);
    b.SetPixelFormat(TPixelFormat::pf32bit);
    return b;
}

TEST(TTarga, SavesAndReadsBackEveryWriterForm) {
    struct Case {
        const char* Name;
        TTargaType Type;
        TTargaColorDepthType Depth;
        int ExpectedImageType;
        int ExpectedDepth;
        int Tolerance;
    };
    // The type outranks the depth for run-length files: 32 bits are asked for and 24 are written.
    // The colour-mapped request is written as plain 24-bit true colour. The 16-bit form keeps the
    // upper five bits of a channel, so a value may come back up to 7 lower, as 255 does with 248.
    const Case cases[] = {
        {"run-length 24-bit", TTargaType::ttRLETrueColorImage, TTargaColorDepthType::cd32bit, 10, 24, 0},
        {"uncompressed 24-bit", TTargaType::ttTrueColorImage, TTargaColorDepthType::cd24bit, 2, 24, 0},
        {"8-bit depth writes 24 bits", TTargaType::ttColorMapedImage, TTargaColorDepthType::cd8bit, 2, 24, 0},
        {"uncompressed 16-bit", TTargaType::ttTrueColorImage, TTargaColorDepthType::cd16bit, 2, 16, 7},
        {"uncompressed 32-bit", TTargaType::ttTrueColorImage, TTargaColorDepthType::cd32bit, 2, 32, 0},
    };
    const TBitmap picture = Sample32(21, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTarga t;
        t.ImageBitmap().Assign(&picture);
        t.TargaType = c.Type;
        t.ColorDepth = c.Depth;
        TMemoryStream s;
        t.SaveToStream(s);
        ASSERT_GE(s.Size(), 18);
        // Bytes 2, 16 and 17 of the header are the image type, the pixel depth and the descriptor.
        // Descriptor 0 means bottom-up rows, and no alpha bits are declared even for the 32-bit
        // form.
        EXPECT_EQ(s.Data()[2], c.ExpectedImageType);
        EXPECT_EQ(s.Data()[16], c.ExpectedDepth);
        EXPECT_EQ(s.Data()[17], 0);
        s.SetPosition(0);
        TTarga back;
        back.LoadFromStream(s);
        ASSERT_EQ(back.Width(), 21);
        ASSERT_EQ(back.Height(), 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 21; ++x) {
                const TColor a = picture.GetPixelColor(x, y), b = back.ImageBitmap().GetPixelColor(x, y);
                EXPECT_NEAR(GetRValue(a), GetRValue(b), c.Tolerance);
                EXPECT_NEAR(GetGValue(a), GetGValue(b), c.Tolerance);
                EXPECT_NEAR(GetBValue(a), GetBValue(b), c.Tolerance);
            }
    }
}

TEST(TTarga, ThirtyTwoBitWriterTakesAlphaFromTheAlphaBitmap) {
    TTarga t;
    const TBitmap picture = Sample32(3, 2);
    t.ImageBitmap().Assign(&picture);
    TBitmap alpha(3, 2, TPixelFormat::pf32bit);
    // The writer takes alpha from the blue byte of the alpha bitmap. Red and green are left at 0
    // so that reading another channel would give 0 instead of 0x77.
    alpha.Canvas().Brush.Color = RGBColor(0, 0, 0x77);  // blue byte 0x77
    alpha.Canvas().FillRect(TRect(0, 0, 3, 2));
    t.AlphaBitmap().Assign(&alpha);
    t.TargaType = TTargaType::ttTrueColorImage;
    t.ColorDepth = TTargaColorDepthType::cd32bit;
    TMemoryStream s;
    t.SaveToStream(s);
    // The pixels start right after the 18 header bytes, as there is no id or colour map. Offset 3
    // is the fourth byte of the first pixel. On reading back it fills all three channels, hence
    // 0x777777.
    EXPECT_EQ(s.Data()[18 + 3], 0x77);
    s.SetPosition(0);
    TTarga back;
    back.LoadFromStream(s);
    EXPECT_TRUE(back.IncludeAlphaChannel);
    EXPECT_EQ(back.AlphaBitmap().GetPixelColor(2, 1), 0x777777u);
}

TEST(TTarga, SaveToFileChoosesTheFormatByName) {
    vxtest::TempDir dir;
    TTarga t;
    const TBitmap picture = Sample32(5, 4);
    t.ImageBitmap().Assign(&picture);
    t.TargaType = TTargaType::ttRLETrueColorImage;
    // The extension decides, in upper case too: a .BMP name gives a Windows bitmap although a
    // Targa type is set on the object.
    t.SaveToFile(dir.File("out.BMP"));
    const Bytes bmp = vxtest::ReadFileBytes(dir.File("out.BMP"));
    ASSERT_GE(bmp.size(), 2u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    t.SaveToFile(dir.File("out.tga"));
    const Bytes tga = vxtest::ReadFileBytes(dir.File("out.tga"));
    ASSERT_GE(tga.size(), 18u);
    EXPECT_EQ(tga[2], 10);
    EXPECT_EQ(tga[16], 24);
}

TEST(TTarga, BitmapsStayThirtyTwoBits) {
    TTarga t;
    TBitmap b24(4, 3, TPixelFormat::pf24bit);
    // Assign brings in a 24-bit bitmap, and the Targa turns its own back to 32 bits. Code that
    // goes through the pixels can therefore count on four bytes each.
    t.ImageBitmap().Assign(&b24);
    EXPECT_EQ(t.ImageBitmap().PixelFormat(), TPixelFormat::pf32bit);
    t.AlphaBitmap().Assign(&b24);
    EXPECT_EQ(t.AlphaBitmap().PixelFormat(), TPixelFormat::pf32bit);
}

TEST(TTarga, ClipboardAndStoredDataRoundTrip) {
    TTarga t;
    const TBitmap picture = Sample32(6, 3);
    t.ImageBitmap().Assign(&picture);
    t.TargaType = TTargaType::ttTrueColorImage;
    t.ColorDepth = TTargaColorDepthType::cd24bit;

    std::uint16_t format = 0;
    TClipboardData data;
    // One entry is put in beforehand to show that saving clears the palette.
    TPalette palette{{1, 2, 3, 0}};
    t.SaveToClipboardFormat(format, data, palette);
    EXPECT_EQ(format, 20);
    EXPECT_TRUE(palette.empty());
    ASSERT_GE(data.Bytes.size(), 4u);
    // The data begins with a four-byte length that does not count itself. Comparing the two low
    // bytes is enough for a picture this small: 6 * 3 * 3 pixel bytes plus the header.
    EXPECT_EQ(std::size_t(data.Bytes[0] | (data.Bytes[1] << 8)), data.Bytes.size() - 4);

    TTarga fromClip;
    fromClip.LoadFromClipboardFormat(20, data, {});
    EXPECT_EQ(Colours(fromClip.ImageBitmap()), Colours(picture));
    TTarga ignored;
    ignored.LoadFromClipboardFormat(CF_BITMAP, data, {});  // other formats are not read
    EXPECT_TRUE(ignored.Empty());

    TMemoryStream stored;
    t.WriteData(stored);
    EXPECT_EQ(stored.Data()[0], 6);  // "TTarga"
    // WriteData stores uncompressed 32 bits and leaves these settings on the object. The depth was
    // 24 bits before the call, so a caller that saves again afterwards must set it anew.
    EXPECT_EQ(t.TargaType, TTargaType::ttTrueColorImage);
    EXPECT_EQ(t.ColorDepth, TTargaColorDepthType::cd32bit);
    stored.SetPosition(0);
    TTarga fromData;
    fromData.ReadData(stored);
    EXPECT_EQ(Colours(fromData.ImageBitmap()), Colours(picture));

    // Stored data may also hold a Windows bitmap.
    TMemoryStream withBmp;
    // Builds by hand the prefix that WriteData puts before the picture: a length byte and then the
    // class name. ReadData has to tell from what follows whether it is a Targa or a bitmap.
    const std::uint8_t len = 6;
    withBmp.WriteBuffer(&len, 1);
    withBmp.WriteBuffer("TTarga", 6);
    TBitmap b24 = vxtest::PatternBitmap(4, 2);
    b24.SaveToStream(withBmp);
    withBmp.SetPosition(0);
    TTarga fromBmp;
    fromBmp.ReadData(withBmp);
    EXPECT_EQ(fromBmp.ImageBitmap().PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(Colours(fromBmp.ImageBitmap()), Colours(b24));
}

TEST(TTarga, AssignCopiesBothBitmapsNotTheHeader) {
    TTarga a;
    Load(a, TgaBuilder(2, 2, 1, 32).Data({1, 2, 3, 4, 5, 6, 7, 8}).Build());
    TTarga b;
    b.Assign(&a);
    EXPECT_EQ(Colours(b.ImageBitmap()), Colours(a.ImageBitmap()));
    EXPECT_EQ(Colours(b.AlphaBitmap()), Colours(a.AlphaBitmap()));
    // Width comes from the header of the last load, not from the image bitmap, which is 2 pixels
    // wide here. After Assign, take the size from ImageBitmap.
    EXPECT_EQ(b.Width(), 0);  // the header stays as it was
}

TEST(TTarga, RegistersNoExtension) {
    InitializeFormats();
    for (const TFileFormat& f : FileFormats()) EXPECT_NE(f.GraphicClass, &TTarga::StaticClass()) << f.Extension;
}

// --- The holder ------------------------------------------------------------------

TEST(TTargaImage, FollowsEachLoadOfItsTarga) {
    TTargaImage image;
    // With AutoSize the holder takes the size of the picture it loads, which is what the 16 x 12
    // below shows.
    image.AutoSize = true;
    int changes = 0;
    image.OnChange = [&](void*) { ++changes; };
    image.LoadFromFile(vxtest::DataPath("targa/rgba32_raw.tga"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(image.Width(), 16);
    EXPECT_EQ(image.Height(), 12);
    EXPECT_EQ(image.TargaType(), TTargaType::ttTrueColorImage);
    EXPECT_EQ(image.ColorDepth(), TTargaColorDepthType::cd32bit);
    EXPECT_TRUE(image.IncludeAlphaChannel());

    TBitmap canvas(16, 12, TPixelFormat::pf24bit);
    // ViewType chooses which of the two bitmaps Paint draws. Both views go onto the same canvas,
    // so the second Paint has to cover the first.
    image.ViewType = TTargaViewType::tvAlphaChannel;
    image.Paint(canvas.Canvas());
    EXPECT_EQ(canvas.GetPixelColor(0, 5), 0u);  // alpha 0 at the left edge
    image.ViewType = TTargaViewType::tvBitmap;
    image.Paint(canvas.Canvas());
    EXPECT_EQ(canvas.GetPixelColor(3, 5), image.Bitmap().GetPixelColor(3, 5));
}

// A change to one of the three settings adjusts the others. Alpha needs 32 bits and uncompressed
// true colour; choosing 8 bits drops alpha and turns true colour into colour-mapped; choosing grey
// brings the depth down to 8 bits.
TEST(TTargaImage, KeepsTypeDepthAndAlphaConsistent) {
    TTargaImage image;
    image.SetIncludeAlphaChannel(true);
    EXPECT_EQ(image.ColorDepth(), TTargaColorDepthType::cd32bit);
    EXPECT_EQ(image.TargaType(), TTargaType::ttTrueColorImage);
    image.SetColorDepth(TTargaColorDepthType::cd8bit);
    EXPECT_FALSE(image.IncludeAlphaChannel());
    EXPECT_EQ(image.TargaType(), TTargaType::ttColorMapedImage);
    // The run-length property survives the change of depth: run-length true colour at 8 bits
    // becomes run-length colour-mapped, not the plain form seen above.
    image.SetTargaType(TTargaType::ttRLETrueColorImage);
    image.SetColorDepth(TTargaColorDepthType::cd8bit);
    EXPECT_EQ(image.TargaType(), TTargaType::ttRLEColorMapedImage);
    image.SetColorDepth(TTargaColorDepthType::cd24bit);
    image.SetTargaType(TTargaType::ttBlackAndWhiteImage);
    EXPECT_EQ(image.ColorDepth(), TTargaColorDepthType::cd8bit);
    // The Targa writes what the holder chose.
    EXPECT_EQ(image.Targa().TargaType, TTargaType::ttBlackAndWhiteImage);
    EXPECT_EQ(image.Targa().ColorDepth, TTargaColorDepthType::cd8bit);
}

}  // namespace
