#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "convert/Engine.h"
#include "formats/PictureFixtures.h"
#include "platform/BmpCodec.h"
#include "platform/Bitmap.h"
#include "platform/SafeMath.h"

using namespace vx;
using Bytes = std::vector<std::uint8_t>;

namespace {


// Builds a .bmp file: file header, info header (40 bytes, 12 for the old
// core header, or infoSize bytes with the masks inside from 52 on), optional
// bit-field masks, colour table, then the given data.
struct BmpBuilder {
    // The defaults describe a 1 x 1 picture of 24 bits, so a test sets just the fields it is
    // about. Nothing here checks that they agree, which lets the damaged-file tests declare sizes
    // and depths their data does not match.
    int width = 1, height = 1, bpp = 24;
    std::uint32_t compression = 0;
    bool core = false;
    std::uint32_t infoSize = 40;
    std::vector<TPaletteEntry> palette;
    // In the order red, green, blue, alpha. Where they land depends on infoSize: inside the header
    // from 52 bytes on, otherwise between the header and the colour table.
    std::vector<std::uint32_t> masks;
    // Each row in file order, unpadded; padding to 4 bytes is added (not for RLE).
    std::vector<Bytes> rows;
    // Written as it stands, ahead of any rows; a compressed case fills this and leaves rows empty.
    Bytes rle;

