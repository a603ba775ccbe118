#include <gtest/gtest.h>

#include <cstring>

#include "common/Hostile.h"
#include "formats/jpeg2000/Jpeg2000Reader.h"
#include "formats/LibraryReaderTestUtil.h"
#include "formats/Registry.h"
#include "platform/PictureFormats.h"

using namespace vx;
using namespace vxtest;

namespace {

// Offset of the SIZ marker's Lsiz field in a fixture.
std::size_t SizAt(const Bytes& file) {
    for (std::size_t i = 0; i + 4 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0x4F && file[i + 2] == 0xFF && file[i + 3] == 0x51) return i + 4;
    ADD_FAILURE() << "no SIZ marker";
    return 0;
}

void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}
void PutBe16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

}  // namespace

TEST(Jpeg2000Reader, PixelsMatchTheReferenceDecoder) {
    struct Case {
        const char* file;
        bool alpha;
    };
    // opj_decompress's pictures, made 8-bit by rounding; the alpha one
    // flattened over white.
    const Case cases[] = {
        {"lossless.jp2", false}, {"lossy.j2k", false}, {"deep.jp2", false},    {"tiled.jp2", false},
        {"alpha.jp2", true},     {"grey.j2c", false},  {"palette.jp2", false}, {"sycc.jp2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string name = std::string("jpeg2000/") + c.file;
        const TJpeg2000Image img = LoadFixture<TJpeg2000Image>(name);
        EXPECT_EQ(img.Width(), 64);
        EXPECT_EQ(img.Height(), 48);
        EXPECT_EQ(img.PixelFormat(), c.alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
        const std::string ref = name.substr(0, name.rfind('.')) + ".ppm";
        EXPECT_LE(MaxDifference(img, ReadNetpbm(DataPath(ref))), 1);
        const TPictureInfo info = InfoOfBytes<TJpeg2000Image>(LibraryFixture(name));
        EXPECT_EQ(info.Width, 64);
        EXPECT_EQ(info.Height, 48);
        EXPECT_EQ(info.BitsPerPixel, c.alpha ? 32 : 24);
        EXPECT_EQ(info.HasAlpha, c.alpha);
    }
}

TEST(Jpeg2000Reader, ReducedDecodeTakesTheSmallestResolutionThatCovers) {
    struct Case {
        int minWidth, minHeight;
        const char* reference;  // opj_decompress -r at that reduction
        int width, height;
    };
    const Case cases[] = {
        {32, 24, "jpeg2000/tiled-r1.ppm", 32, 24},
        {16, 12, "jpeg2000/tiled-r2.ppm", 16, 12},
        {17, 12, "jpeg2000/tiled-r1.ppm", 32, 24},  // one pixel more than 1/4 gives
        {65, 48, "jpeg2000/tiled.ppm", 64, 48},     // more than the picture: full size
    };
    const Bytes file = LibraryFixture("jpeg2000/tiled.jp2");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minWidth) + "x" + std::to_string(c.minHeight));
        const TBitmap b = TJpeg2000Image::DecodeReduced(file, c.minWidth, c.minHeight);
        EXPECT_EQ(b.Width(), c.width);
        EXPECT_EQ(b.Height(), c.height);
        EXPECT_LE(MaxDifference(b, ReadNetpbm(DataPath(c.reference))), 1);
    }
    // The codestream has 4 resolutions: 1/8 is the smallest it offers.
    EXPECT_EQ(TJpeg2000Image::DecodeReduced(file, 1, 1).Width(), 8);
}

TEST(Jpeg2000Reader, RegisteredEndingsReachTheReader) {
    InitializeFormats();
    for (const char* ext : {"jp2", "J2K", "j2c", "jpf", "jpx"}) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(FindReaderByExtension(ext), &TJpeg2000Image::StaticClass());
    }
    const TPictureProbe probe = ProbePictureHeader(DataPath("jpeg2000/palette.jp2"));
    EXPECT_EQ(probe.Description, "Images JPEG 2000");
    EXPECT_TRUE(probe.HeaderOnly);
    EXPECT_EQ(probe.Info.Width, 64);
}

