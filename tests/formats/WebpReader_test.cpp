#include <gtest/gtest.h>

#include "common/Hostile.h"
#include "formats/LibraryReaderTestUtil.h"
#include "formats/Registry.h"
#include "formats/webp/WebpReader.h"

using namespace vx;
using namespace vxtest;

namespace {

struct PixelCase {
    const char* file;
    const char* reference;
    // Selects the expected depth for both paths: pf32bit and 32 bits per pixel when true, pf24bit
    // and 24 when false.
    bool alpha;
    // Largest MaxDifference accepted; 0 demands identical pixels.
    int tolerance;
};

// dwebp's pictures; libwebp decodes the same way for both, and the
// reference's alpha was flattened by ImageMagick (a level of rounding).
const PixelCase kPixelCases[] = {
    {"webp/lossy.webp", "webp/lossy.ppm", false, 0},
    {"webp/alpha.webp", "webp/alpha.ppm", true, 1},
    {"webp/alpha_lossy.webp", "webp/alpha_lossy.ppm", true, 1},
    // The first frame of the animation is its lossless source picture.
    {"webp/animated.webp", "webp/animated.ppm", true, 0},
};

}  // namespace

TEST(WebpReader, PixelsMatchTheLibraryDecoder) {
    for (const PixelCase& c : kPixelCases) {
        SCOPED_TRACE(c.file);
        const TWebPImage img = LoadFixture<TWebPImage>(c.file);
        EXPECT_EQ(img.Width(), 64);
        EXPECT_EQ(img.Height(), 48);
        EXPECT_EQ(img.PixelFormat(), c.alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
        EXPECT_LE(MaxDifference(img, ReadNetpbm(DataPath(c.reference))), c.tolerance);
        const TPictureInfo info = InfoOfBytes<TWebPImage>(LibraryFixture(c.file));
        EXPECT_EQ(info.Width, 64);
        EXPECT_EQ(info.Height, 48);
        EXPECT_EQ(info.BitsPerPixel, c.alpha ? 32 : 24);
    }
}

TEST(WebpReader, MetadataChunksAndExifOrientation) {
    const Bytes file = LibraryFixture("webp/metadata.webp");
    const RgbPicture stored = ReadNetpbm(DataPath("webp/metadata.ppm"));  // dwebp does not turn
    {
        const TWebPImage img = LoadGraphic<TWebPImage>(file);
        const TPictureInfo info = InfoOfBytes<TWebPImage>(file);
        for (const TPictureMetadata* m : {&img.Metadata, &info.Metadata}) {
            // An ASSERT, because the next check reads Exif[0]; eight bytes is the length of a TIFF
            // header.
            ASSERT_GE(m->Exif.size(), 8u);
            // The block must begin at the TIFF byte order mark (II or MM), so a leading "Exif"
            // prefix would fail here.
            EXPECT_TRUE(m->Exif[0] == 'I' || m->Exif[0] == 'M');
            // The tag keeps the file's value even though the pixels have already been turned.
            EXPECT_EQ(m->Orientation, 6);
            EXPECT_NE(std::string(m->Xmp.begin(), m->Xmp.end()).find("Essai"), std::string::npos);
            EXPECT_TRUE(LooksLikeIcc(m->Icc));
        }
        EXPECT_EQ(img.Clone()->Metadata.Xmp, img.Metadata.Xmp);
        // Turned clockwise: the stored picture's bottom-left corner is now
        // at the top left.
        ASSERT_EQ(img.Width(), 48);
        // Orientation 6 swaps the sides: 64 x 48 as stored becomes 48 x 64, and the header step
        // must report the turned size too.
        EXPECT_EQ(info.Width, 48);
        EXPECT_EQ(info.Height, 64);
        TBitmap turned = To24Bit(img);
        // 8 is the quarter turn opposite to 6, so applying it undoes the load's rotation.
        ApplyOrientation(turned, 8);  // back to the stored orientation
        EXPECT_LE(MaxDifference(turned, stored), 0);
    }
    // With turning off, the load and the header step both give the stored layout, 64 wide.
    const AutoOrientScope off(false);
    const TWebPImage img = LoadGraphic<TWebPImage>(file);
    EXPECT_EQ(MaxDifference(img, stored), 0);
    EXPECT_EQ(InfoOfBytes<TWebPImage>(file).Width, 64);
}

TEST(WebpReader, RegisteredExtensionAndDescription) {
    InitializeFormats();
    // The mixed case shows that the lookup ignores case; the formats must be initialized before
    // it.
    EXPECT_EQ(FindReaderByExtension("WebP"), &TWebPImage::StaticClass());
    const TPictureProbe probe = ProbePicture(DataPath("webp/lossy.webp"));
    EXPECT_EQ(probe.Description, "Images WebP");
    EXPECT_TRUE(probe.HeaderOnly);
}

TEST(WebpReader, LibraryErrorsAndLimits) {
    EXPECT_EQ(ErrorOf([] { LoadGraphic<TWebPImage>(Bytes(64, 0x41)); }),
              "invalid-graphic error: Erreur WebP : données invalides (BITSTREAM_ERROR)");
    Bytes cut = LibraryFixture("webp/lossy.webp");
    cut.resize(cut.size() / 2);
    EXPECT_EQ(ErrorOf([&] { LoadGraphic<TWebPImage>(cut); }), "invalid-graphic error: Erreur WebP : fichier tronqué (NOT_ENOUGH_DATA)");
    // The picture limit is checked from the header, by the load and by
    // the header step alike.
    const PictureLimit limit(64 * 48 * 3 - 1);
    for (const char* name : {"webp/lossy.webp", "webp/animated.webp"}) {
        SCOPED_TRACE(name);
        const Bytes file = LibraryFixture(name);
        EXPECT_EQ(ErrorOf([&] { LoadGraphic<TWebPImage>(file); }), "out of memory");
        EXPECT_EQ(ErrorOf([&] { InfoOfBytes<TWebPImage>(file); }), "out of memory");
    }
}

TEST(WebpReader, HostileFiles) {
    // Altered headers can declare huge sizes; the 16 MiB limit keeps such loads small, which is
    // why running out of memory is an accepted outcome.
    const PictureLimit limit(std::size_t(16) << 20);
    for (const char* name : {"webp/lossy.webp", "webp/alpha.webp", "webp/animated.webp", "webp/metadata.webp"}) {
        SCOPED_TRACE(name);
        const Bytes file = LibraryFixture(name);
        ExpectCleanLoads(TWebPImage::StaticClass(), Truncations(file, 64, 48), InvalidOrOutOfMemory);
        ExpectCleanLoads(TWebPImage::StaticClass(), HeaderFlips(file, 64), InvalidOrOutOfMemory);
    }
}
