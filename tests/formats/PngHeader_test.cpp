// The PNG header: the pure check over IHDR fields (no file built), and the
// header-only information a probe gives without decoding the image data.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/TestUtil.h"
#include "formats/PngBuilder.h"
#include "formats/png/PngReader.h"
#include "formats/Registry.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"

using namespace vx;
using namespace pngtest;

namespace {

// Checks that IHDR fields lead to the expected buffer layout or error, and that reading only the
// header gives the same information and the same errors as a full load. The first tests fill a
// TPngHeader with Header and hand it to CheckPngHeader, or parse raw bytes with ParsePngHeader.
// The later ones take built files or fixtures and compare ReadInfo, mostly through Probe, with
// LoadPng. Header takes the interlace method before the compression method: Header(4, 3, 3, 9, 7,
// 1) means interlace 7 and compression 1.
TPngHeader Header(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colorType,
                  std::uint8_t interlace = 0, std::uint8_t compression = 0) {
    TPngHeader hd;
    hd.Width = w;
    hd.Height = h;
    hd.BitDepth = depth;
    hd.ColorType = colorType;
    hd.CompressionMethod = compression;
    hd.InterlaceMethod = interlace;
    return hd;
}

// Passes only if CheckPngHeader throws E, or a type derived from it, with the expected detail.
// Handlers are tried in order, so the one for E has to stand first: the one for Exception reports
// whatever reaches it as the wrong error.
template <class E>
void ExpectRefused(const TPngHeader& h, const std::string& detail) {
    try {
        CheckPngHeader(h);
        ADD_FAILURE() << "accepted";
    } catch (const E& e) {
        const std::string m = e.what();
        // The search includes the line break and both brackets, so a detail with extra text at
        // either end does not match.
        EXPECT_NE(m.find("\r\n(" + detail + ")"), std::string::npos) << m;
    } catch (const Exception& e) {
        ADD_FAILURE() << "wrong error: " << e.what();
    }
}

}  // namespace

