#include <gtest/gtest.h>

#include "common/Hostile.h"
#include "formats/HeifBuilder.h"
#include "formats/heif/HeifReader.h"
#include "formats/LibraryReaderTestUtil.h"
#include "formats/Registry.h"

using namespace vx;
using namespace vxtest;

namespace {

struct PixelCase {
    const char* file;
    const char* reference;
    int width, height;
    bool alpha;
    int tolerance;
};

// heif-convert's pictures. The library's own colour conversion gives the
// same 8-bit pixels; deeper samples pass through ImageMagick's 16-bit
// reduction on the reference side, a level apart from ours at most.
const PixelCase kPixelCases[] = {
    {"heif/photo.heic", "heif/photo.ppm", 64, 48, false, 0},
    {"heif/alpha.heic", "heif/alpha.ppm", 64, 48, true, 1},
    {"heif/deep10.heic", "heif/deep10.ppm", 64, 48, false, 1},
    {"heif/rotated.heic", "heif/rotated.ppm", 48, 64, false, 0},
    {"heif/rotmir.heic", "heif/rotmir.ppm", 48, 64, false, 0},
    {"heif/photo.avif", "heif/photo_avif.ppm", 64, 48, false, 0},
    {"heif/alpha.avif", "heif/alpha_avif.ppm", 64, 48, true, 1},
    {"heif/deep12.avif", "heif/deep12_avif.ppm", 64, 48, false, 1},
};

}  // namespace

TEST(HeifReader, PixelsMatchTheLibraryDecoder) {
    for (const PixelCase& c : kPixelCases) {
        SCOPED_TRACE(c.file);
        const THEIFImage img = LoadFixture<THEIFImage>(c.file);
        EXPECT_EQ(img.Width(), c.width);
        EXPECT_EQ(img.Height(), c.height);
        EXPECT_EQ(img.PixelFormat(), c.alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
        EXPECT_LE(MaxDifference(img, ReadNetpbm(DataPath(c.reference))), c.tolerance);
        // The header step tells the same without decoding.
        const TPictureInfo info = InfoOfBytes<THEIFImage>(LibraryFixture(c.file));
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.BitsPerPixel, c.alpha ? 32 : 24);
        EXPECT_EQ(info.HasAlpha, c.alpha);
    }
}

TEST(HeifReader, TransformationsDoNotDependOnTheOrientationSwitch) {
    // A HEIF file's rotation and mirror are part of the picture, not EXIF
    // advice: they apply whatever the switch says.
    const AutoOrientScope off(false);
    const THEIFImage img = LoadFixture<THEIFImage>("heif/rotated.heic");
    EXPECT_EQ(img.Width(), 48);
    EXPECT_EQ(MaxDifference(img, ReadNetpbm(DataPath("heif/rotated.ppm"))), 0);
}

TEST(HeifReader, MetadataItemsAndProfile) {
    const Bytes file = LibraryFixture("heif/metadata.heic");
    const THEIFImage img = LoadGraphic<THEIFImage>(file);
    const TPictureInfo info = InfoOfBytes<THEIFImage>(file);
    for (const TPictureMetadata* m : {&img.Metadata, &info.Metadata}) {
        ASSERT_GE(m->Exif.size(), 8u);
        EXPECT_TRUE(m->Exif[0] == 'I' || m->Exif[0] == 'M');  // from the TIFF header on
        EXPECT_EQ(m->Orientation, 6);
        EXPECT_NE(std::string(m->Xmp.begin(), m->Xmp.end()).find("Essai"), std::string::npos);
        EXPECT_TRUE(LooksLikeIcc(m->Icc));
    }
    // heif-enc stores the pixels as the JPEG holds them, without turning
    // them; the EXIF orientation does not turn them either.
    EXPECT_EQ(img.Width(), 64);
    EXPECT_TRUE(LoadFixture<THEIFImage>("heif/photo.heic").Metadata.Empty());
}

TEST(HeifReader, RegisteredExtensionsAndDescriptions) {
    InitializeFormats();
    for (const char* ext : {"heic", "HEIF", "hif", "avif"}) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(FindReaderByExtension(ext), &THEIFImage::StaticClass());
    }
    const TPictureProbe probe = ProbePicture(DataPath("heif/photo.avif"));
    EXPECT_EQ(probe.Description, "Images AVIF");
    EXPECT_TRUE(probe.HeaderOnly);
    EXPECT_EQ(ProbePicture(DataPath("heif/alpha.heic")).Description, "Images HEIF");
}