    Bytes Build() const {
        Bytes info;
        if (core) {
            vxtest::AppendU32LE(info, 12);
            vxtest::AppendU16LE(info, unsigned(width));
            vxtest::AppendU16LE(info, unsigned(height));
            vxtest::AppendU16LE(info, 1);
            vxtest::AppendU16LE(info, unsigned(bpp));
        } else {
            vxtest::AppendU32LE(info, infoSize);
            vxtest::AppendU32LE(info, std::uint32_t(width));
            vxtest::AppendU32LE(info, std::uint32_t(height));
            vxtest::AppendU16LE(info, 1);
            vxtest::AppendU16LE(info, unsigned(bpp));
            vxtest::AppendU32LE(info, compression);
            vxtest::AppendU32LE(info, 0);
            vxtest::AppendU32LE(info, 0);
            vxtest::AppendU32LE(info, 0);
            vxtest::AppendU32LE(info, std::uint32_t(palette.size()));
            vxtest::AppendU32LE(info, 0);
            if (infoSize >= 52) {
                for (std::size_t i = 0; i < 4; ++i)
                    if (i < 3 || infoSize >= 56) vxtest::AppendU32LE(info, i < masks.size() ? masks[i] : 0);
                info.resize(infoSize, 0);
            }
        }
        if (infoSize < 52)
            for (auto m : masks) vxtest::AppendU32LE(info, m);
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
        vxtest::AppendU32LE(file, std::uint32_t(14 + info.size() + data.size()));
        vxtest::AppendU32LE(file, 0);
        vxtest::AppendU32LE(file, std::uint32_t(14 + info.size()));
        file.insert(file.end(), info.begin(), info.end());
        file.insert(file.end(), data.begin(), data.end());
        return file;
    }
};

// Exceptions from the load pass straight through, which is what the refusal tests rely on.
TBitmap Load(const Bytes& bytes) {
    TMemoryStream s(bytes);
    TBitmap b;
    b.LoadFromStream(s);
    return b;
}

// The members run red, green, blue, so kGreen with its full 255 is read back as clLime.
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
        // The highest bit is the leftmost pixel: 101 gives red, black, red for the bottom row and
        // 010 gives black, red, black for the top one. The five low bits lie past the width of 3.
        b.rows = {{0b10100000}, {0b01000000}};  // bottom row first
        cases.push_back({"1 bit", b, TPixelFormat::pf1bit, {{clBlack, clRed, clBlack}, {clRed, clBlack, clRed}}});
    }
    {
        BmpBuilder b;
        b.width = 3; b.height = 1; b.bpp = 4;
        b.palette = {kBlack, kRed, kGreen, kBlue};
        // The high half of a byte is the left pixel: 0x12 holds indices 1 and 2, 0x30 holds index
        // 3 and an unused half.
        b.rows = {{0x12, 0x30}};
        cases.push_back({"4 bit", b, TPixelFormat::pf4bit, {{clRed, clLime, clBlue}}});
    }
    {
        BmpBuilder b;
        b.width = 2; b.height = 1; b.bpp = 8; b.core = true;
        // A core header cannot say how many colours follow, so 8 bits imply 256 entries while
        // three are written here. The pixels start at 14 + 12 + 9 = 35, well inside the table the
        // header implies, and must still be read from there.
        b.palette = {kBlack, kRed, kGreen};
        b.rows = {{2, 1}};
        cases.push_back({"8 bit core header", b, TPixelFormat::pf8bit, {{clLime, clRed}}});
    }
    {
        BmpBuilder b;
        b.width = 2; b.height = -2; b.bpp = 24;  // top-down
        // With a negative height the first row in the file is the top one, so red and lime are
        // expected in row 0.
        b.rows = {{0, 0, 255, 0, 255, 0}, {255, 0, 0, 0, 0, 0}};
        cases.push_back({"24 bit top-down", b, TPixelFormat::pf24bit, {{clRed, clLime}, {clBlue, clBlack}}});
    }
    {
        BmpBuilder b;
        b.width = 2; b.height = 1; b.bpp = 16;  // 5-5-5 without bit fields
        // Low byte first, the two pixels are 0x7C00, the five red bits, and 0x001F, the five blue
        // ones.
        b.rows = {{0x00, 0x7C, 0x1F, 0x00}};
        cases.push_back({"16 bit 555", b, TPixelFormat::pf15bit, {{clRed, clBlue}}});
    }
    {
        BmpBuilder b;
        b.width = 2; b.height = 1; b.bpp = 16; b.compression = 3;
        b.masks = {0xF800, 0x07E0, 0x001F};
        // The pixels are 0x07E0, all six green bits, and 0xF800, all five red bits.
        b.rows = {{0xE0, 0x07, 0x00, 0xF8}};
        cases.push_back({"16 bit 565 bit fields", b, TPixelFormat::pf16bit, {{clLime, clRed}}});
    }
    {
        BmpBuilder b;
        b.width = 1; b.height = 1; b.bpp = 16; b.compression = 3;
        b.masks = {0x0F00, 0x00F0, 0x000F};  // 4-4-4: converted to true colour
        // The pixel is 0x0FF0: red 15, green 15, blue 0. A full 4-bit field has to become 255 and
        // not 240, hence the exact yellow.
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
        // As one number the pixel is 0x001E140A. The red mask picks 0x0A = 10 and the blue mask
        // 0x1E = 30, the reverse of the plain 32-bit case with the same bytes.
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
        // The two pixels the delta jumps over are never coded and are expected to hold index 0,
        // black in this table.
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
        // The size checks stop the test on a mismatch, because the loop below indexes the expected
        // pixels by the loaded size.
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
        // A width of 7 leaves spare bits or bytes at the end of the row in each of these formats
        // but the 32-bit one: 21 bytes padded to 24 at 24 bits, for example.
        TBitmap b(7, 3, pf);
        b.SetPixelColor(0, 0, clBlack);
        b.SetPixelColor(6, 2, clBlack);
        b.SetPixelColor(3, 1, pf == TPixelFormat::pf1bit ? clBlack : clRed);
        TMemoryStream out;
        b.SaveToStream(out);
        TBitmap r = Load(out.Data());
        // Pixels are compared with those of b, not with the colours that were set, so the test
        // judges the trip through the file and not how a format rounds a colour.
        EXPECT_EQ(r.PixelFormat(), pf);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(r.GetPixelColor(x, y), b.GetPixelColor(x, y));
    }
}