TEST(PngHeader, CheckGivesTheLayout) {
    struct Case {
        const char* name;
        TPngHeader header;
        // Depth of the decoded picture, not of the file: RGB and RGBA give 24 at both 8 and 16
        // bits a sample, because alpha and the low bytes of 16-bit samples are reported as
        // separate planes.
        unsigned imageBpp;
        bool alpha, low;
        // Whole bytes per pixel in the file, at least 1: 16-bit RGBA has 4 * 2 = 8, 1-bit gray
        // still has 1.
        unsigned filterBpp;
        // scanLine is a full-width file row without its filter byte, raw is all rows with it. For
        // 16-bit gray of 5 x 2 a row is 5 * 2 = 10 bytes, so raw is 2 * (10 + 1) = 22.
        std::size_t scanLine, raw;
    } cases[] = {
        // 13 pixels of 1 bit: 2 bytes a row; 4-byte aligned image rows.
        {"gray 1", Header(13, 3, 1, 0), 1, false, false, 1, 2, 3 * 3},
        // 2-bit samples are kept as 4-bit pixels.
        {"gray 2", Header(5, 2, 2, 0), 4, false, false, 1, 2, 2 * 3},
        {"gray 16", Header(5, 2, 16, 0), 8, false, true, 2, 10, 2 * 11},
        {"palette 4", Header(7, 1, 4, 3), 4, false, false, 1, 4, 5},
        {"RGB 8", Header(4000, 3000, 8, 2), 24, false, false, 3, 12000, 3000 * 12001},
        {"RGB 16", Header(3, 1, 16, 2), 24, false, true, 6, 18, 19},
        {"gray alpha 8", Header(3, 1, 8, 4), 8, true, false, 2, 6, 7},
        {"gray alpha 16", Header(3, 1, 16, 4), 8, true, true, 4, 12, 13},
        {"RGBA 8", Header(3, 1, 8, 6), 24, true, false, 4, 12, 13},
        {"RGBA 16", Header(3, 1, 16, 6), 24, true, true, 8, 24, 25},
        {"width 65535", Header(65535, 1, 1, 0), 1, false, false, 1, 8192, 8193},
        // Adam7 on 3 x 3 gray: pass 1 (1 row of 1 pixel), pass 4 (1 of 1),
        // pass 5 (1 of 2), pass 6 (2 of 1), pass 7 (1 of 3), each row with its
        // filter byte; passes 2 and 3 hold no pixel.
        {"Adam7 3x3", Header(3, 3, 8, 0, 1), 8, false, false, 1, 3, 2 + 2 + 3 + 2 * 2 + 4},
        // A pass with no columns is not in the data: 1 pixel is pass 1 alone.
        {"Adam7 1x1", Header(1, 1, 16, 6, 1), 24, true, true, 8, 8, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TPngLayout l = CheckPngHeader(c.header);
        EXPECT_EQ(l.ImageBpp, c.imageBpp);
        EXPECT_EQ(l.Paletted, c.imageBpp <= 8);
        EXPECT_EQ(l.AlphaPlane, c.alpha);
        EXPECT_EQ(l.LowBytePlane, c.low);
        EXPECT_EQ(l.FilterBpp, c.filterBpp);
        EXPECT_EQ(l.ScanLineBytes, c.scanLine);
        EXPECT_EQ(l.RawBytes, c.raw);
        // Image rows are padded, file rows are not: 13 pixels of 1 bit take 2 bytes in the file
        // but 4 in the image, so 3 rows make 12.
        EXPECT_EQ(l.ImageBytes, AlignedRowBytes(c.header.Width, c.imageBpp) * c.header.Height);
        // One alpha byte per pixel without row padding, for 16-bit alpha too: 3 x 1 gives 3.
        EXPECT_EQ(l.AlphaBytes, c.alpha ? std::size_t(c.header.Width) * c.header.Height : 0u);
    }
}

TEST(PngHeader, CheckRefusesWithTheReadersMessages) {
    // The first fault in field order decides the error.
    ExpectRefused<EPNGSizeExceeds>(Header(65536, 3, 8, 0), "65536 x 3");
    // The height has its top bit set, so the message must print it unsigned; as a signed 32-bit
    // number it would come out negative.
    ExpectRefused<EPNGSizeExceeds>(Header(4, 0x80000003u, 8, 0), "4 x 2147483651");
    // Here every field but the height is bad. The next lines take the earlier faults away step by
    // step, which pins the order: size limit, compression, interlace, empty picture, then colour
    // type with bit depth.
    ExpectRefused<EPNGSizeExceeds>(Header(65536, 3, 3, 9, 7, 1), "65536 x 3");
    ExpectRefused<EPNGUnknownCompression>(Header(4, 3, 3, 9, 7, 1), "compression method 1");
    ExpectRefused<EPNGUnknownInterlace>(Header(4, 3, 3, 9, 2), "interlace method 2");
    ExpectRefused<EPngInvalidIHDR>(Header(0, 3, 3, 9), "empty picture, 0 x 3");
    ExpectRefused<EPngInvalidIHDR>(Header(4, 0, 8, 0), "empty picture, 4 x 0");
    // Colour type comes first here, as in the message, while Header takes the depth first. The 4 x
    // 3 size and the zero methods leave the pair as the only fault.
    struct Pair {
        std::uint8_t colorType, depth;
    } forbidden[] = {{2, 4}, {3, 16}, {4, 4}, {6, 1}, {0, 3}, {5, 8}, {1, 8}, {7, 8}, {2, 0}};
    for (const Pair& p : forbidden) {
        // A std::uint8_t would be streamed as a character, hence the casts to int.
        SCOPED_TRACE(testing::Message() << int(p.colorType) << "/" << int(p.depth));
        ExpectRefused<EPngInvalidIHDR>(Header(4, 3, p.depth, p.colorType),
                                       "colour type " + std::to_string(p.colorType) + " with bit depth " +
                                           std::to_string(p.depth));
    }
    // Sizes the PNG format allows but the memory limit does not.
    EXPECT_THROW(CheckPngHeader(Header(65535, 65535, 16, 6)), EOutOfMemory);
    // The exact texts stay the reader's, the detail on a line of its own.
    try {
        // This pair is also in the list above, which checks that it is refused; here the whole
        // text is compared.
        CheckPngHeader(Header(4, 3, 4, 2));
    } catch (const EPngInvalidIHDR& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data "
                  "(ihdr) might be corrupted\r\n(colour type 2 with bit depth 4)");
    }
}

TEST(PngHeader, ParseNeedsThirteenBytes) {
    // One byte short, so the interlace method, which is the last field, is missing.
    const Bytes twelve(12, 1);
    EXPECT_THROW(ParsePngHeader(twelve), EPngInvalidIHDR);
    const Bytes fields = {0, 0, 1, 2, 0, 0, 0, 7, 16, 6, 0, 0, 1, 0xAA};  // a 14th byte is ignored
    const TPngHeader h = ParsePngHeader(fields);
    // Numbers are big-endian: the bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258.
    EXPECT_EQ(h.Width, 258u);
    EXPECT_EQ(h.Height, 7u);
    EXPECT_EQ(h.BitDepth, 16);
    EXPECT_EQ(h.ColorType, 6);
    // Comes from the 13th byte, the last one used.
    EXPECT_EQ(h.InterlaceMethod, 1);
}

// ---------------------------------------------------------------------------
// Header-only information

namespace {

// EXPECT is used because a failing ASSERT returns without a value, which a function with a result
// cannot do. After a failed check the caller still gets info.
TPictureInfo Probe(const Bytes& file) {
    TPNGObject png;
    TMemoryStream stream(file);
    TPictureInfo info;
    EXPECT_TRUE(png.ReadInfo(stream, info));
    EXPECT_TRUE(png.Empty());  // the probe leaves the object as it was
    return info;
}

}  // namespace