TEST(Jpeg2000Reader, HeaderLiesAndBombsAreRefusedBeforeTheLibrary) {
    const Bytes file = LibraryFixture("jpeg2000/lossless.jp2");
    const std::size_t siz = SizAt(file);
    // Field offsets from Lsiz: Xsiz 4, Ysiz 8, XOsiz 12, YOsiz 16, XTsiz 20,
    // YTsiz 24, XTOsiz 28, YTOsiz 32, Csiz 36, the first Ssiz 38.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> edit;
        const char* error;
    };
    const Case cases[] = {
        {"no signature", [](Bytes& b) { b[4] = 'x'; }, "invalid-graphic error: Erreur JPEG 2000 : signature absente"},
        {"huge picture",
         [&](Bytes& b) {
             for (std::size_t at : {siz + 4, siz + 8, siz + 20, siz + 24}) PutBe32(b, at, 60000);
         },
         "out of memory"},
        {"zero width", [&](Bytes& b) { PutBe32(b, siz + 12, 64); },
         "invalid-graphic error: Erreur JPEG 2000 : image de taille nulle"},
        {"one-pixel tiles over a large picture",
         [&](Bytes& b) {
             PutBe32(b, siz + 4, 4000);
             PutBe32(b, siz + 8, 4000);
             PutBe32(b, siz + 20, 1);
             PutBe32(b, siz + 24, 1);
         },
         "invalid-graphic error: Erreur JPEG 2000 : trop de tuiles (16000000 x 3 composantes)"},
        {"tiles times components",
         [&](Bytes& b) {
             PutBe32(b, siz + 4, 200);
             PutBe32(b, siz + 8, 200);
             PutBe32(b, siz + 20, 1);
             PutBe32(b, siz + 24, 1);
         },
         "invalid-graphic error: Erreur JPEG 2000 : trop de tuiles (40000 x 3 composantes)"},
        {"zero tile", [&](Bytes& b) { PutBe32(b, siz + 20, 0); },
         "invalid-graphic error: Erreur JPEG 2000 : grille de tuiles invalide"},
        {"component count", [&](Bytes& b) { PutBe16(b, siz + 36, 16384); },
         "invalid-graphic error: Erreur JPEG 2000 : marqueur SIZ invalide"},
        {"37-bit samples", [&](Bytes& b) { b[siz + 38] = 36; },
         "invalid-graphic error: Erreur JPEG 2000 : profondeur de 37 bits non prise en charge"},
        {"cut in the header", [&](Bytes& b) { b.resize(siz + 20); },
         "invalid-graphic error: Erreur JPEG 2000 : boîte tronquée"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = file;
        c.edit(b);
        EXPECT_EQ(ErrorOf([&] { LoadGraphic<TJpeg2000Image>(b); }), c.error);
        EXPECT_EQ(ErrorOf([&] {
                      TJpeg2000Image g;
                      TMemoryStream s(b.data(), b.size());
                      TPictureInfo info;
                      g.ReadInfo(s, info);
                  }),
                  c.error);
    }
    // Many components, each declared in full: refused by count.
    Bytes many(file.begin(), file.begin() + std::ptrdiff_t(siz + 36));
    PutBe16(many, siz, std::uint16_t(38 + 3 * 17));
    many.push_back(0);
    many.push_back(17);
    for (int i = 0; i < 17; ++i) many.insert(many.end(), {7, 1, 1});
    // A raw codestream begins at SOC.
    const Bytes codestream(many.begin() + std::ptrdiff_t(siz - 4), many.end());
    EXPECT_EQ(ErrorOf([&] { LoadGraphic<TJpeg2000Image>(codestream); }),
              "invalid-graphic error: Erreur JPEG 2000 : trop de composantes (17)");
}