TEST(BmpCodec, DamagedFilesRaiseInvalidGraphic) {
    BmpBuilder good;
    good.width = 4; good.height = 4; good.bpp = 24;
    // Four pixels of 24 bits fill 12 bytes exactly, so the rows have no padding and the file is 14
    // + 40 + 48 = 102 bytes. Cuts at 0 to 101 therefore pass through both headers and all the
    // pixels.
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
        // The pixels would need 60000 rows of 180000 bytes, 10.8 billion in all, against 4 bytes
        // of data. The expected error is the one for a bad file.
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
        // The pair 0, 200 announces 200 literal indices and two follow. Running out of data is an
        // error, whereas running past the row is clipped, as RunsAndDeltasPastTheEdgesAreClipped
        // shows.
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
    // The bottom row comes first in the data, so the 255-pixel run colours row 1. Its 252 surplus
    // pixels must not continue into row 0, which keeps index 0.
    EXPECT_EQ(r.GetPixelColor(0, 0), clBlack);
}

TEST(BmpCodec, ClipboardDibRoundTrip) {
    TBitmap b(3, 2, TPixelFormat::pf24bit);
    b.SetPixelColor(1, 1, clBlue);
    std::uint16_t format = 0;
    TClipboardData data;
    TPalette pal;
    // The save fills in the format number, the data and the palette, and the load below needs
    // these same three.
    b.SaveToClipboardFormat(format, data, pal);
    EXPECT_EQ(format, CF_BITMAP);
    TBitmap r;
    r.LoadFromClipboardFormat(format, data, pal);
    EXPECT_EQ(r.Width(), 3);
    EXPECT_EQ(r.GetPixelColor(1, 1), clBlue);
    // The data is the same that just loaded, so the refusal can come from the format number alone.
    EXPECT_THROW(r.LoadFromClipboardFormat(99, data, pal), EInvalidGraphic);
}

// --- Header check: layouts and refusals, from header structs alone -----------

namespace {

TDibHeader Info(std::int64_t w, std::int64_t h, unsigned bpp, std::uint32_t compression = dib::BI_RGB) {
    TDibHeader d;
    d.HeaderSize = 40;
    d.Width = w;
    d.Height = h;
    d.Bpp = std::uint16_t(bpp);
    d.Compression = compression;
    return d;
}

// Works on its own copy of the header. The count matters apart from the array, which always has
// four places: the case with three masks passes an alpha mask in the fourth place and expects it
// to be ignored.
TDibHeader WithMasks(TDibHeader d, std::uint32_t headerSize, std::array<std::uint32_t, 4> masks, int count = 4) {
    d.HeaderSize = headerSize;
    d.Masks = masks;
    d.MaskCount = count;
    return d;
}

// Gives the refusal as text, or a marker no refusal uses, so that a header wrongly accepted shows
// up as a readable mismatch. Exceptions of other types are not caught and fail the test.
std::string RefusalOf(const TDibHeader& h) {
    try {
        CheckDibHeader(h);
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    }
    return "(accepted)";
}

}  // namespace

