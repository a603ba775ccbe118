#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>

#include "common/Hostile.h"
#include "convert/Engine.h"
#include "formats/PictureFixtures.h"
#include "formats/ReaderFamilyTestUtil.h"
#include "formats/family/ReaderFamilyPsd.h"
#include "formats/Registry.h"
#include "platform/SafeMath.h"

using namespace vx;
using vxtest::Bytes;
using vxtest::Colours;
using vxtest::ErrorOf;
using vxtest::Gray;
using vxtest::RGB;

namespace {

// Big-endian, high byte first. Only the low 16 bits are written, so a larger value is cut without
// notice.
void PutBe16(Bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
void PutBe32(Bytes& b, std::uint32_t v) {
    // The high half goes first, which keeps all four bytes in big-endian order.
    PutBe16(b, v >> 16);
    PutBe16(b, v & 0xFFFF);
}

// PackBits as literal runs of up to 128 bytes, and repeats for runs of three or more.
Bytes PackBits(const Bytes& in) {
    Bytes out;
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t run = 1;
        while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 3) {
            // A repeat is stored as 1 - run in two's complement: 3 bytes give -2 (0xFE), 128 give
            // -127 (0x81). With runs of 3 to 128 the byte never becomes 0x80, which PackBits
            // treats as no operation.
            out.push_back(std::uint8_t(1 - int(run)));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        std::size_t lit = 0;
        while (i + lit < in.size() && lit < 128) {
            // A literal stops where three equal bytes begin, so that they become a repeat. {1, 2,
            // 3, 3, 3} gives 0x01, 1, 2, then 0xFE, 3. This cannot happen at lit == 0, because the
            // run check above has already taken that case; so lit is at least 1, and lit - 1 below
            // does not wrap.
            if (i + lit + 2 < in.size() && in[i + lit] == in[i + lit + 1] && in[i + lit] == in[i + lit + 2]) break;
            ++lit;
        }
        out.push_back(std::uint8_t(lit - 1));
        out.insert(out.end(), in.begin() + std::ptrdiff_t(i), in.begin() + std::ptrdiff_t(i + lit));
        i += lit;
    }
    return out;
}

// A Photoshop document: header, the three length-prefixed sections, then the
// composite image, raw or run-length, from one byte string per channel (rows
// top to bottom).
struct Psd {
    // The defaults are a signed RGB header of 2 x 1 pixels with 8 bits; Channels must still be
    // filled.
    std::string Signature = "8BPS";
    unsigned Mode = 3;
    unsigned Depth = 8;
    std::uint32_t Width = 2, Height = 1;
    std::vector<Bytes> Channels;
    Bytes ModeData, Resources, Layers;
    unsigned Compression = 0;  // 1: each row PackBits-encoded
    // Lets the header claim a channel count that the data does not back up, as the test with the
    // huge byte-count table needs.
    int Declared = -1;         // channel count in the header when not the number of channels given