TEST(Jpeg2000Reader, LibraryErrorsStayOursAndQuiet) {
    Bytes cut = LibraryFixture("jpeg2000/lossy.j2k");
    cut.resize(cut.size() / 2);
    const std::string e = ErrorOf([&] { LoadGraphic<TJpeg2000Image>(cut); });
    EXPECT_EQ(e.rfind("invalid-graphic error: Erreur JPEG 2000 : ", 0), 0u) << e;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ErrorOf([&] { LoadGraphic<TJpeg2000Image>(cut); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const PictureLimit limit(64 * 48 * 3 * 4 - 1);  // the library's sample planes
    EXPECT_EQ(ErrorOf([] { LoadFixture<TJpeg2000Image>("jpeg2000/lossless.jp2"); }), "out of memory");
}

TEST(Jpeg2000Reader, DamagedFilesLoadOrFailCleanly) {
    const PictureLimit limit(std::size_t(16) << 20);
    for (const char* name : {"jpeg2000/lossless.jp2", "jpeg2000/tiled.jp2", "jpeg2000/palette.jp2", "jpeg2000/grey.j2c"}) {
        SCOPED_TRACE(name);
        const Bytes file = LibraryFixture(name);
        ExpectCleanLoads(TJpeg2000Image::StaticClass(), Truncations(file, 64, 48), InvalidOrOutOfMemory);
        ExpectCleanLoads(TJpeg2000Image::StaticClass(), HeaderFlips(file, 120), InvalidOrOutOfMemory);
    }
}

TEST(Jpeg2000Reader, MetadataBoxesReachTheMetadata) {
    const Bytes file = LibraryFixture("jpeg2000/lossless.jp2");
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    // A little-endian TIFF block declaring orientation 6.
    const Bytes exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    const auto uuidBox = [](const std::uint8_t (&id)[16], const Bytes& payload) {
        Bytes b(4, 0);
        b.insert(b.end(), {'u', 'u', 'i', 'd'});
        b.insert(b.end(), std::begin(id), std::end(id));
        b.insert(b.end(), payload.begin(), payload.end());
        PutBe32(b, 0, std::uint32_t(b.size()));
        return b;
    };
    static const std::uint8_t kXmp[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                          0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
    static const std::uint8_t kExif[16] = {'J', 'p', 'g', 'T', 'i', 'f', 'f', 'E', 'x', 'i', 'f', '-', '>', 'J', 'P', '2'};
    // Both boxes before the codestream box.
    std::size_t jp2c = 0;
    for (std::size_t i = 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(&file[i], "jp2c", 4) == 0) {
            jp2c = i - 4;
            break;
        }
    ASSERT_GT(jp2c, 0u);
    Bytes withBoxes(file.begin(), file.begin() + std::ptrdiff_t(jp2c));
    for (const Bytes& box : {uuidBox(kXmp, Bytes(xmp.begin(), xmp.end())), uuidBox(kExif, exif)})
        withBoxes.insert(withBoxes.end(), box.begin(), box.end());
    withBoxes.insert(withBoxes.end(), file.begin() + std::ptrdiff_t(jp2c), file.end());
    const TJpeg2000Image img = LoadGraphic<TJpeg2000Image>(withBoxes);
    const TPictureInfo info = InfoOfBytes<TJpeg2000Image>(withBoxes);
    for (const TPictureMetadata* m : {&img.Metadata, &info.Metadata}) {
        EXPECT_EQ(std::string(m->Xmp.begin(), m->Xmp.end()), xmp);
        EXPECT_EQ(m->Exif, exif);
        EXPECT_EQ(m->Orientation, 6);
    }
    // The pixels are the file's as stored: JPEG 2000 has no orientation of its own.
    EXPECT_EQ(img.Width(), 64);
    EXPECT_FALSE(img.Metadata.OrientationApplied);
    EXPECT_TRUE(LoadFixture<TJpeg2000Image>("jpeg2000/lossless.jp2").Metadata.Empty());
}