TEST(HeifReader, LibraryErrorsAndLimits) {
    EXPECT_EQ(ErrorOf([] { LoadGraphic<THEIFImage>(Bytes(64, 0x41)); }).rfind("invalid-graphic error: Erreur HEIF : ", 0),
              0u);
    EXPECT_EQ(ErrorOf([] { LoadGraphic<THEIFImage>(Bytes{}); }), "invalid-graphic error: Erreur HEIF : fichier vide");
    // The picture limit is checked from the header, by the load and by the
    // header step alike.
    const PictureLimit limit(64 * 48 * 3 - 1);
    for (const char* name : {"heif/photo.heic", "heif/photo.avif"}) {
        SCOPED_TRACE(name);
        const Bytes file = LibraryFixture(name);
        EXPECT_EQ(ErrorOf([&] { LoadGraphic<THEIFImage>(file); }), "out of memory");
        EXPECT_EQ(ErrorOf([&] { InfoOfBytes<THEIFImage>(file); }), "out of memory");
    }
    // A 10-bit picture's 16-bit plane counts: 6 bytes a pixel.
    const PictureLimit deep(64 * 48 * 6 - 1);
    EXPECT_EQ(ErrorOf([] { LoadFixture<THEIFImage>("heif/photo.heic"); }), "no error");
    EXPECT_EQ(ErrorOf([] { LoadFixture<THEIFImage>("heif/deep10.heic"); }), "out of memory");
}

TEST(HeifReader, SideBeyondTheLibraryBoundIsRefused) {
    // The image spatial extents ('ispe') declare the picture 40000 pixels wide.
    Bytes file = LibraryFixture("heif/photo.heic");
    const Bytes ispe = {'i', 's', 'p', 'e'};
    auto at = std::search(file.begin(), file.end(), ispe.begin(), ispe.end());
    ASSERT_NE(at, file.end());
    const std::size_t width = std::size_t(at - file.begin()) + 8;  // after type, version and flags
    file[width] = 0;
    file[width + 1] = 0;
    file[width + 2] = 0x9C;
    file[width + 3] = 0x40;
    const std::string error = ErrorOf([&] { LoadGraphic<THEIFImage>(file); });
    EXPECT_NE(error.find("Security limit exceeded"), std::string::npos) << error;
}

TEST(HeifReader, GridLargerThanItsImageIsRefusedBeforeDecoding) {
    // Decoded, this 1 KB file became a 616 MB picture.
    const std::string expected =
        "invalid-graphic error: Erreur HEIF : l'image composée déclare 16384 x 12544 pixels, plus que sa taille (64 x 48)";
    EXPECT_EQ(ErrorOf([] { LoadFixture<THEIFImage>("heif/grid_larger_than_image.heic"); }), expected);
    EXPECT_EQ(ErrorOf([] { InfoOfBytes<THEIFImage>(LibraryFixture("heif/grid_larger_than_image.heic")); }), expected);
}

TEST(HeifReader, HostileFiles) {
    const PictureLimit limit(std::size_t(16) << 20);
    // The box structure sits in the first bytes; the rest is coded data
    // the decoder plugins judge.
    for (const char* name : {"heif/rotmir.heic", "heif/alpha.avif"}) {
        SCOPED_TRACE(name);
        const Bytes file = LibraryFixture(name);
        ExpectCleanLoads(THEIFImage::StaticClass(), Truncations(file, 24, 24), InvalidOrOutOfMemory);
        ExpectCleanLoads(THEIFImage::StaticClass(), HeaderFlips(file, 80), InvalidOrOutOfMemory);
    }
}