TEST(BmpHeader, CheckGivesTheLayoutToDecode) {
    // Masks in the order red, green, blue, alpha, for pixels whose bytes in memory run blue,
    // green, red, alpha. That is already the pf32bit layout, so these cases expect no expansion.
    constexpr std::array<std::uint32_t, 4> kBgra = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    struct Case {
        const char* name;
        TDibHeader header;
        TPixelFormat format;
        TDibCoding coding;
        // In this table expand is set where the fields fit no pixel format as they are: 4-4-4,
        // 1-5-5-5 with alpha, and 32 bits with alpha in the low byte.
        bool expand, alpha, topDown;
        // Follows the depth in the file, not the decoded format, rounded up to 4 bytes: 5 pixels
        // of 24 bits take 15, so 16; 33 pixels of 1 bit take two words, so 8; two 16-bit pixels
        // take 4 even when they expand to 32 bits.
        std::size_t rowBytes;
    } cases[] = {
        {"24 bits, bottom-up", Info(5, 3, 24), TPixelFormat::pf24bit, TDibCoding::Raw, false, false, false, 16},
        {"24 bits, top-down", Info(5, -3, 24), TPixelFormat::pf24bit, TDibCoding::Raw, false, false, true, 16},
        {"1 bit", Info(33, 1, 1), TPixelFormat::pf1bit, TDibCoding::Raw, false, false, false, 8},
        {"16 bits without fields: 5-5-5", Info(3, 1, 16), TPixelFormat::pf15bit, TDibCoding::Raw, false, false, false,
         8},
        {"5-6-5 fields", WithMasks(Info(3, 1, 16, dib::BI_BITFIELDS), 40, {0xF800, 0x07E0, 0x1F, 0}, 3),
         TPixelFormat::pf16bit, TDibCoding::BitFields, false, false, false, 8},
        {"4-4-4 fields expand", WithMasks(Info(3, 1, 16, dib::BI_BITFIELDS), 40, {0xF00, 0xF0, 0xF, 0}, 3),
         TPixelFormat::pf32bit, TDibCoding::BitFields, true, false, false, 8},
        {"32 bits plain: the fourth byte means nothing", Info(2, 2, 32), TPixelFormat::pf32bit, TDibCoding::Raw,
         false, false, false, 8},
        {"V5, 8-8-8-8 fields: alpha in the fourth byte", WithMasks(Info(2, 2, 32, dib::BI_BITFIELDS), 124, kBgra),
         TPixelFormat::pf32bit, TDibCoding::BitFields, false, true, false, 8},
        {"V4, plain 32 bits with an alpha mask", WithMasks(Info(2, 2, 32), 108, kBgra), TPixelFormat::pf32bit,
         TDibCoding::Raw, false, true, false, 8},
        {"V5, alpha in the low byte", WithMasks(Info(2, 2, 32, dib::BI_BITFIELDS), 124, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}),
         TPixelFormat::pf32bit, TDibCoding::BitFields, true, true, false, 8},
        {"V5, 1-5-5-5 with alpha", WithMasks(Info(2, 2, 16, dib::BI_BITFIELDS), 124, {0x7C00, 0x3E0, 0x1F, 0x8000}),
         TPixelFormat::pf32bit, TDibCoding::BitFields, true, true, false, 4},
        {"V5 with a zero alpha mask", WithMasks(Info(2, 2, 32, dib::BI_BITFIELDS), 124, {0xFF0000, 0xFF00, 0xFF, 0}),
         TPixelFormat::pf32bit, TDibCoding::BitFields, false, false, false, 8},
        {"alpha bit fields after a 40-byte header", WithMasks(Info(2, 2, 32, dib::BI_ALPHABITFIELDS), 40, kBgra),
         TPixelFormat::pf32bit, TDibCoding::BitFields, false, true, false, 8},
        {"three masks only: no alpha", WithMasks(Info(2, 2, 32, dib::BI_BITFIELDS), 40, kBgra, 3),
         TPixelFormat::pf32bit, TDibCoding::BitFields, false, false, false, 8},
        {"RLE8", Info(3, 2, 8, dib::BI_RLE8), TPixelFormat::pf8bit, TDibCoding::Rle8, false, false, false, 4},
        {"RLE4", Info(3, 2, 4, dib::BI_RLE4), TPixelFormat::pf4bit, TDibCoding::Rle4, false, false, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDibLayout l = CheckDibHeader(c.header);
        EXPECT_EQ(l.Format, c.format);
        EXPECT_EQ(l.Coding, c.coding);
        EXPECT_EQ(l.Expand, c.expand);
        EXPECT_EQ(l.Alpha, c.alpha);
        EXPECT_EQ(l.TopDown, c.topDown);
        EXPECT_EQ(l.FileRowBytes, c.rowBytes);
        EXPECT_EQ(l.Width, int(c.header.Width));
        // The layout carries a positive height, with the direction kept apart in TopDown: -3 in
        // the header becomes 3.
        EXPECT_EQ(l.Height, int(c.topDown ? -c.header.Height : c.header.Height));
    }

    // Colour tables: the announced count, at most 2^bpp entries kept, 3-byte
    // entries in a core header.
    TDibHeader big = Info(1, 1, 4);
    // Both numbers are needed: 300 entries tell how much of the file the table covers, and 2^4 =
    // 16 are as many as a 4-bit index can reach.
    big.ColorsUsed = 300;
    EXPECT_EQ(CheckDibHeader(big).TableEntries, 300u);
    EXPECT_EQ(CheckDibHeader(big).KeepEntries, 16u);
    TDibHeader core = Info(1, 1, 8);
    core.HeaderSize = 12;
    EXPECT_EQ(CheckDibHeader(core).TableEntries, 256u);
    EXPECT_EQ(CheckDibHeader(core).EntrySize, 3u);
}

