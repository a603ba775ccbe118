#include "formats/family/ReaderFamilyGif.h"
#include "formats/family/ReaderFamilyPcx.h"
#include "formats/family/ReaderFamilyTarga.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "convert/Engine.h"
#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "formats/PictureFixtures.h"
#include "formats/Registry.h"
#include "formats/targa/TargaCodec.h"
#include "platform/SafeMath.h"

using namespace vx;
using vxtest::Bytes;

namespace {

// Exceptions from LoadFromStream pass straight through to the caller, which the error tests depend
// on. The stream lives only for the duration of the call.
template <typename G>
void Load(G& g, const Bytes& bytes) {
    TMemoryStream s(bytes.data(), bytes.size());
    g.LoadFromStream(s);
}

using vxtest::GeneralErrorOf;

// Flattens the picture row by row from y = 0, left to right, which is the order of every expected
// colour list here. In a 4 by 2 picture, element 5 is the pixel at x = 1, y = 1.
std::vector<TColor> Colours(const TBitmap& b) {
    std::vector<TColor> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelColor(x, y));
    return out;
}

// --- Registration ------------------------------------------------------------

TEST(ReaderFamily, RegistersItsExtensionsInTableOrder) {
    InitializeFormats();
    std::vector<std::string> seen;
    for (const TFileFormat& f : FileFormats()) {
        const TGraphicClass* c = f.GraphicClass;
        // The three reader classes are matched by identity, so an additional extension registered
        // for one of them would show up and fail the comparison. The rle and dib entries must be
        // picked by extension, because they belong to the general TBitmap class.
        if (c == &TGIFGraphic::StaticClass() || c == &TPCXGraphic::StaticClass() ||
            c == &TTargaGraphic::StaticClass() || f.Extension == "rle" || f.Extension == "dib")
            seen.push_back(f.Extension + " " + f.Description);
    }
    // The comparison covers order as well as content. The entries run in descending order of
    // extension, from win down to dib, so a new one has to be placed accordingly.
    const std::vector<std::string> expected = {
        "win Truevision images",      "vst Truevision images",
        "vda Truevision images",      "tga Truevision images",
        "scr Word 5.x screen capture images",
        "rle Windows bitmap",         "pcx ZSoft PCX images",
        "pcc ZSoft PCC images",       "icb Truevision images",
        "gif CompuServe images",      "dib Windows bitmap",
    };
    EXPECT_EQ(seen, expected);
}

TEST(ReaderFamily, ExtensionsResolveToTheFamilyInAnyCase) {
    InitializeFormats();
    struct Case {
        const char* Extension;
        const TGraphicClass* Class;
    };
    const Case cases[] = {
        {"gif", &TGIFGraphic::StaticClass()},   {"GIF", &TGIFGraphic::StaticClass()},
        {"Gif", &TGIFGraphic::StaticClass()},   {"PCX", &TPCXGraphic::StaticClass()},
        {"pcc", &TPCXGraphic::StaticClass()},   {"scr", &TPCXGraphic::StaticClass()},
        {"tga", &TTargaGraphic::StaticClass()}, {"WIN", &TTargaGraphic::StaticClass()},
        {"vst", &TTargaGraphic::StaticClass()}, {"vda", &TTargaGraphic::StaticClass()},
        {"icb", &TTargaGraphic::StaticClass()}, {"rle", &TBitmap::StaticClass()},
        {"dib", &TBitmap::StaticClass()},
    };
    for (const Case& c : cases) EXPECT_EQ(FindReaderByExtension(c.Extension), c.Class) << c.Extension;
    // Each reader must descend from TBitmap, and looking up its own class name must lead back to
    // the very same class object.
    for (const TGraphicClass* c :
         {&TGIFGraphic::StaticClass(), &TPCXGraphic::StaticClass(), &TTargaGraphic::StaticClass()}) {
        EXPECT_TRUE(c->InheritsFrom(&TBitmap::StaticClass())) << c->Name;
        EXPECT_EQ(FindReaderByClassName(c->Name), c);
    }
}