TEST(HeifReader, NestedItemsAreMeasuredBeforeDecoding) {
    namespace hb = vxtest::heif;
    const hb::Tile tile = hb::TileOf(LibraryFixture("heif/photo.heic"));
    const THEIFImage photo = LoadFixture<THEIFImage>("heif/photo.heic");
    auto grid = [](std::uint32_t id, unsigned rows, unsigned cols, std::uint32_t w, std::uint32_t h,
                   std::vector<std::uint32_t> tiles) {
        return hb::Item{id, "grid", hb::GridData(rows, cols, w, h), std::move(tiles), w, h};
    };
    const hb::Item coded{1, "hvc1", {}, {}, 64, 64};
    // Valid nestings decode: a 1 x 2 grid of the photo's tile, and a grid
    // whose tile is an overlay of it; each half is the photo.
    const Bytes twice = hb::Build(2, {grid(2, 1, 2, 128, 48, {1, 1}), coded}, tile);
    const THEIFImage wide = LoadGraphic<THEIFImage>(twice);
    ASSERT_EQ(wide.Width(), 128);
    ASSERT_EQ(wide.Height(), 48);
    for (int y = 0; y < 48; y += 7)
        for (int x = 0; x < 64; x += 5) {
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            EXPECT_EQ(wide.GetPixelColor(x, y), photo.GetPixelColor(x, y));
            EXPECT_EQ(wide.GetPixelColor(64 + x, y), photo.GetPixelColor(x, y));
        }
    const hb::Item overlay{3, "iovl", hb::OverlayData(64, 64, 1), {1}, 64, 64};
    EXPECT_EQ(ErrorOf([&] { LoadGraphic<THEIFImage>(hb::Build(2, {grid(2, 1, 1, 64, 48, {3}), overlay, coded}, tile)); }),
              "no error");

    // The first finding: a 64 x 48 grid whose tile is an overlay declaring
    // 23280 x 32452 (libheif allocated three 755 MB planes for it), and a
    // grid of 65025 references to one tile (each decoded before the count
    // was judged). Both are refused by the load and the header step alike.
    hb::Item huge = overlay;
    huge.Data = hb::OverlayData(23280, 32452, 1);
    huge.Width = 64;
    huge.Height = 48;
    struct Case {
        const char* name;
        Bytes file;
        std::string error;
    };
    const Case cases[] = {
        {"an overlay tile declaring 23280 x 32452", hb::Build(2, {grid(2, 1, 1, 64, 48, {3}), huge, coded}, tile),
         "invalid-graphic error: Erreur HEIF : l'image composée déclare 23280 x 32452 pixels, plus que sa taille (64 x 48)"},
        {"a grid of 65025 tiles",
         hb::Build(2, {grid(2, 255, 255, 64, 48, std::vector<std::uint32_t>(65025, 1)), coded}, tile),
         "invalid-graphic error: Erreur HEIF : l'image composée 2 compte 65025 tuiles, au plus 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf([&] { LoadGraphic<THEIFImage>(c.file); }), c.error);
        EXPECT_EQ(ErrorOf([&] { InfoOfBytes<THEIFImage>(c.file); }), c.error);
    }
}

TEST(HeifReader, ThePictureHasTheSizeTheFileDeclares) {
    // libheif decodes a coded item at the size of its coded stream,
    // whatever its size box says. A 5.8 KB stream of 4096 x 4096 behind a
    // box of 64 x 64 (libheif decoded 4096 x 4096, 322 MB) is refused before
    // decoding, by the load and the header step alike; the photo's 64 x 64
    // stream behind boxes of other sizes, within a coding block of them, is
    // refused once decoded: the header said another size.
    namespace hb = vxtest::heif;
    const hb::Tile photo = hb::TileOf(LibraryFixture("heif/photo.heic"));
    const hb::Tile solid = hb::TileOf(LibraryFixture("heif/solid4096.heic"));
    const std::string refused = "invalid-graphic error: Erreur HEIF : ";
    const Bytes small = hb::Build(1, {hb::Item{1, "hvc1", {}, {}, 64, 64}}, solid);
    EXPECT_EQ(ErrorOf([&] { LoadGraphic<THEIFImage>(small); }),
              refused + "l'élément 1 est codé en 4096 x 4096, plus que sa taille (64 x 64)");
    EXPECT_EQ(ErrorOf([&] { InfoOfBytes<THEIFImage>(small); }),
              refused + "l'élément 1 est codé en 4096 x 4096, plus que sa taille (64 x 64)");
    struct Case {
        std::uint32_t width, height;
    };
    for (const Case c : {Case{16, 16}, Case{8, 4}, Case{192, 192}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Bytes file = hb::Build(1, {hb::Item{1, "hvc1", {}, {}, c.width, c.height}}, photo);
        const TPictureInfo info = InfoOfBytes<THEIFImage>(file);
        EXPECT_EQ(info.Width, int(c.width));
        EXPECT_EQ(info.Height, int(c.height));
        EXPECT_EQ(ErrorOf([&] { LoadGraphic<THEIFImage>(file); }),
                  refused + "l'image décodée (64 x 64) n'a pas la taille déclarée (" + std::to_string(c.width) + " x " +
                      std::to_string(c.height) + ")");
    }
    // The same stream behind its own size decodes.
    EXPECT_EQ(LoadGraphic<THEIFImage>(hb::Build(1, {hb::Item{1, "hvc1", {}, {}, 64, 64}}, photo)).Width(), 64);
}
