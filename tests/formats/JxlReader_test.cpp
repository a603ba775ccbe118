#include <gtest/gtest.h>

#include "common/Hostile.h"
#include "formats/jxl/JxlReader.h"
#include "formats/LibraryReaderTestUtil.h"
#include "formats/Registry.h"

using namespace vx;
using namespace vxtest;

TEST(JxlReader, PixelsMatchTheLibraryDecoder) {
    struct Case {
        const char* file;
        const char* reference;
        int width, height;
        bool alpha;
        // Largest channel difference accepted. The alpha case allows 1 because two programs blend
        // over white and may round differently.
        int tolerance;
    };
    // djxl's pictures; the reference's alpha was flattened by ImageMagick.
    const Case cases[] = {
        {"jxl/photo.jxl", "jxl/photo.ppm", 64, 48, false, 0},
        {"jxl/alpha.jxl", "jxl/alpha.ppm", 64, 48, true, 1},
        // Orientation 6 in the codestream, turned by the library as djxl does.
        {"jxl/metadata.jxl", "jxl/metadata.ppm", 48, 64, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const TJXLImage img = LoadFixture<TJXLImage>(c.file);
        EXPECT_EQ(img.Width(), c.width);
        EXPECT_EQ(img.Height(), c.height);
        EXPECT_EQ(img.PixelFormat(), c.alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
        // A size mismatch gives -1, which is below each tolerance, so a wrong picture size is
        // reported by the width and height checks above.
        EXPECT_LE(MaxDifference(img, ReadNetpbm(DataPath(c.reference))), c.tolerance);
        const TPictureInfo info = InfoOfBytes<TJXLImage>(LibraryFixture(c.file));
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.BitsPerPixel, c.alpha ? 32 : 24);
    }
}

TEST(JxlReader, MetadataBoxesAndOrientationSwitch) {
    const Bytes file = LibraryFixture("jxl/metadata.jxl");
    const TJXLImage img = LoadGraphic<TJXLImage>(file);
    const TPictureInfo info = InfoOfBytes<TJXLImage>(file);
    for (const TPictureMetadata* m : {&img.Metadata, &info.Metadata}) {
        // Eight bytes make a TIFF header, and its byte order mark, II or MM, must come first, with
        // no box offset left in front.
        ASSERT_GE(m->Exif.size(), 8u);
        EXPECT_TRUE(m->Exif[0] == 'I' || m->Exif[0] == 'M');
        EXPECT_EQ(m->Orientation, 6);
        EXPECT_NE(std::string(m->Xmp.begin(), m->Xmp.end()).find("Essai"), std::string::npos);
        EXPECT_TRUE(LooksLikeIcc(m->Icc));
    }
    // A colour space given by its name carries no ICC profile.
    EXPECT_TRUE(LoadFixture<TJXLImage>("jxl/photo.jxl").Metadata.Icc.empty());

    // Stays off until the test ends, so the load and the probe both see the stored 64 x 48
    // picture. Turning it by hand must then give the same reference as the automatic turn.
    const AutoOrientScope off(false);
    const TJXLImage stored = LoadGraphic<TJXLImage>(file);
    ASSERT_EQ(stored.Width(), 64);
    EXPECT_EQ(InfoOfBytes<TJXLImage>(file).Width, 64);
    TBitmap turned = To24Bit(stored);
    ApplyOrientation(turned, 6);
    EXPECT_EQ(MaxDifference(turned, ReadNetpbm(DataPath("jxl/metadata.ppm"))), 0);
}

TEST(JxlReader, RegisteredExtensionAndDescription) {
    InitializeFormats();
    EXPECT_EQ(FindReaderByExtension("JXL"), &TJXLImage::StaticClass());
    const TPictureProbe probe = ProbePicture(DataPath("jxl/photo.jxl"));
    EXPECT_EQ(probe.Description, "Images JPEG XL");
    EXPECT_TRUE(probe.HeaderOnly);
}

TEST(JxlReader, LibraryErrorsAndLimits) {
    EXPECT_EQ(ErrorOf([] { LoadGraphic<TJXLImage>(Bytes(64, 0x41)); }),
              "invalid-graphic error: Erreur JPEG XL : signature absente");
    Bytes cut = LibraryFixture("jxl/photo.jxl");
    cut.resize(cut.size() - 40);
    EXPECT_EQ(ErrorOf([&] { LoadGraphic<TJXLImage>(cut); }).rfind("invalid-graphic error: Erreur JPEG XL : ", 0), 0u);
    // One byte less than the 9216 that 64 x 48 pixels need at 24 bits; the probe has to refuse as
    // the load does.
    const PictureLimit limit(64 * 48 * 3 - 1);
    const Bytes file = LibraryFixture("jxl/photo.jxl");
    EXPECT_EQ(ErrorOf([&] { LoadGraphic<TJXLImage>(file); }), "out of memory");
    EXPECT_EQ(ErrorOf([&] { InfoOfBytes<TJXLImage>(file); }), "out of memory");
}

TEST(JxlReader, HostileFiles) {
    const PictureLimit limit(std::size_t(16) << 20);
    for (const char* name : {"jxl/photo.jxl", "jxl/alpha.jxl", "jxl/metadata.jxl"}) {
        SCOPED_TRACE(name);
        const Bytes file = LibraryFixture(name);
        ExpectCleanLoads(TJXLImage::StaticClass(), Truncations(file, 64, 48), InvalidOrOutOfMemory);
        ExpectCleanLoads(TJXLImage::StaticClass(), HeaderFlips(file, 64), InvalidOrOutOfMemory);
    }
}
