#include <gtest/gtest.h>

#include <cstring>

#include "common/Hostile.h"
#include "convert/MetadataCopy.h"
#include "formats/LibraryReaderTestUtil.h"
#include "formats/raw/RawReader.h"
#include "formats/Registry.h"
#include "platform/Exif.h"
#include "platform/PictureFormats.h"

using namespace vx;
using namespace vxtest;

namespace {

struct RawCase {
    const char* name;
    int width, height;  // upright
    int orientation;
};
// tests/data/raw/make.sh; NAME.ppm is dcraw_emu -w's picture.
const RawCase kRaws[] = {
    {"rggb", 96, 64, 1},
    {"grbg-turned", 64, 96, 6},
    {"bggr-turned", 60, 80, 8},
};

std::string Dng(const RawCase& c) { return std::string("raw/") + c.name + ".dng"; }

// Where a value of the EXIF block is: the text of an ASCII tag.
bool HasText(const std::vector<std::uint8_t>& exif, const std::string& text) {
    return std::search(exif.begin(), exif.end(), text.begin(), text.end()) != exif.end();
}

}  // namespace

TEST(RawReader, DevelopedPicturesMatchTheReferenceDeveloper) {
    for (const RawCase& c : kRaws) {
        SCOPED_TRACE(c.name);
        const TRawImage img = LoadFixture<TRawImage>(Dng(c));
        EXPECT_EQ(img.Width(), c.width);
        EXPECT_EQ(img.Height(), c.height);
        EXPECT_EQ(img.PixelFormat(), TPixelFormat::pf24bit);
        // The same library with the same settings: the same pixels.
        EXPECT_EQ(MaxDifference(img, ReadNetpbm(DataPath(std::string("raw/") + c.name + ".ppm"))), 0);
        EXPECT_EQ(img.Metadata.Orientation, c.orientation);
        EXPECT_TRUE(img.Metadata.OrientationApplied);
        const TPictureInfo info = InfoOfBytes<TRawImage>(LibraryFixture(Dng(c)));
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.BitsPerPixel, 24);
        EXPECT_EQ(info.Metadata.Exif, img.Metadata.Exif);
    }
}

TEST(RawReader, NoAutoOrientKeepsThePixelsAsStored) {
    const AutoOrientScope off(false);
    for (const RawCase& c : kRaws) {
        SCOPED_TRACE(c.name);
        const TRawImage stored = LoadFixture<TRawImage>(Dng(c));
        const bool swap = c.orientation >= 5;
        EXPECT_EQ(stored.Width(), swap ? c.height : c.width);
        EXPECT_EQ(InfoOfBytes<TRawImage>(LibraryFixture(Dng(c))).Width, stored.Width());
        EXPECT_FALSE(stored.Metadata.OrientationApplied);
        TBitmap turned = To24Bit(stored);
        ApplyOrientation(turned, c.orientation);
        EXPECT_EQ(MaxDifference(turned, ReadNetpbm(DataPath(std::string("raw/") + c.name + ".ppm"))), 0);
    }
}

TEST(RawReader, ExifCarriesTheShotAndSurvivesTheCopy) {
    const TRawImage img = LoadFixture<TRawImage>("raw/grbg-turned.dng");
    const auto& exif = img.Metadata.Exif;
    EXPECT_EQ(ExifOrientation(exif), 6);
    for (const char* text : {"Essai", "Mosaique GRBG", "Objectif 35 mm", "2026:07:14 10:30:00"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(HasText(exif, text));
    }
    const TMetadataSummary summary = SummarizeMetadata(img.Metadata);
    EXPECT_TRUE(summary.HasExif);
    EXPECT_TRUE(summary.HasGps);
    EXPECT_EQ(summary.Orientation, 6);
    // The conversion's EXIF copy accepts the block and resets the orientation.
    TMetadataOptions keep;
    keep.Exif = true;
    std::vector<std::string> warnings;
    const TOutputMetadata out = PrepareOutputMetadata(img.Metadata, keep, img.Width(), img.Height(), -1, warnings);
    EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings[0]);
    ASSERT_EQ(out.Segments.size(), 1u);
    const auto& seg = out.Segments[0].Data;
    const auto tiff = FindTiffHeader(seg);
    EXPECT_EQ(ExifOrientation(tiff), 1);
    EXPECT_TRUE(HasText(seg, "Mosaique GRBG"));
}

TEST(RawReader, BuiltExifHoldsEachFact) {
    TRawShotFacts f;
    f.Make = "Marque";
    f.Model = "Modele";
    f.Orientation = 3;
    f.Shutter = 1.0f / 250;
    f.Aperture = 8;
    f.Iso = 400;
    f.FocalLength = 50;
    const auto without = BuildRawExif(f);
    EXPECT_EQ(ExifOrientation(without), 3);
    EXPECT_FALSE(SummarizeMetadata(TPictureMetadata{without, {}, {}, {}, 3, false}).HasGps);
    f.HasGps = true;
    f.Latitude[0] = 45;
    const auto with = BuildRawExif(f);
    EXPECT_TRUE(SummarizeMetadata(TPictureMetadata{with, {}, {}, {}, 3, false}).HasGps);
    EXPECT_TRUE(HasText(with, "Marque"));
    // Each ASCII value's count covers its text and the zero after it.
    const std::size_t at = 8 + 2;  // IFD0's first entry: Make (0x010F)
    ASSERT_EQ(with[at] | with[at + 1] << 8, 0x010F);
    EXPECT_EQ(with[at + 4] | with[at + 5] << 8, int(std::strlen("Marque") + 1));
    // A value outside 1..8 is written as 1; values out of any range a
    // damaged file may give are left out, and the block stays readable.
    f.Orientation = 0;
    f.Shutter = 1e-30f;
    f.Aperture = 1e30f;
    f.Iso = 1e9f;
    f.FocalLength = -5;
    const auto odd = BuildRawExif(f);
    EXPECT_EQ(ExifOrientation(odd), 1);
    TMetadataOptions keep;
    keep.Exif = true;
    std::vector<std::string> warnings;
    EXPECT_EQ(PrepareOutputMetadata(TPictureMetadata{odd, {}, {}, {}, 1, true}, keep, 10, 10, -1, warnings).Segments.size(),
              1u);
    EXPECT_TRUE(warnings.empty());
}