// --- GIF ------------------------------------------------------------------------

struct GifLayout {
    // The defaults describe a 4 by 2 image filling its screen, so a test normally sets just a
    // colour table and eight indices. BuildGif does not check that Indices matches Width times
    // Height; each test keeps them in step.
    std::string Signature = "GIF89a";
    int ScreenWidth = 4, ScreenHeight = 2;
    std::vector<TColor> Global;  // empty: no global table
    Bytes Before;                // bytes between the screen and the image
    int Width = 4, Height = 2;
    bool Interlaced = false;
    std::vector<TColor> Local;
    Bytes Indices;  // in file order
    unsigned MinCodeSize = 2;
    std::size_t TruncateData = SIZE_MAX;  // keep only this many LZW bytes, no terminator
};

// Writes exactly the entries given, without padding. The size announced by TableFlags is a power
// of two, so a table must have 2, 4, 8 and so on entries or the bytes after it would be read as
// colours.
void PutTable(Bytes& b, const std::vector<TColor>& t) {
    for (TColor c : t) {
        b.push_back(GetRValue(c));
        b.push_back(GetGValue(c));
        b.push_back(GetBValue(c));
    }
}

// The high bit announces a table and the low bits hold n for a size of 2 to the power n + 1. Two
// colours give 0x80, four give 0x81 and sixteen give 0x83; an empty table gives 0, meaning none is
// present.
std::uint8_t TableFlags(const std::vector<TColor>& t) {
    if (t.empty()) return 0;
    int bits = 0;
    while ((2u << bits) < t.size()) ++bits;
    return std::uint8_t(0x80 | bits);
}

// Emits the parts in file order: signature, screen descriptor, global table, the extra bytes,
// image descriptor, local table, code size and the compressed data in sub-blocks. The sizes are
// written as given, so a layout can deliberately contradict its own data.
Bytes BuildGif(const GifLayout& g) {
    Bytes b(g.Signature.begin(), g.Signature.end());
    vxtest::PutLe16(b, unsigned(g.ScreenWidth));
    vxtest::PutLe16(b, unsigned(g.ScreenHeight));
    b.push_back(TableFlags(g.Global));
    // These two zeros are the background colour index and the pixel aspect ratio, which complete
    // the seven-byte screen descriptor.
    b.push_back(0);
    b.push_back(0);
    PutTable(b, g.Global);
    b.insert(b.end(), g.Before.begin(), g.Before.end());
    b.push_back(',');
    // The image is placed at left 0, top 0 of the screen.
    vxtest::PutLe16(b, 0);
    vxtest::PutLe16(b, 0);
    vxtest::PutLe16(b, unsigned(g.Width));
    vxtest::PutLe16(b, unsigned(g.Height));
    // The descriptor's flags byte shares the table bits of the screen's and adds 0x40 for
    // interlaced row order.
    b.push_back(std::uint8_t(TableFlags(g.Local) | (g.Interlaced ? 0x40 : 0)));
    PutTable(b, g.Local);
    b.push_back(std::uint8_t(g.MinCodeSize));
    vxtest::LzwOptions o;
    o.MinCodeSize = g.MinCodeSize;
    Bytes lzw = vxtest::LzwEncode(g.Indices, o);
    // The default of SIZE_MAX is never below the encoded size, so nothing is cut unless a test
    // asks for it. Cutting before the split into sub-blocks keeps each length byte true to the
    // data behind it; only the end of the stream is absent.
    const bool truncated = g.TruncateData < lzw.size();
    if (truncated) lzw.resize(g.TruncateData);
    // A sub-block's length is a single byte, so it carries at most 255 bytes. Encoded data of 300
    // bytes would become one block of 255 and one of 45.
    for (std::size_t i = 0; i < lzw.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, lzw.size() - i);
        b.push_back(std::uint8_t(n));
        b.insert(b.end(), lzw.begin() + std::ptrdiff_t(i), lzw.begin() + std::ptrdiff_t(i + n));
    }
    // A zero-length sub-block ends the image data and the semicolon ends the file. Truncated files
    // get neither, so the reader runs into the end of the stream.
    if (!truncated) {
        b.push_back(0);
        b.push_back(';');
    }
    return b;
}