TEST(BmpHeader, RefusalsNameWhatTheyRefuse) {
    const struct {
        TDibHeader header;
        const char* message;
    } cases[] = {
        {Info(0, 4, 24), "Image bitmap non valide : dimensions 0 x 4"},
        {Info(4, 0, 24), "Image bitmap non valide : dimensions 4 x 0"},
        {Info(4, 4, 7), "Image bitmap non valide : 7 bits par pixel non pris en charge"},
        {Info(4, 4, 64), "Image bitmap non valide : 64 bits par pixel non pris en charge"},
        {Info(4, 4, 4, dib::BI_RLE8), "Image bitmap non valide : compression RLE8 sur 4 bits par pixel"},
        {Info(4, -4, 8, dib::BI_RLE8), "Image bitmap non valide : compression RLE8 sur des lignes de haut en bas"},
        {Info(4, 4, 24, dib::BI_BITFIELDS),
         "Image bitmap non valide : compression à champs de bits sur 24 bits par pixel"},
        {Info(4, 4, 24, 4), "Image bitmap non valide : compression JPEG non prise en charge"},
        {Info(4, 4, 24, 9), "Image bitmap non valide : compression 9 non prise en charge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The whole text is compared, accents and numbers included, so rewording a message in the
        // codec means changing it here too.
        EXPECT_EQ(RefusalOf(c.header), c.message);
    }
}

TEST(BmpHeader, ReadsEveryHeaderVersionInFileOrder) {
    auto info = [](std::uint32_t size, std::uint32_t compression, std::vector<std::uint32_t> tail) {
        Bytes b;
        vxtest::AppendU32LE(b, size);
        vxtest::AppendU32LE(b, 3);
        vxtest::AppendU32LE(b, 2);
        vxtest::AppendU16LE(b, 1);
        vxtest::AppendU16LE(b, 32);
        vxtest::AppendU32LE(b, compression);
        for (int i = 0; i < 5; ++i) vxtest::AppendU32LE(b, 0);
        for (auto v : tail) vxtest::AppendU32LE(b, v);
        b.resize(std::max<std::size_t>(b.size(), size), 0);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        int maskCount;
        std::array<std::uint32_t, 4> masks;
        std::size_t tableAt;  // where the reader stops
    } cases[] = {
        {"40 bytes, three masks after it", info(40, 3, {0xFF, 0xFF00, 0xFF0000}), 3, {0xFF, 0xFF00, 0xFF0000, 0}, 52},
        {"40 bytes, four masks after it", info(40, 6, {1, 2, 4, 8}), 4, {1, 2, 4, 8}, 56},
        {"40 bytes, no bit fields", info(40, 0, {7, 7, 7}), 0, {0, 0, 0, 0}, 40},
        {"52 bytes: three masks inside", info(52, 3, {1, 2, 4}), 3, {1, 2, 4, 0}, 52},
        {"V4: four masks inside", info(108, 3, {1, 2, 4, 8}), 4, {1, 2, 4, 8}, 108},
        {"V5: four masks inside, the rest passed over", info(124, 0, {1, 2, 4, 8}), 4, {1, 2, 4, 8}, 124},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        bytes.resize(bytes.size() + 8, 0xEE);  // a colour table follows
        ByteReader r(bytes.data(), bytes.size());
        const TDibHeader h = ReadDibHeader(r);
        EXPECT_EQ(h.MaskCount, c.maskCount);
        EXPECT_EQ(h.Masks, c.masks);
        EXPECT_EQ(h.Width, 3);
        EXPECT_EQ(h.Bpp, 32);
        EXPECT_EQ(r.Position(), c.tableAt);
    }
    // A header size no version has, or one past the data.
    for (std::uint32_t size : {8u, 13u, 5000u}) {
        SCOPED_TRACE(size);
        const Bytes bytes = info(size, 0, {});
        ByteReader r(bytes.data(), bytes.size());
        EXPECT_THROW(ReadDibHeader(r), EInvalidGraphic);
    }
    const Bytes cut = info(124, 0, {});
    ByteReader r(cut.data(), 100);
    EXPECT_THROW(ReadDibHeader(r), EReadError);
}

// --- Alpha ----------------------------------------------------------------------

// A file that declares alpha is composited over white when it becomes the
// 24-bit working picture. The 32-bit references are ImageMagick's own
// composite over white (within 1 level); for the 16-bit files the colours
// follow from their pixels: top row opaque red, then alpha 10/15 (1-5-5-5:
// none) and 5/15, bottom row transparent.
TEST(BmpAlpha, DeclaredAlphaIsCompositedOverWhite) {
    for (const char* name : {"alpha_v5", "gradient_alpha"}) {
        SCOPED_TRACE(name);
        TBitmap b;
        b.LoadFromFile(vxtest::DataPath(std::string("bmp/") + name + ".bmp"));
        EXPECT_EQ(b.AlphaFormat(), TAlphaFormat::afDefined);
        const TBitmap working = MakeWorkingBitmap(b);
        const vxtest::RgbPicture ref = vxtest::ReadNetpbm(vxtest::DataPath(std::string("bmp/") + name + "_white.ppm"));
        ASSERT_EQ(working.Width(), ref.Width);
        ASSERT_EQ(working.Height(), ref.Height);
        // Counts the channels that are off by more than 1, so a bad picture gives one failure with
        // a total instead of one per pixel.
        int off = 0;
        for (int y = 0; y < ref.Height; ++y)
            for (int x = 0; x < ref.Width; ++x) {
                const TColor got = working.GetPixelColor(x, y), want = ref.At(x, y);
                for (int shift : {0, 8, 16})
                    if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 1) ++off;
            }
        EXPECT_EQ(off, 0);
    }
    const struct {
        const char* name;
        // Red over white keeps red at 255 and lets white through the other channels: alpha 10/15
        // leaves 255 x 5/15 = 85, and alpha 5/15 leaves 170.
        TColor rows[4];
    } sixteen[] = {
        {"argb4444", {clRed, RGBColor(255, 85, 85), RGBColor(255, 170, 170), clWhite}},
        {"argb1555", {clRed, clWhite, clWhite, clWhite}},
    };
    for (const auto& c : sixteen) {
        SCOPED_TRACE(c.name);
        TBitmap b;
        b.LoadFromFile(vxtest::DataPath(std::string("bmp/") + c.name + ".bmp"));
        const TBitmap working = MakeWorkingBitmap(b);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; x += 5) EXPECT_EQ(working.GetPixelColor(x, y), c.rows[y]) << x << "," << y;
    }
}