TEST(RawReader, ThumbnailsUseTheEmbeddedPreviewWhenLargeEnough) {
    struct Case {
        const char* file;
        int minWidth, minHeight;
        int width, height;  // what comes back, upright
    };
    const Case cases[] = {
        // A 160 x 120 JPEG preview, turned by orientation 6, decoded at
        // the smallest of libjpeg's scales that covers the size asked for.
        {"raw/grbg-turned.dng", 65, 65, 75, 100},
        {"raw/grbg-turned.dng", 120, 160, 120, 160},
        // Larger than the preview: the picture is developed.
        {"raw/grbg-turned.dng", 121, 160, 64, 96},
        // A 48 x 32 RGB preview: enough for a small tile only.
        {"raw/rggb.dng", 40, 30, 48, 32},
        // Too small for a tile: developed at half size where that covers it.
        {"raw/rggb.dng", 49, 32, 96, 64},
        {"raw/rggb.dng", 20, 20, 48, 32},
        {"raw/bggr-turned.dng", 20, 20, 30, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.minWidth) + "x" + std::to_string(c.minHeight));
        const TBitmap b = TRawImage::DecodeReduced(LibraryFixture(c.file), c.minWidth, c.minHeight);
        EXPECT_EQ(b.Width(), c.width);
        EXPECT_EQ(b.Height(), c.height);
    }
    // The preview is upright: its left column was the stored top row, where
    // the scene's grey ramp lies.
    const TBitmap p = TRawImage::DecodeReduced(LibraryFixture("raw/grbg-turned.dng"), 65, 65);
    const TBitmap flat = To24Bit(p);
    const std::uint8_t* top = flat.ScanLine(2);
    const std::uint8_t* bottom = flat.ScanLine(flat.Height() - 3);
    EXPECT_GT(int(top[1]), int(bottom[1]) + 60);  // the ramp darkens downwards (stored left to right)
    EXPECT_LE(std::abs(int(top[0]) - int(top[2])), 24);  // and is grey
}

TEST(RawReader, RegisteredEndingsReachTheReader) {
    InitializeFormats();
    for (const char* ext : {"dng", "CR2", "cr3", "nef", "arw", "orf", "rw2", "raf", "pef", "srw"}) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(FindReaderByExtension(ext), &TRawImage::StaticClass());
    }
    const TPictureProbe probe = ProbePictureHeader(DataPath("raw/rggb.dng"));
    EXPECT_EQ(probe.Description, "Fichiers RAW");
    EXPECT_TRUE(probe.HeaderOnly);
}

TEST(RawReader, RefusalsAreOursInFrench) {
    const Bytes file = LibraryFixture("raw/rggb.dng");
    // The mosaic is the file's tail; the raw IFD's width and height are
    // the first 96 and 64 LONG values after the preview's.
    Bytes cut = file;
    cut.resize(file.size() - 4000);
    Bytes huge = file;
    {
        // The second ImageWidth entry (tag 256, LONG) is the mosaic's.
        int seen = 0;
        for (std::size_t i = 8; i + 12 < huge.size(); i += 2)
            if (huge[i] == 0 && huge[i + 1] == 1 && huge[i + 2] == 4 && huge[i + 3] == 0 && ++seen == 2) {
                huge[i + 8] = 0x60;
                huge[i + 9] = 0xEA;  // 60000
                huge[i + 20] = 0x60;
                huge[i + 21] = 0xEA;  // and the height in the next entry
                break;
            }
        ASSERT_EQ(seen, 2);
    }
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    const Case cases[] = {
        {"not a raw file", Bytes(4096, 0x41),
         "invalid-graphic error: Erreur RAW : appareil non reconnu (Unsupported file format or not RAW file)"},
        {"empty", Bytes(), "invalid-graphic error: Erreur RAW : fichier vide"},
        {"mosaic cut short", cut,
         "invalid-graphic error: Erreur RAW : fichier tronqué ou illisible (Input/output error)"},
        {"size lie", huge, "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ErrorOf([&] { LoadGraphic<TRawImage>(c.bytes); }), c.error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    const PictureLimit limit(96 * 64 * 8 - 1);  // LibRaw's working image
    EXPECT_EQ(ErrorOf([&] { LoadGraphic<TRawImage>(file); }), "out of memory");
}

TEST(RawReader, DamagedFilesLoadOrFailCleanly) {
    const PictureLimit limit(std::size_t(16) << 20);
    for (const RawCase& c : kRaws) {
        SCOPED_TRACE(c.name);
        const Bytes file = LibraryFixture(Dng(c));
        ExpectCleanLoads(TRawImage::StaticClass(), Truncations(file, 64, 32), InvalidOrOutOfMemory);
        ExpectCleanLoads(TRawImage::StaticClass(), HeaderFlips(file, 64), InvalidOrOutOfMemory);
    }
}