// Four colours match the default code size of 2, whose indices run from 0 to 3: 0 is black, 1 red,
// 2 lime and 3 blue.
const std::vector<TColor> kFour = {clBlack, clRed, clLime, clBlue};

TEST(TGIFGraphic, DecodesImages) {
    struct Case {
        const char* Name;
        GifLayout Layout;
        int Width, Height;
        std::vector<TColor> Expected;
    };
    std::vector<Case> cases;
    {
        GifLayout g;
        g.Global = kFour;
        g.Indices = {0, 1, 2, 3, 3, 2, 1, 0};
        cases.push_back({"plain", g, 4, 2, {clBlack, clRed, clLime, clBlue, clBlue, clLime, clRed, clBlack}});
    }
    {
        GifLayout g;
        g.Global = kFour;
        g.Width = g.Height = 0;
        g.Indices = {1, 1, 1, 1, 2, 2, 2, 2};
        cases.push_back({"zero size takes the screen's", g, 4, 2, {clRed, clRed, clRed, clRed, clLime, clLime, clLime, clLime}});
    }
    {
        GifLayout g;
        g.Signature = "gif87a";
        g.Global = kFour;
        // Parentheses matter here: this makes eight bytes of value 3, whereas braces would make
        // the two bytes 8 and 3.
        g.Indices = Bytes(8, 3);
        cases.push_back({"lower-case signature", g, 4, 2, std::vector<TColor>(8, clBlue)});
    }
    {
        GifLayout g;
        g.Global = kFour;
        g.Local = {clYellow, clNavy};
        g.Indices = {0, 1, 0, 1, 1, 0, 1, 0};
        cases.push_back({"local table replaces the global one", g, 4, 2,
                         {clYellow, clNavy, clYellow, clNavy, clNavy, clYellow, clNavy, clYellow}});
    }
    {
        // Graphic control extension (its zero flags byte ends the skip) and a junk byte.
        GifLayout g;
        g.Global = kFour;
        g.Before = {'!', 0xF9, 4, 0, 0, 0, 0, 0, 0x55};
        g.Indices = Bytes(8, 2);
        cases.push_back({"extensions are skipped", g, 4, 2, std::vector<TColor>(8, clLime)});
    }
    {
        // Rows in file order of the four passes: 0, 8 | 4 | 2, 6 | 1, 3, 5, 7, 9.
        GifLayout g;
        g.ScreenWidth = 1;
        g.ScreenHeight = 10;
        g.Width = 1;
        g.Height = 10;
        g.Interlaced = true;
        // The row numbers used as indices go up to 9, which needs four bits, and the sixteen greys
        // fill the matching table.
        g.MinCodeSize = 4;
        std::vector<TColor> grey;
        for (int i = 0; i < 16; ++i) grey.push_back(RGBColor(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)));
        g.Global = grey;
        // Each index equals the row it belongs to, and grey number i has all three components
        // equal to i. After correct reordering, row y therefore shows grey y, so a misplaced row
        // can be recognised from its colour.
        g.Indices = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
        std::vector<TColor> expected;
        for (int y = 0; y < 10; ++y) expected.push_back(grey[std::size_t(y)]);
        cases.push_back({"interlaced rows", g, 1, 10, expected});
    }
    {
        GifLayout g;
        g.Global = {clWhite, clRed};
        // With a code size of 2 the data may legally hold indices 2 and 3 although the table ends
        // at 1, so the encoding is valid and only the colour lookup goes past the table.
        g.Indices = {0, 1, 2, 3, 3, 2, 1, 0};
        cases.push_back({"indices past the colour table are black", g, 4, 2,
                         {clWhite, clRed, clBlack, clBlack, clBlack, clBlack, clRed, clWhite}});
    }
    {
        GifLayout g;
        g.ScreenWidth = g.Width = 40;
        g.ScreenHeight = g.Height = 30;
        g.Global = kFour;
        g.Indices = vxtest::SampleBytes(1200, 9, 4);
        // Thirty bytes cannot be relied on to cover all 1200 pixels, so the expected list stays
        // empty and only the format and the full 40 by 30 size are checked.
        g.TruncateData = 30;
        cases.push_back({"truncated data decodes what is there", g, 40, 30, {}});
    }
    {
        GifLayout g;
        g.ScreenWidth = g.Width = 0;  // found by fuzzing: a zero-width image
        g.Global = kFour;
        g.Indices = {};
        cases.push_back({"zero width everywhere", g, 0, 2, {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TGIFGraphic gif;
        Load(gif, BuildGif(c.Layout));
        EXPECT_EQ(gif.PixelFormat(), TPixelFormat::pf8bit);
        EXPECT_EQ(gif.Width(), c.Width);
        EXPECT_EQ(gif.Height(), c.Height);
        // An empty list means the pixels are not compared, as in the truncated and zero-width
        // cases.
        if (!c.Expected.empty()) {
            EXPECT_EQ(Colours(gif), c.Expected);
        }
    }
}

TEST(TGIFGraphic, ScanStopsAtTheFirstTerminatorByte) {
    // The comment's data holds a zero and then ';': the scan ends there with
    // an empty picture although an image follows.
    GifLayout g;
    g.Global = kFour;
    g.Before = {'!', 0xFE, 2, 0, ';'};
    g.Indices = Bytes(8, 1);
    TGIFGraphic gif;
    Load(gif, BuildGif(g));
    EXPECT_TRUE(gif.Empty());
}

TEST(TGIFGraphic, Errors) {
    GifLayout ok;
    ok.Global = kFour;
    ok.Indices = Bytes(8, 1);
    const Bytes good = BuildGif(ok);

    GifLayout notGif = ok;
    notGif.Signature = "GIT89a";
    GifLayout huge = ok;
    huge.Width = huge.Height = 65535;
    // Header, table, descriptor, code size; then clear and code 7, which has no entry.
    const Bytes badCode = vxtest::Concat({Bytes(good.begin(), good.begin() + 13 + 12 + 10), {2, 0x04, 0x07, 0}});

    struct Case {
        const char* Name;
        Bytes File;
        std::string Message;
    };
    const Case cases[] = {
        {"not a GIF", BuildGif(notGif), "Not a valid GIF file."},
        {"bad LZW code", badCode, "GIF LZW: invalid opcode."},
        // A truncated file says so, and where its data ends.
        {"ends before the image", Bytes(good.begin(), good.begin() + 20),
         "stream error: Fichier tronqué à l'octet 13 : 12 octets attendus, 7 octets restants"},
        {"empty", Bytes(), "stream error: Fichier tronqué à l'octet 0 : 6 octets attendus, plus rien"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TGIFGraphic gif;
        EXPECT_EQ(GeneralErrorOf([&] { Load(gif, c.File); }), c.Message);
    }
    TGIFGraphic gif;
    EXPECT_THROW(Load(gif, BuildGif(huge)), EOutOfMemory);
}

TEST(TGIFGraphic, ReadsFilesWrittenByImageMagick) {
    // Both files are held against the same reference, so the interlaced one passes only if its
    // rows are put back in order.
    const vxtest::RgbPicture ref = vxtest::ReadNetpbm(vxtest::DataPath("gif/family_reference.ppm"));
    for (const char* f : {"gif/family_plain.gif", "gif/family_interlaced.gif"}) {
        SCOPED_TRACE(f);
        TGIFGraphic gif;
        gif.LoadFromFile(vxtest::DataPath(f));
        EXPECT_EQ(vxtest::CountDifferences(gif, ref), 0);
    }
}

// Transparent pixels show white, as transparency composited over white does
// (the working picture and the JPEG have none): the palette entry of the
// transparent index becomes white.
TEST(TGIFGraphic, TransparentPixelsShowWhite) {
    // A graphic control extension: four data bytes holding flags with the transparency bit set, a
    // two-byte delay of 0 and the transparent index 2, then the terminator.
    const Bytes gceTransparent2 = {'!', 0xF9, 4, 1, 0, 0, 2, 0};
    const struct {
        const char* name;
        Bytes before;
        std::vector<TColor> global;
        std::vector<TColor> expected;
    } cases[] = {
        {"transparent index 2", gceTransparent2, kFour, {clBlack, clRed, clWhite, clBlue, clBlue, clWhite, clRed, clBlack}},
        {"transparent bit clear", {'!', 0xF9, 4, 0, 0, 0, 2, 0}, kFour,
         {clBlack, clRed, clLime, clBlue, clBlue, clLime, clRed, clBlack}},
        {"the last control before the image counts", vxtest::Concat({{'!', 0xF9, 4, 1, 0, 0, 1, 0}, gceTransparent2}), kFour,
         {clBlack, clRed, clWhite, clBlue, clBlue, clWhite, clRed, clBlack}},
        {"a control followed by plain text belongs to the text",
         vxtest::Concat({gceTransparent2, {'!', 0x01, 12, 0, 0, 0, 0, 4, 0, 2, 0, 1, 1, 1, 0, 0}}), kFour,
         {clBlack, clRed, clLime, clBlue, clBlue, clLime, clRed, clBlack}},
        {"index past a two-entry table: white there, the others black", gceTransparent2, {clWhite, clRed},
         {clWhite, clRed, clWhite, clBlack, clBlack, clWhite, clRed, clWhite}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GifLayout g;
        g.Global = c.global;
        g.Before = c.before;
        // Every index occurs twice, so each case shows the whole palette at once: index 2 sits at
        // positions 2 and 5, the places where white is expected when it is transparent.
        g.Indices = {0, 1, 2, 3, 3, 2, 1, 0};
        TGIFGraphic gif;
        Load(gif, BuildGif(g));
        EXPECT_EQ(gif.PixelFormat(), TPixelFormat::pf8bit);
        EXPECT_EQ(Colours(gif), c.expected);
    }
    // A file ImageMagick wrote, against ImageMagick's own composite over white.
    TGIFGraphic file;
    file.LoadFromFile(vxtest::DataPath("gif/transparent.gif"));
    EXPECT_EQ(vxtest::CountDifferences(MakeWorkingBitmap(file),
                                       vxtest::ReadNetpbm(vxtest::DataPath("gif/transparent_white.ppm"))),
              0);
}

TEST(TGIFGraphic, HeaderCheckWithoutAFile) {
    // The same header is altered step by step, so each check builds on the fields left by the ones
    // before it.
    TGIFGraphicHeader h;
    h.Screen.ScreenWidth = 30;
    h.Screen.ScreenHeight = 20;
    h.GlobalTable = {255, 0, 0, 0, 255, 0};
    h.HasImage = true;
    h.Image.Width = 0;
    h.Image.Height = 7;
    h.Image.PackedFields = 0x40;
    // Stands for the palette the picture already has. It is the last choice, used once both the
    // local and the global table are empty.
    const TPalette own = {{1, 2, 3, 0}};
    TGIFGraphicLayout l = CheckGIFGraphicHeader(h, own);
    EXPECT_EQ(l.Width, 30);  // a zero side takes the screen's, the other stays
    EXPECT_EQ(l.Height, 7);
    EXPECT_TRUE(l.Interlaced);
    // One byte per pixel: 30 times 7 is 210.
    EXPECT_EQ(l.PixelBytes, 210u);
    EXPECT_EQ(l.Palette, (TPalette{{255, 0, 0, 0}, {0, 255, 0, 0}}));
    h.LocalTable = {9, 9, 9};
    EXPECT_EQ(CheckGIFGraphicHeader(h, own).Palette, (TPalette{{9, 9, 9, 0}}));
    h.LocalTable.clear();
    h.GlobalTable.clear();
    EXPECT_EQ(CheckGIFGraphicHeader(h, own).Palette, own);
    h.Transparent = true;
    h.TransparentIndex = 2;
    // Index 2 lies past the one-entry palette, so the palette grows to three entries: the old one
    // is kept, the gap at 1 is filled with black and entry 2 becomes white.
    EXPECT_EQ(CheckGIFGraphicHeader(h, own).Palette, (TPalette{{1, 2, 3, 0}, {0, 0, 0, 0}, {255, 255, 255, 0}}));
    h.HasImage = false;
    l = CheckGIFGraphicHeader(h, own);
    EXPECT_FALSE(l.HasImage);
    EXPECT_EQ(l.Width, 0);

    try {
        CheckGIFGraphicSignature({'G', 'I', 'T', '8', '9', 'a'});
        // Reached only when no exception was raised; without it a signature check that accepts
        // everything would pass unnoticed.
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Not a valid GIF file.");
    }
}

TEST(TGIFGraphic, HeaderInformationMatchesTheLoad) {
    GifLayout plain;
    plain.Global = kFour;
    plain.Indices = Bytes(8, 1);
    GifLayout zero = plain;
    zero.Width = zero.Height = 0;
    GifLayout transparent = plain;
    transparent.Before = {'!', 0xF9, 4, 1, 0, 0, 2, 0};
    GifLayout wide = plain;
    // A width of 300 needs both bytes of the size field, 0x2C and 0x01, so dropping the high byte
    // would show as 44. Two rows of 300 take the 600 indices below.
    wide.ScreenWidth = wide.Width = 300;
    wide.Indices = Bytes(600, 2);
    for (const GifLayout* g : {&plain, &zero, &transparent, &wide}) {
        const Bytes file = BuildGif(*g);
        TGIFGraphic loaded;
        Load(loaded, file);
        // The information is read by a fresh object from its own stream, so nothing from the full
        // load can influence it.
        TMemoryStream s(file.data(), file.size());
        TPictureInfo info;
        ASSERT_TRUE(TGIFGraphic().ReadInfo(s, info));
        EXPECT_EQ(info.Width, loaded.Width());
        EXPECT_EQ(info.Height, loaded.Height());
        EXPECT_EQ(info.BitsPerPixel, 8);
        // Only the layout with a transparency control may report alpha; the pointer comparison
        // singles it out.
        EXPECT_EQ(info.HasAlpha, g == &transparent);
    }
}

TEST(TGIFGraphic, ReadsThroughABufferAndCountsItsBuffersTogether) {
    // 600 pixels in sub-blocks of 255 bytes and more: a handful of reads.
    GifLayout g;
    g.ScreenWidth = g.Width = 300;
    g.Global = kFour;
    g.Indices = vxtest::SampleBytes(600, 3, 4);
    const Bytes file = BuildGif(g);
    struct Counting : TMemoryStream {
        using TMemoryStream::TMemoryStream;
        std::size_t Read(void* b, std::size_t n) override {
            // Counts the calls the reader makes and hands each on unchanged. Fetching the file
            // byte by byte would take far more than the ten calls allowed.
            ++reads;
            return TMemoryStream::Read(b, n);
        }
        int reads = 0;
    } s(file.data(), file.size());
    TGIFGraphic gif;
    gif.LoadFromStream(s);
    EXPECT_EQ(gif.Width(), 300);
    EXPECT_LT(s.reads, 10);

    // The indices and the bitmap are held at once: each fits the limit, the
    // two together do not.
    const vxtest::PictureLimit limit(1000);
    EXPECT_THROW(Load(gif, file), EOutOfMemory);
}

// --- Damaged files and the whole road through the registry -----------------------

TEST(ReaderFamily, DamagedFilesFailCleanly) {
    // Mutations and truncations of real files: a reader error, a stream or
    // memory error, or a picture; never an access out of bounds.
    const char* files[] = {"gif/family_plain.gif", "gif/family_interlaced.gif", "pcx/rgb24.pcx", "pcx/pal8.pcx",
                           "pcx/planes4.pcx",      "targa/rgb24_rle_bottomup.tga", "targa/cmap8_rle.tga",
                           "targa/rgba32_raw.tga"};
    InitializeFormats();
    // 64 MiB, so that damaged size fields cannot make the test allocate huge pictures.
    const vxtest::PictureLimit limit(std::size_t(1) << 26);
    for (const char* f : files) {
        SCOPED_TRACE(f);
        const Bytes good = vxtest::ReadFileBytes(vxtest::DataPath(f));
        // The position and length calculations below take a remainder by the file size, which must
        // not be zero.
        ASSERT_FALSE(good.empty());
        const auto cls = FindReaderByExtension(PictureExtension(f));
        ASSERT_NE(cls, nullptr);
        for (unsigned seed = 1; seed <= 250; ++seed) {
            Bytes bad = good;
            const Bytes noise = vxtest::SampleBytes(12, seed);
            // One to six bytes are overwritten: seed 6 changes one, seed 5 changes six. With k at
            // most 5 the highest noise element used is 11, the last of the twelve, and the
            // remainder keeps the position inside the file.
            for (int k = 0; k < 1 + int(seed % 6); ++k)
                bad[(noise[2 * k] * 257u + noise[2 * k + 1] * 13u + seed * 31u) % bad.size()] = noise[k + 6];
            // Every seventh seed also shortens the file: seed 7 leaves 35 bytes of any file longer
            // than that.
            if (seed % 7 == 0) bad.resize(seed * 5 % bad.size());
            auto g = cls->Create();
            // Both a loaded picture and an Exception count as success, so there is nothing to
            // assert. A crash or an exception of another type fails the test. The conversion is
            // inside as well, since a damaged file may load and only then cause trouble.
            try {
                TMemoryStream s(bad.data(), bad.size());
                g->LoadFromStream(s);
                (void)MakeWorkingBitmap(*g);
            } catch (const Exception&) {
            }
        }
    }
}

TEST(ReaderFamily, CliDecodesAndConvertsEveryFamilyExtension) {
    struct Case {
        const char* Source;
        const char* Reference;
        std::vector<const char*> Extensions;
    };
    const Case cases[] = {
        {"gif/family_interlaced.gif", "gif/family_reference.ppm", {"gif", "GIF"}},
        {"pcx/rgb24.pcx", "pcx/reference.ppm", {"pcx", "pcc", "scr", "PCX"}},
        {"targa/rgb24_rle_bottomup.tga", "targa/reference.ppm", {"tga", "win", "vst", "vda", "icb"}},
    };
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        const vxtest::RgbPicture ref = vxtest::ReadNetpbm(vxtest::DataPath(c.Reference));
        for (const char* ext : c.Extensions) {
            SCOPED_TRACE(std::string(c.Source) + " as ." + ext);
            const std::string in = dir.File(std::string("picture.") + ext);
            // The same content is copied under each extension, so only the name differs between
            // runs. Overwriting is needed where file names ignore case, since picture.gif and
            // picture.GIF are then one file.
            std::filesystem::copy_file(vxtest::DataPath(c.Source), in, std::filesystem::copy_options::overwrite_existing);
            const std::string out = dir.File("decoded.ppm");
            std::string err;
            ASSERT_EQ(vxtest::RunProgram({VX_CLI_PATH, "decode", in, out}, nullptr, &err), 0) << err;
            const vxtest::RgbPicture got = vxtest::ReadNetpbm(out);
            EXPECT_EQ(got.Width, ref.Width);
            EXPECT_EQ(got.Rgb, ref.Rgb);
            const std::string jpg = dir.File("converted.jpg");
            ASSERT_EQ(vxtest::RunProgram({VX_CLI_PATH, "convert", in, jpg}, nullptr, &err), 0) << err;
            const Bytes j = vxtest::ReadFileBytes(jpg);
            // Stops the test before the two indexed reads below if the output is shorter than two
            // bytes.
            ASSERT_GE(j.size(), 2u);
            // A JPEG file begins with the start-of-image marker, FF D8. Its pixels are not
            // compared because the compression is lossy; the exact comparison is done on the
            // decoded picture above.
            EXPECT_EQ(j[0], 0xFF);
            EXPECT_EQ(j[1], 0xD8);
        }
    }
}

}  // namespace