TEST(BmpAlpha, AlphaThatIsNotDeclaredOrZeroEverywhereStaysOpaque) {
    const TColor kDark = RGBColor(30, 20, 10);
    struct Case {
        const char* name;
        std::uint32_t infoSize, compression;
        std::vector<std::uint32_t> masks;
        // The fourth bytes of two pixels that otherwise have the same colour. A pixel with 0 there
        // is expected dark when its neighbour has 0 too, but white when the neighbour has 255, so
        // its meaning can be settled only after looking at the whole picture.
        std::uint8_t fourth[2];
        TColor expected[2];
    } cases[] = {
        {"40-byte header, fourth bytes 0", 40, 0, {}, {0, 0}, {kDark, kDark}},
        {"40-byte header, fourth bytes set: not alpha", 40, 0, {}, {0, 0x80}, {kDark, kDark}},
        {"V5 alpha mask, alpha 0 everywhere: opaque", 124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0, 0},
         {kDark, kDark}},
        {"V5 alpha mask, alpha 0 and 255", 124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0, 255}, {clWhite, kDark}},
        {"V4, plain 32 bits, alpha mask", 108, 0, {0, 0, 0, 0xFF000000}, {0, 255}, {clWhite, kDark}},
        {"V5 with a zero alpha mask", 124, 3, {0xFF0000, 0xFF00, 0xFF, 0}, {0, 255}, {kDark, kDark}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpBuilder b;
        b.width = 2;
        b.bpp = 32;
        b.infoSize = c.infoSize;
        b.compression = c.compression;
        b.masks = c.masks;
        b.rows = {{10, 20, 30, c.fourth[0], 10, 20, 30, c.fourth[1]}};
        const TBitmap working = MakeWorkingBitmap(Load(b.Build()));
        EXPECT_EQ(working.GetPixelColor(0, 0), c.expected[0]);
        EXPECT_EQ(working.GetPixelColor(1, 0), c.expected[1]);
    }
}