TEST(PngHeader, ProbeReadsOnlyTheHeader) {
    // 4000 x 3000 RGBA whose image data is garbage: the load fails on it, the
    // probe never reads it.
    Bytes garbage(5000);
    // The first byte is 3, and its low four bits name the compression method. zlib accepts only 8
    // there, so inflating fails at the very start.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = std::uint8_t(i * 7 + 3);
    const Bytes file = PngBuilder()
                           .Ihdr(4000, 3000, 8, 6)
                           .Chunk("tEXt", {'k', 0, 'v'})
                           .Idat(garbage, 3)
                           .Iend()
                           .Build();
    EXPECT_THROW(LoadPng(file), EPNGZLIBError);
    const TPictureInfo info = Probe(file);
    EXPECT_EQ(info.Width, 4000);
    EXPECT_EQ(info.Height, 3000);
    // 24 and not 32: the alpha channel shows in HasAlpha and is not counted in the bits.
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_TRUE(info.HasAlpha);

    // Through the format list, from a file.
    InitializeFormats();
    vxtest::TempDir dir;
    vxtest::WriteFileBytes(dir.File("big.png"), file);
    const TPictureProbe probe = ProbePicture(dir.File("big.png"));
    EXPECT_TRUE(probe.HeaderOnly);
    EXPECT_EQ(probe.GraphicClass, &TPNGObject::StaticClass());
    EXPECT_EQ(probe.Info.Width, 4000);
    EXPECT_EQ(probe.Info.Height, 3000);
}

TEST(PngHeader, ProbeRaisesWhatTheLoadRaisesForTheHeader) {
    // The samples fit a 4 x 3 gray header. Files that declare something else can reuse them, since
    // each fault lies before the image data or is its absence, and is met before any row is
    // decoded.
    const Samples s = MakeSamples(4, 3, 8, 0);
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"bad signature", Bytes(20, 1)},
        {"gAMA first", PngBuilder().Gama(45455).Ihdr(4, 3, 8, 0).Image(s, false).Iend().Build()},
        {"RGB 4 bits", PngBuilder().Ihdr(4, 3, 4, 2).Image(s, false).Iend().Build()},
        {"no IDAT", PngBuilder().Ihdr(4, 3, 8, 0).Iend().Build()},
        {"ends before IDAT", PngBuilder().Ihdr(4, 3, 8, 0).Gama(45455).Build()},
        {"critical chunk", PngBuilder().Ihdr(4, 3, 8, 0).Chunk("ABCD", {}).Image(s, false).Iend().Build()},
        {"PLTE of 770 bytes", PngBuilder().Ihdr(4, 3, 8, 3).Chunk("PLTE", Bytes(770, 0)).Image(s, false).Iend().Build()},
        {"tEXt CRC", PngBuilder().Ihdr(4, 3, 8, 0).Chunk("tEXt", {'a', 0, 'b'}, true).Image(s, false).Iend().Build()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string loadError, probeError;
        try {
            LoadPng(c.file);
        } catch (const Exception& e) {
            // typeid on a reference to a polymorphic object gives the type actually thrown, so two
            // error classes with the same text still compare as different.
            loadError = std::string(typeid(e).name()) + e.what();
        }
        try {
            TPNGObject png;
            TMemoryStream stream(c.file);
            TPictureInfo info;
            png.ReadInfo(stream, info);
        } catch (const Exception& e) {
            probeError = std::string(typeid(e).name()) + e.what();
        }
        // Without this a file accepted both ways would pass, as two empty strings are equal.
        EXPECT_FALSE(loadError.empty());
        EXPECT_EQ(probeError, loadError);
    }
}

TEST(PngHeader, ProbeAgreesWithTheLoadOnEveryFixture) {
    // Size, the bits of the bitmap the picture is received as, declared
    // transparency and metadata: what the load gives.
    std::vector<std::string> files;
    for (const char* folder : {"pngsuite", "png"})
        for (const std::string& f : vxtest::ListDir(std::string(VX_TEST_DATA) + "/" + folder))
            if (f.size() > 4 && f.substr(f.size() - 4) == ".png")
                files.push_back(std::string(VX_TEST_DATA) + "/" + folder + "/" + f);
    // Guards against an emptied folder, with which the loop below would check nothing and still
    // pass.
    ASSERT_GT(files.size(), 60u);
    // No exception is caught here, so each .png put into these folders must load.
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Bytes file = vxtest::ReadFileBytes(path);
        const TPictureInfo info = Probe(file);
        auto png = LoadPng(file);
        TBitmap bitmap;
        bitmap.Assign(png.get());
        EXPECT_EQ(info.Width, png->Width());
        EXPECT_EQ(info.Height, png->Height());
        EXPECT_EQ(info.BitsPerPixel, int(bitmap.Bpp()));
        EXPECT_EQ(info.HasAlpha, png->Transparent());
        // Equality needs the fixtures to carry their blocks before the image data: the load also
        // reads an EXIF block that follows it, the probe does not.
        EXPECT_EQ(info.Metadata.Icc, png->Metadata.Icc);
        EXPECT_EQ(info.Metadata.Exif, png->Metadata.Exif);
        EXPECT_EQ(info.Metadata.Xmp, png->Metadata.Xmp);
        EXPECT_EQ(info.Metadata.Orientation, png->Metadata.Orientation);
    }
}