    Bytes Build() const {
        Bytes b(Signature.begin(), Signature.end());
        // Version 1 and six reserved zero bytes. Height is written before width, and the header
        // comes to 26 bytes, so the first section length starts at offset 26.
        PutBe16(b, 1);
        b.insert(b.end(), 6, 0);
        PutBe16(b, Declared >= 0 ? unsigned(Declared) : unsigned(Channels.size()));
        PutBe32(b, Height);
        PutBe32(b, Width);
        PutBe16(b, Depth);
        PutBe16(b, Mode);
        for (const Bytes* s : {&ModeData, &Resources, &Layers}) {
            PutBe32(b, std::uint32_t(s->size()));
            b.insert(b.end(), s->begin(), s->end());
        }
        PutBe16(b, Compression);
        // Any value but 1 writes the channels as they are, one whole channel after the other. This
        // lets a test declare compression 2 over plain bytes.
        if (Compression != 1) {
            for (const Bytes& c : Channels) b.insert(b.end(), c.begin(), c.end());
            return b;
        }
        // The row length comes from the first channel and is used for the others, so run-length
        // channels must all have the same size. Bits and 16-bit samples need no special care, as
        // the length is counted in bytes.
        const std::size_t rowBytes = Height ? Channels.at(0).size() / Height : 0;
        std::vector<Bytes> rows;
        for (const Bytes& c : Channels)
            for (std::size_t r = 0; r < Height; ++r)
                rows.push_back(PackBits(Bytes(c.begin() + std::ptrdiff_t(r * rowBytes), c.begin() + std::ptrdiff_t((r + 1) * rowBytes))));
        // The byte counts of all rows of all channels come first, as one table, and the packed
        // rows follow in the same order. Encoding into rows beforehand is what makes the counts
        // known here.
        for (const Bytes& r : rows) PutBe16(b, unsigned(r.size()));
        for (const Bytes& r : rows) b.insert(b.end(), r.begin(), r.end());
        return b;
    }
};

TPSDGraphic LoadPsd(const Bytes& bytes) { return vxtest::LoadGraphic<TPSDGraphic>(bytes); }


TEST(TPSDGraphic, RegisteredForPsdAndPdd) {
    InitializeFormats();
    // Upper case is included because the lookup must ignore the case of the extension.
    for (const char* ext : {"psd", "PSD", "pdd"}) EXPECT_EQ(FindReaderByExtension(ext), &TPSDGraphic::StaticClass()) << ext;
    EXPECT_TRUE(TPSDGraphic::StaticClass().InheritsFrom(&TBitmap::StaticClass()));
    EXPECT_EQ(FindReaderByClassName("TPSDGraphic"), &TPSDGraphic::StaticClass());
    std::vector<std::string> seen;
    for (const TFileFormat& f : FileFormats())
        if (f.GraphicClass == &TPSDGraphic::StaticClass()) seen.push_back(f.Extension + " " + f.Description);
    EXPECT_EQ(seen, (std::vector<std::string>{"psd Photoshop images", "pdd Photoshop images"}));
}

// --- Colour modes -------------------------------------------------------------------------

struct ModeCase {
    const char* Name;
    Psd File;
    TPixelFormat Format;
    std::vector<TColor> Pixels;
};

// Moves the channels in and leaves the three sections empty; tests that need a palette, resources
// or layers set them on the result.
Psd Make(unsigned mode, unsigned depth, std::uint32_t w, std::uint32_t h, std::vector<Bytes> channels,
         unsigned compression = 0) {
    Psd p;
    p.Mode = mode, p.Depth = depth, p.Width = w, p.Height = h, p.Channels = std::move(channels), p.Compression = compression;
    return p;
}

TEST(TPSDGraphic, ColourModesBecomeTheirBitmaps) {
    Psd indexed = Make(2, 8, 3, 1, {{0, 1, 255}});
    // The palette is planar: 256 reds, then 256 greens, then 256 blues. Entry 1 is therefore
    // spread over offsets 1, 257 and 513, and entry 255 over 255, 511 and 767.
    indexed.ModeData.assign(768, 0);
    indexed.ModeData[1] = 10, indexed.ModeData[256 + 1] = 20, indexed.ModeData[512 + 1] = 30;
    indexed.ModeData[255] = 1, indexed.ModeData[511] = 2, indexed.ModeData[767] = 3;
    Psd duotone = Make(8, 8, 2, 1, {{0, 77}});
    duotone.ModeData.assign(50, 9);  // the duotone inks and curves, passed over
    Psd layered = Make(3, 8, 1, 1, {{1}, {2}, {3}});
    // The two sections get different lengths and filler that is no valid content, so the colours
    // come out right only if both are passed over by their length.
    layered.Resources.assign(30, 0xAA);
    layered.Layers.assign(500, 0x55);

    // The expected colours follow the stored channel order. In the 16-bit CMYK case the high bytes
    // are 0x7F, 0xFF, 0xFF and 0xBF; with 191 left after black, red is 127 x 191 / 255 = 95 and
    // the others are 191. The low bytes are often 0xFF, so a reader that took the wrong half of a
    // sample would differ. Extra channels after the colour ones must not change the picture, and
    // the documents here have no layer data that would make one a transparency.
    const ModeCase cases[] = {
        // 10 pixels: 2 bytes per row; a set bit is black.
        {"bitmap, 10 pixels wide", Make(0, 1, 10, 2, {{0x80, 0x40, 0x00, 0xC0}}), TPixelFormat::pf1bit,
         {clBlack, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, clBlack,
          clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, clBlack, clBlack}},
        {"bitmap, run-length", Make(0, 1, 10, 1, {{0xFF, 0xC0}}, 1), TPixelFormat::pf1bit,
         std::vector<TColor>(10, clBlack)},
        {"grayscale", Make(1, 8, 3, 1, {{0, 128, 255}}), TPixelFormat::pf8bit, {Gray(0), Gray(128), Gray(255)}},
        {"grayscale, run-length", Make(1, 8, 3, 2, {{9, 9, 9, 1, 2, 3}}, 1), TPixelFormat::pf8bit,
         {Gray(9), Gray(9), Gray(9), Gray(1), Gray(2), Gray(3)}},
        {"16-bit grayscale keeps the high byte", Make(1, 16, 2, 1, {{0x12, 0x34, 0xAB, 0xCD}}), TPixelFormat::pf8bit,
         {Gray(0x12), Gray(0xAB)}},
        {"16-bit grayscale, run-length", Make(1, 16, 2, 1, {{0x12, 0x34, 0xAB, 0xCD}}, 1), TPixelFormat::pf8bit,
         {Gray(0x12), Gray(0xAB)}},
        {"gray with an alpha channel", Make(1, 8, 2, 1, {{5, 6}, {255, 0}}, 1), TPixelFormat::pf8bit, {Gray(5), Gray(6)}},
        {"indexed", indexed, TPixelFormat::pf8bit, {clBlack, RGB(10, 20, 30), RGB(1, 2, 3)}},
        {"duotone shows as grayscale", duotone, TPixelFormat::pf8bit, {Gray(0), Gray(77)}},
        {"RGB", Make(3, 8, 2, 1, {{1, 4}, {2, 5}, {3, 6}}), TPixelFormat::pf24bit, {RGB(1, 2, 3), RGB(4, 5, 6)}},
        {"RGB, run-length", Make(3, 8, 4, 1, {{7, 7, 7, 7}, {1, 2, 3, 4}, {0, 0, 0, 9}}, 1), TPixelFormat::pf24bit,
         {RGB(7, 1, 0), RGB(7, 2, 0), RGB(7, 3, 0), RGB(7, 4, 9)}},
        {"RGB with alpha and a spot channel", Make(3, 8, 1, 1, {{1}, {2}, {3}, {0}, {99}}, 1), TPixelFormat::pf24bit,
         {RGB(1, 2, 3)}},
        {"16-bit RGB keeps the high bytes", Make(3, 16, 1, 1, {{0x10, 0xFF}, {0x20, 0x01}, {0x30, 0x80}}),
         TPixelFormat::pf24bit, {RGB(0x10, 0x20, 0x30)}},
        {"16-bit RGB, run-length", Make(3, 16, 1, 1, {{0x10, 0xFF}, {0x20, 0x01}, {0x30, 0x80}}, 1),
         TPixelFormat::pf24bit, {RGB(0x10, 0x20, 0x30)}},
        {"layers and resources are skipped", layered, TPixelFormat::pf24bit, {RGB(1, 2, 3)}},
        // Stored inverted: 255 is no ink. Inks 100, 50, 0, black 20 give 143, 189, 235.
        {"CMYK", Make(4, 8, 2, 1, {{255, 155}, {255, 205}, {255, 255}, {255, 235}}, 1), TPixelFormat::pf24bit,
         {clWhite, RGB(143, 189, 235)}},
        {"16-bit CMYK", Make(4, 16, 1, 1, {{0x7F, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}, {0xBF, 0xFF}}),
         TPixelFormat::pf24bit, {RGB(95, 191, 191)}},
        // a and b are stored offset by 128: L 100 and neutral give white.
        {"L*a*b*", Make(9, 8, 2, 1, {{255, 0}, {128, 128}, {128, 128}}), TPixelFormat::pf24bit, {clWhite, clBlack}},
        {"16-bit L*a*b* uses the high bytes", Make(9, 16, 1, 1, {{0xFF, 0xFF}, {0x80, 0x00}, {0x80, 0x00}}),
         TPixelFormat::pf24bit, {clWhite}},
        {"multichannel stays a white picture", Make(7, 8, 2, 1, {{1, 2}, {3, 4}}), TPixelFormat::pf24bit,
         {clWhite, clWhite}},
        // ZIP data is taken as raw bytes.
        {"compression 2 is read as raw", Make(1, 8, 2, 1, {{0x78, 0x9C}}, 2), TPixelFormat::pf8bit,
         {Gray(0x78), Gray(0x9C)}},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPSDGraphic g;
        // LoadPsd runs inside ErrorOf so that an exception is reported under the name of the case.
        ASSERT_EQ(ErrorOf([&] { g = LoadPsd(c.File.Build()); }), "no error");
        EXPECT_EQ(g.PixelFormat(), c.Format);
        EXPECT_EQ(Colours(g), c.Pixels);
    }
}

TEST(TPSDGraphic, BadFilesFailWithTheirErrors) {
    auto rgb = [] { return Make(3, 8, 2, 2, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}); };
    auto cut = [](Bytes b, std::size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    auto withSignature = [&](const char* s) {
        Psd p = rgb();
        p.Signature = s;
        return p.Build();
    };
    // A run-length row that claims 60000 bytes the file does not have.
    Bytes hugeCount = Make(1, 8, 2, 1, {{1, 2}}, 1).Build();
    hugeCount[hugeCount.size() - 5] = 0xEA, hugeCount[hugeCount.size() - 4] = 0x60;
    Psd huge = Make(3, 8, 0x7FFFFFFF, 0x7FFFFFFF, {{}, {}, {}});
    Psd fewChannels = rgb();
    fewChannels.Channels.resize(2);
    Psd deepSamples = rgb();
    deepSamples.Depth = 32;
    Psd hugeTable = Make(3, 8, 1, 1000, {{}, {}, {}}, 1);
    hugeTable.Declared = 65535;  // a table of 131 MB
    Psd indexed16 = Make(2, 16, 1, 1, {{0, 0}});
    Psd bitmap8 = Make(0, 8, 1, 1, {{0}});
    // 512 MiB of run-length output for one row: within the picture limit, beyond a bitmap's width.
    Psd wideBitmap = Make(0, 1, 0xFFFFFFF0, 1, {{0x81, 0}}, 0);
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
    };
    const Case cases[] = {
        {"wrong signature", withSignature("8BPX"), "Not a valid psd file."},
        {"a TIFF file", {'I', 'I', 42, 0, 8, 0, 0, 0}, "stream error"},
        {"empty file", {}, "stream error"},
        {"header cut", cut(rgb().Build(), rgb().Build().size() - 20), "stream error"},
        {"raw image data cut", cut(rgb().Build(), 1), "stream error"},
        {"run-length data cut", cut(Make(1, 8, 4, 2, {{1, 2, 3, 4, 5, 6, 7, 8}}, 1).Build(), 1), "stream error"},
        {"run-length byte count past the end", hugeCount, "stream error"},
        {"byte-count table past the end", hugeTable.Build(), "stream error"},
        {"section length past the end", [&] {
             Bytes b = rgb().Build();
             b[26] = 0x7F;  // colour mode data of 2 GiB
             return b;
         }(), "stream error"},
        {"huge picture", huge.Build(), "out of memory"},
        {"bitmap row wider than a bitmap", wideBitmap.Build(), "out of memory"},
        // Each refusal names what the reader does not read.
        {"RGB with two channels", fewChannels.Build(),
         "PSD: Unsupported sample format (2 channels where the colour mode has 3)"},
        {"32-bit samples", deepSamples.Build(), "PSD: Unsupported sample format (32-bit samples)"},
        {"16-bit indexed", indexed16.Build(), "PSD: Unsupported sample format (indexed colours of 16 bits)"},
        {"bitmap mode of 8 bits", bitmap8.Build(), "PSD: Unsupported sample format (bitmap mode of 8 bits)"},
        // A zero side is refused at the header, before the rows are walked.
        {"width 0, height 2 billion", vxtest::ReadFileBytes(vxtest::DataPath("psd/zero_width.psd")),
         "PSD: Invalid image size (0 x 2000000000)"},
        {"height 0", Make(3, 8, 4, 0, {{}, {}, {}}).Build(), "PSD: Invalid image size (4 x 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorOf([&] { LoadPsd(c.File); }), c.Error);
    }
}

TEST(TPSDGraphic, RunLengthRowsStayInTheirPlace) {
    // The first row repeats 100 bytes into room for 2; the second row and the
    // next channels are still read from their own byte counts.
    Psd p = Make(3, 8, 2, 2, {{}, {}, {}}, 0);
    Bytes b = p.Build();
    // With empty channels the compression word is the last thing Build writes, so removing two
    // bytes makes room for a hand-written run-length image.
    b.resize(b.size() - 2);  // drop the raw compression word
    PutBe16(b, 1);
    // Rows are ordered by channel: red 0 and 1, green 0 and 1, blue 0 and 1. 0x9D is -99, a repeat
    // of 100 bytes; only two fit and the rest is dropped. 0xFF is -1, a repeat of 2, and 0x01
    // introduces two literal bytes. Pixel (0, 0) is then 50, 3, 7, and pixel (1, 1) is 2, 6, 9.
    const std::vector<Bytes> rows = {{0x9D, 50}, {0x01, 1, 2}, {0x01, 3, 4}, {0x01, 5, 6}, {0xFF, 7}, {0x01, 8, 9}};
    for (const Bytes& r : rows) PutBe16(b, unsigned(r.size()));
    for (const Bytes& r : rows) b.insert(b.end(), r.begin(), r.end());
    const TPSDGraphic g = LoadPsd(b);
    EXPECT_EQ(Colours(g), (std::vector<TColor>{RGB(50, 3, 7), RGB(50, 4, 7), RGB(1, 5, 8), RGB(2, 6, 9)}));
}

// --- Files written by ImageMagick --------------------------------------------------------------

struct RealCase {
    const char* File;
    const char* Reference;
    // The format the load must give, compared apart from the colours: the RGBA document shares its
    // reference with the plain RGB ones but must come out as pf32bit.
    TPixelFormat Format;
};

// The documents of tests/data/psd/make.sh, compared with the pictures they
// were made from (ImageMagick cannot read its own indexed documents back).
// The RGBA document's colours are compared as they are; composited over
// white, it is compared below.
const RealCase kRealFiles[] = {
    {"psd/rgb8_raw.psd", "psd/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"psd/rgb8_rle.psd", "psd/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"psd/rgb16_raw.psd", "psd/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"psd/rgb16_rle.psd", "psd/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"psd/rgba8_rle.psd", "psd/rgb_reference.ppm", TPixelFormat::pf32bit},
    {"psd/layered.psd", "psd/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"psd/cmyk8_rle.psd", "psd/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"psd/gray8_raw.psd", "psd/gray_reference.ppm", TPixelFormat::pf8bit},
    {"psd/gray8_rle.psd", "psd/gray_reference.ppm", TPixelFormat::pf8bit},
    {"psd/indexed_rle.psd", "psd/indexed_reference.ppm", TPixelFormat::pf8bit},
};

TEST(TPSDGraphic, ReadsFilesWrittenByImageMagick) {
    for (const RealCase& c : kRealFiles) {
        SCOPED_TRACE(c.File);
        TPSDGraphic g;
        g.LoadFromFile(vxtest::DataPath(c.File));
        EXPECT_EQ(g.PixelFormat(), c.Format);
        EXPECT_EQ(vxtest::CountDifferences(g, vxtest::ReadNetpbm(vxtest::DataPath(c.Reference))), 0);
    }
}

TEST(TPSDGraphic, DamagedFilesFailCleanly) {
    // Each damaged copy loads into a picture that converts, or fails with an
    // error of the program's hierarchy.
    std::vector<vxtest::HostileCase> cases;
    for (const RealCase& c : kRealFiles) {
        const Bytes good = vxtest::ReadFileBytes(vxtest::DataPath(c.File));
        ASSERT_FALSE(good.empty());
        // 150 copies of each file. The seed decides the noise, the number of hits and the cut, so
        // a failing copy can be made again from the seed in its name.
        for (unsigned seed = 1; seed <= 150; ++seed) {
            Bytes bad = good;
            // Twelve bytes are exactly enough: at most 6 hits use pairs up to index 11 for the
            // position and indexes 6 to 11 for the new value.
            const Bytes noise = vxtest::SampleBytes(12, seed);
            for (int k = 0; k < 1 + int(seed % 6); ++k) {
                // Half the hits land in the header and the first sections.
                const std::size_t span = seed % 2 ? bad.size() : std::min<std::size_t>(bad.size(), 120);
                bad[(noise[2 * k] * 257u + noise[2 * k + 1] * 13u + seed * 31u) % span] = noise[k + 6];
            }
            // Every seventh copy is also cut short, to between 35 and 735 bytes as long as the
            // file is larger than that, so the end falls in the header, the sections or the early
            // image data.
            if (seed % 7 == 0) bad.resize(seed * 5 % bad.size());
            cases.push_back({std::string(c.File) + " damaged " + std::to_string(seed), std::move(bad)});
        }
    }
    // A named local, so it lives until the loads below are done. The check that follows accepts
    // every Exception, whatever its message.
    const vxtest::PictureLimit limit(std::size_t(1) << 26);
    vxtest::ExpectCleanLoads(TPSDGraphic::StaticClass(), cases, [](const Exception&) { return true; });
}

// --- Transparency, the ICC profile, the check alone ------------------------------------------

// An image resource block: "8BIM", its id, an empty name, its size and data.
Bytes Resource(unsigned id, const Bytes& data) {
    Bytes b = {'8', 'B', 'I', 'M'};
    PutBe16(b, id);
    b.insert(b.end(), {0, 0});  // empty Pascal name, padded to an even length
    PutBe32(b, std::uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() % 2) b.push_back(0);
    return b;
}

// A layer and mask section whose layer info holds the count alone.
Bytes LayerCount(int count) {
    Bytes b;
    // The length of the layer info, just the 2 bytes of the count. Build puts the section's own
    // length in front, so -1 becomes 00 00 00 06, 00 00 00 02, FF FF.
    PutBe32(b, 2);
    PutBe16(b, std::uint16_t(std::int16_t(count)));
    return b;
}

TEST(TPSDGraphic, ATransparencyChannelIsCompositedOverWhite) {
    // The first channel after the colour ones is the composite's
    // transparency when the layer count is negative; otherwise it is an
    // alpha channel of the document (a saved selection) and is ignored.
    struct Case {
        const char* Name;
        Psd File;
        TPixelFormat Format;
        // Compared after MakeWorkingBitmap, while Format is checked on the graphic itself. The
        // alpha is thus still there after the load and is applied over white only in the working
        // copy.
        std::vector<TColor> Working;  // the 24-bit picture
    };
    auto withLayers = [](Psd p, int count) {
        p.Layers = LayerCount(count);
        return p;
    };
    // An alpha of 0 must give pure white whatever the colour beneath, as the second RGB pixel
    // shows. In CMYK the fifth channel is the alpha: the first pixel is fully transparent, the
    // second opaque with black ink 100, so gray 155. The same RGB data with a positive count, or
    // with no layers, must keep its stored colours.
    const Case cases[] = {
        // 200 x 128 / 255 + 255 x 127 / 255 = 227.9, 100: 177.7, 0: 127.5 (rounded down).
        {"RGB, negative layer count", withLayers(Make(3, 8, 2, 1, {{200, 9}, {100, 9}, {0, 9}, {128, 0}}, 1), -1),
         TPixelFormat::pf32bit, {RGB(227, 177, 127), clWhite}},
        {"16-bit RGB, negative layer count",
         withLayers(Make(3, 16, 1, 1, {{200, 0}, {100, 0}, {0, 0}, {128, 0}}), -2), TPixelFormat::pf32bit,
         {RGB(227, 177, 127)}},
        {"gray, negative layer count", withLayers(Make(1, 8, 2, 1, {{0, 9}, {128, 0}}, 1), -1), TPixelFormat::pf32bit,
         {Gray(127), clWhite}},
        {"CMYK, negative layer count",
         withLayers(Make(4, 8, 2, 1, {{255, 255}, {255, 255}, {255, 255}, {155, 155}, {0, 255}}), -1),
         TPixelFormat::pf32bit, {clWhite, Gray(155)}},
        {"RGB with a saved selection", withLayers(Make(3, 8, 2, 1, {{200, 9}, {100, 9}, {0, 9}, {128, 0}}, 1), 1),
         TPixelFormat::pf24bit, {RGB(200, 100, 0), RGB(9, 9, 9)}},
        {"RGB without layers", Make(3, 8, 2, 1, {{200, 9}, {100, 9}, {0, 9}, {128, 0}}, 1), TPixelFormat::pf24bit,
         {RGB(200, 100, 0), RGB(9, 9, 9)}},
        {"indexed pictures have no transparency channel",
         [&] {
             Psd p = withLayers(Make(2, 8, 1, 1, {{1}, {0}}), -1);
             p.ModeData.assign(768, 0);
             p.ModeData[1] = 10;
             return p;
         }(),
         TPixelFormat::pf8bit, {RGB(10, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPSDGraphic g;
        ASSERT_EQ(ErrorOf([&] { g = LoadPsd(c.File.Build()); }), "no error");
        EXPECT_EQ(g.PixelFormat(), c.Format);
        EXPECT_EQ(Colours(MakeWorkingBitmap(g)), c.Working);
    }
    // A document written by ImageMagick, against ImageMagick's compositing
    // of the same picture.
    TPSDGraphic g;
    g.LoadFromFile(vxtest::DataPath("psd/rgba8_rle.psd"));
    // One level of difference is allowed, because the two compositings may round differently: here
    // 227.9 becomes 227.
    EXPECT_LE(vxfamily::MaxDifference(g, vxtest::ReadNetpbm(vxtest::DataPath("psd/rgba_over_white_reference.ppm"))), 1);
}

TEST(TPSDGraphic, KeepsTheIccProfileOfItsImageResources) {
    const Bytes icc = vxtest::SampleBytes(301, 3);
    Psd p = Make(3, 8, 1, 1, {{1}, {2}, {3}});
    // The profile is resource 1039 and stands between two others, so it has to be found by walking
    // the blocks. Its odd length of 301 also puts the padding byte into the walk.
    p.Resources = vxtest::Concat({Resource(1005, Bytes(16, 0)), Resource(1039, icc), Resource(1036, Bytes(7, 1))});
    const TPSDGraphic g = LoadPsd(p.Build());
    EXPECT_EQ(g.Metadata.Icc, icc);
    EXPECT_EQ(Colours(g), (std::vector<TColor>{RGB(1, 2, 3)}));
    // A damaged block ends the walk; the picture is read all the same.
    Bytes broken = Resource(1039, icc);
    // The size field occupies offsets 8 to 11, after the signature, id and name. Changing its
    // third byte turns 301 into 0x7F2D = 32557, while the section has 314 bytes.
    broken[10] = 0x7F;  // a size beyond the section
    p.Resources = broken;
    const TPSDGraphic damaged = LoadPsd(p.Build());
    EXPECT_TRUE(damaged.Metadata.Icc.empty());
    EXPECT_EQ(Colours(damaged), (std::vector<TColor>{RGB(1, 2, 3)}));
}

TEST(TPSDGraphic, CheckJudgesHeadersWithoutAFile) {
    auto header = [](unsigned mode, unsigned depth, unsigned channels, std::uint32_t w, std::uint32_t h) {
        TPsdHeader hd;
        std::memcpy(hd.Signature, "8BPS", 4);
        hd.Mode = std::uint16_t(mode), hd.Depth = std::uint16_t(depth), hd.Channels = std::uint16_t(channels);
        hd.Width = w, hd.Height = h;
        hd.HasCompression = true;
        return hd;
    };
    TPsdHeader transparent = header(3, 8, 4, 5, 2);
    transparent.LayerCount = -1;
    TPsdHeader noData = header(3, 8, 3, 5, 2);
    noData.HasCompression = false;
    TPsdHeader multichannelNoData = header(7, 8, 2, 5, 2);
    multichannelNoData.HasCompression = false;
    TPsdHeader wrong = header(3, 8, 3, 5, 2);
    wrong.Signature[3] = 'X';
    struct Case {
        const char* Name;
        TPsdHeader Header;
        std::string Error;
        TPixelFormat Format = TPixelFormat::pf24bit;
        unsigned Channels = 0;
        std::size_t RowBytes = 0;
    };
    const Case cases[] = {
        {"bitmap mode: 1 bit, rows of whole bytes", header(0, 1, 1, 10, 2), "no error", TPixelFormat::pf1bit, 1, 2},
        {"16-bit gray", header(1, 16, 1, 5, 2), "no error", TPixelFormat::pf8bit, 1, 10},
        {"RGB", header(3, 8, 3, 5, 2), "no error", TPixelFormat::pf24bit, 3, 5},
        {"RGB with its transparency", transparent, "no error", TPixelFormat::pf32bit, 4, 5},
        {"CMYK", header(4, 8, 5, 5, 2), "no error", TPixelFormat::pf24bit, 4, 5},
        {"multichannel: no pixels of its own, no data needed", multichannelNoData, "no error", TPixelFormat::pf24bit,
         0, 0},
        {"another signature", wrong, "Not a valid psd file."},
        {"L*a*b* with two channels", header(9, 8, 2, 5, 2),
         "PSD: Unsupported sample format (2 channels where the colour mode has 3)"},
        {"32-bit gray", header(1, 32, 1, 5, 2), "PSD: Unsupported sample format (32-bit samples)"},
        {"no image data", noData, "stream error"},
        {"a picture above the limit", header(3, 8, 3, 60000, 60000), "out of memory"},
        {"no columns", header(3, 8, 3, 0, 2000000000), "PSD: Invalid image size (0 x 2000000000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPsdLayout lay;
        ASSERT_EQ(ErrorOf([&] { lay = CheckPsdHeader(c.Header); }), c.Error);
        if (c.Error != "no error") continue;
        EXPECT_EQ(lay.Format, c.Format);
        EXPECT_EQ(lay.Channels, c.Channels);
        EXPECT_EQ(lay.RowBytes, c.RowBytes);
    }
}

TEST(TPSDGraphic, ReadInfoGivesWhatTheLoadGives) {
    for (const RealCase& c : kRealFiles) {
        SCOPED_TRACE(c.File);
        const Bytes file = vxtest::ReadFileBytes(vxtest::DataPath(c.File));
        const TPSDGraphic g = LoadPsd(file);
        TMemoryStream s(file.data(), file.size());
        TPictureInfo info;
        // ReadInfo runs on a new object and its own stream over the same bytes, so its answers
        // cannot come from the picture loaded above.
        ASSERT_TRUE(TPSDGraphic().ReadInfo(s, info));
        EXPECT_EQ(info.Width, g.Width());
        EXPECT_EQ(info.Height, g.Height());
        EXPECT_EQ(info.BitsPerPixel, int(g.Bpp()));
        EXPECT_EQ(info.HasAlpha, g.AlphaFormat() != TAlphaFormat::afIgnored);
    }
}

TEST(TPSDGraphic, CliDecodesPsdAndPdd) {
    const vxtest::RgbPicture ref = vxtest::ReadNetpbm(vxtest::DataPath("psd/rgb_reference.ppm"));
    vxtest::TempDir dir;
    for (const char* ext : {"psd", "pdd"}) {
        SCOPED_TRACE(ext);
        const std::string in = dir.File(std::string("picture.") + ext);
        std::filesystem::copy_file(vxtest::DataPath("psd/rgb8_rle.psd"), in,
                                   std::filesystem::copy_options::overwrite_existing);
        const std::string out = dir.File("decoded.ppm");
        std::string err;
        // Both passes write to the same decoded.ppm. Stopping on a non-zero exit status keeps the
        // second pass from comparing the file that the first one left.
        ASSERT_EQ(vxtest::RunProgram({VX_CLI_PATH, "decode", in, out}, nullptr, &err), 0) << err;
        EXPECT_EQ(vxtest::ReadNetpbm(out).Rgb, ref.Rgb);
    }
}

}  // namespace