// --- Header-only information and reading from a stream ------------------------

TEST(BmpCodec, HeaderInformationMatchesTheLoad) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& c : Cases()) files.emplace_back(c.name, c.bmp.Build());
    // The built cases declare no alpha, so these two sample files bring in the pictures where
    // HasAlpha must be true.
    for (const char* name : {"alpha_v5", "argb1555"})
        files.emplace_back(name, vxtest::ReadFileBytes(vxtest::DataPath(std::string("bmp/") + name + ".bmp")));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        TMemoryStream s(bytes);
        TBitmap probe;
        TPictureInfo info;
        ASSERT_TRUE(probe.ReadInfo(s, info));
        const TBitmap b = Load(bytes);
        EXPECT_EQ(info.Width, b.Width());
        EXPECT_EQ(info.Height, b.Height());
        // Bpp counts the 16 bits a pf15bit pixel occupies, while the header information reports
        // 15. The depth is that of the loaded bitmap, so the 4-4-4 file, stored in 16 bits, must
        // report 32.
        const int bits = b.PixelFormat() == TPixelFormat::pf15bit ? 15 : int(b.Bpp());
        EXPECT_EQ(info.BitsPerPixel, bits);
        EXPECT_EQ(info.HasAlpha, b.AlphaFormat() != TAlphaFormat::afIgnored);
    }
    // The header's errors are the load's.
    const Bytes notBmp = {'B', 'N', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    TMemoryStream s(notBmp);
    TPictureInfo info;
    EXPECT_THROW(TBitmap().ReadInfo(s, info), EInvalidGraphic);
}

namespace {
// A class derived from the bitmap reads another format: the bitmap's header
// reader must not answer for it.
class TDerivedBitmap : public TBitmap {
    VX_GRAPHIC_CLASS(TDerivedBitmap)
};
VX_DEFINE_GRAPHIC_CLASS(TDerivedBitmap, &TBitmap::StaticClass())
}  // namespace

TEST(BmpCodec, DerivedClassesDoNotTakeTheBitmapHeader) {
    BmpBuilder b;
    b.rows = {{1, 2, 3}};
    TMemoryStream s(b.Build());
    TPictureInfo info;
    // The file is a valid bitmap, so the answer must be false, meaning no information, and not an
    // exception.
    EXPECT_FALSE(TDerivedBitmap().ReadInfo(s, info));
}

TEST(BmpCodec, ReadsRowsFromAFileStreamThatStartsInsideTheFile) {
    // The pixel offset counts from the start of the bitmap, not of the stream;
    // a gap between the colour table and the pixels is passed over.
    BmpBuilder bottomUp;
    bottomUp.width = 3;
    bottomUp.height = 2;
    bottomUp.rows = {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    BmpBuilder topDown = bottomUp;
    topDown.height = -2;
    vxtest::TempDir dir;
    for (const BmpBuilder* b : {&bottomUp, &topDown}) {
        SCOPED_TRACE(b->height);
        Bytes bmp = b->Build();
        // The pixels now start after the 54 header bytes and a gap of 6.
        const std::uint32_t offset = 54 + 6;
        bmp.insert(bmp.begin() + 54, 6, 0xAB);
        // Bytes 10 to 13 hold the pixel offset, low byte first. The file size at byte 2 is left at
        // 78 though the bitmap has grown to 84, so the load must not stop at it.
        for (int i = 0; i < 4; ++i) bmp[10 + std::size_t(i)] = std::uint8_t(offset >> (8 * i));
        Bytes file = {'j', 'u', 'n', 'k', '!'};
        file.insert(file.end(), bmp.begin(), bmp.end());
        vxtest::WriteFileBytes(dir.File("x.bin"), file);

        TFileStream f(dir.File("x.bin"), fmOpenRead);
        // The bitmap begins after the 5 junk bytes, so its pixels lie at 5 + 60 = 65 in the
        // stream. Taking the offset from the start of the stream would read 5 bytes too early.
        f.SetPosition(5);
        TBitmap fromFile;
        fromFile.LoadFromStream(f);
        const TBitmap fromMemory = Load(bmp);
        ASSERT_EQ(fromFile.Height(), 2);
        // The first row in the file starts with red, which belongs to the bottom row when the
        // height is positive and to the top row when it is negative.
        EXPECT_EQ(fromFile.GetPixelColor(0, b->height < 0 ? 0 : 1), clRed);
        EXPECT_EQ(vxtest::Colours(fromFile), vxtest::Colours(fromMemory));
        // Comparing the raw storage also covers the row padding and the order of rows in memory,
        // which pixel colours do not show.
        EXPECT_EQ(Bytes(fromFile.Bits(), fromFile.Bits() + fromFile.BitsSize()),
                  Bytes(fromMemory.Bits(), fromMemory.Bits() + fromMemory.BitsSize()));
    }
}

TEST(BmpCodec, FileRefusalsNameWhatTheyRefuse) {
    BmpBuilder good;
    good.width = 2;
    good.height = 2;
    good.rows = {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}};
    const Bytes file = good.Build();
    Bytes notBm = file;
    notBm[1] = 'A';
    Bytes farPixels = file;
    // Byte 12 is the third byte of the offset, so 54 grows by 0x100000 to 1048630 in a file of 70
    // bytes.
    farPixels[12] = 0x10;  // pixel offset far past the end
    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"not BM", notBm, "Image bitmap non valide : signature BM absente"},
        {"cut in the header", Bytes(file.begin(), file.begin() + 30), "Image bitmap non valide : données tronquées"},
        {"cut in the pixels", Bytes(file.begin(), file.end() - 1),
         "Image bitmap non valide : données de pixels tronquées"},
        {"pixels beyond the file", farPixels, "Image bitmap non valide : pixels au-delà de la fin des données"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Load(c.bytes);
            // Without this a load that succeeds would leave the try block quietly and the case
            // would pass.
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}
