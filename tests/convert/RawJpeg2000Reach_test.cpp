// The RAW and JPEG 2000 readers as the rest of the program reaches them:
// the thumbnails' reduced decode, the batch run's registry path and the
// command line.
#include <gtest/gtest.h>

#include "common/TestUtil.h"
#include "convert/BatchRun.h"
#include "convert/Pipeline.h"
#include "convert/Thumbnails.h"
#include "formats/LibraryReaderTestUtil.h"
#include "formats/PictureFixtures.h"
#include "formats/ReducedPictures.h"
#include "formats/Registry.h"
#include "platform/Jpeg.h"

using namespace vx;
using namespace vxtest;

TEST(RawJpeg2000Reach, ThumbnailTilesComeFromTheReducedDecode) {
    InitializeFormats();
    struct Case {
        const char* file;
        int width, height;  // of the tile's picture
    };
    const Case cases[] = {
        // The 160 x 120 preview turned upright (3:4); the developed picture
        // is 64 x 96 (2:3), which would give 42 x 65.
        {"raw/grbg-turned.dng", 48, 65},
        {"raw/rggb.dng", 65, 42},
        {"jpeg2000/tiled.jp2", 65, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_TRUE(HasReducedDecode(c.file));
        const TThumbnailPicture t = LoadThumbnailPicture(DataPath(c.file), kThumbnailSize, TColor(0xFFFFFF));
        ASSERT_EQ(t.State, TThumbnailPicture::TState::Picture);
        EXPECT_EQ(t.Bitmap.Width(), c.width);
        EXPECT_EQ(t.Bitmap.Height(), c.height);
    }
    EXPECT_FALSE(HasReducedDecode("a.jpg"));
    TBitmap untouched;
    EXPECT_FALSE(LoadReducedPicture(DataPath("jpeg/orient1.jpg"), 10, 10, untouched));
    // A damaged file is an unreadable tile, not an error.
    TempDir dir;
    WriteFileBytes(dir.File("bad.dng"), Bytes(300, 7));
    EXPECT_EQ(LoadThumbnailPicture(dir.File("bad.dng"), kThumbnailSize, TColor(0xFFFFFF)).State,
              TThumbnailPicture::TState::Unreadable);
}

TEST(RawJpeg2000Reach, BatchRunConvertsThroughTheRegistry) {
    InitializeFormats();
    for (const char* name : {"raw/bggr-turned.dng", "jpeg2000/alpha.jp2", "jpeg2000/lossy.j2k"}) {
        SCOPED_TRACE(name);
        // Outside the run's six endings: converted when every readable
        // format is asked for.
        int code = -1;
        EXPECT_FALSE(ConvertibleFormat(name, code));
        ASSERT_TRUE(ConvertibleFormat(name, code, true));
        EXPECT_EQ(code, bfRegistry);
        TPipeline run;
        run.Source = TPictureSource::FromFile(DataPath(name), code);
        run.Rule = TScalingPath::Batch;
        run.Output.Quality = 90;
        const auto jpeg = RunPipeline(run).Bytes;
        const TBitmap b = DecodeJpeg(jpeg.data(), jpeg.size());
        EXPECT_EQ(b.Width(), std::string(name).find("bggr") != std::string::npos ? 60 : 64);
    }
}

TEST(RawJpeg2000Reach, CommandLineConvertsAndDescribes) {
    TempDir dir;
    struct Case {
        const char* file;
        const char* infoLine;
    };
    const Case cases[] = {
        {"raw/grbg-turned.dng", "\"format\":\"raw\",\"description\":\"Fichiers RAW\",\"width\":64,\"height\":96"},
        {"jpeg2000/palette.jp2", "\"format\":\"jpeg2000\",\"description\":\"Images JPEG 2000\",\"width\":64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string out, err;
        EXPECT_EQ(RunProgram({VX_CLI_PATH, "info", "--json", DataPath(c.file)}, &out, &err), 0) << err;
        EXPECT_NE(out.find(c.infoLine), std::string::npos) << out;
        EXPECT_NE(out.find("\"header_only\":true"), std::string::npos) << out;
        EXPECT_EQ(RunProgram({VX_CLI_PATH, "convert", DataPath(c.file), dir.File("out.jpg")}, &out, &err), 0) << err;
        EXPECT_EQ(err, "");
        const Bytes jpeg = ReadFileBytes(dir.File("out.jpg"));
        EXPECT_GT(jpeg.size(), 200u);
    }
    // --no-auto-orient keeps the RAW as stored; --keep-metadata copies its EXIF.
    std::string out, err;
    ASSERT_EQ(RunProgram({VX_CLI_PATH, "convert", "--no-auto-orient", "--keep-metadata",
                          DataPath("raw/grbg-turned.dng"), dir.File("stored.jpg")},
                         &out, &err),
              0)
        << err;
    const Bytes stored = ReadFileBytes(dir.File("stored.jpg"));
    {
        // The pixels as stored, and the EXIF block still saying how to turn them.
        const AutoOrientScope off(false);
        const TBitmap b = DecodeJpeg(stored.data(), stored.size());
        EXPECT_EQ(b.Width(), 96);
        EXPECT_EQ(b.Height(), 64);
    }
    TJPEGImage jpeg;
    TMemoryStream s(stored.data(), stored.size());
    TPictureInfo info;
    ASSERT_TRUE(jpeg.ReadInfo(s, info));
    EXPECT_EQ(info.Metadata.Orientation, 6);
    const std::string text(stored.begin(), stored.end());
    for (const char* fact : {"Essai", "Mosaique GRBG", "Objectif 35 mm", "2026:07:14 10:30:00"}) {
        SCOPED_TRACE(fact);
        EXPECT_NE(text.find(fact), std::string::npos);
    }
    // The command line's batch takes them with --all-formats.
    const std::string src = dir.File("src");
    ASSERT_EQ(RunProgram({"/bin/mkdir", src}), 0);
    for (const char* f : {"raw/rggb.dng", "jpeg2000/lossy.j2k"})
        WriteFileBytes(src + "/" + std::string(f).substr(std::string(f).find('/') + 1), ReadFileBytes(DataPath(f)));
    EXPECT_EQ(RunProgram({VX_CLI_PATH, "batch", "--all-formats", src, dir.File("converted")}, &out, &err), 0) << err;
    EXPECT_TRUE(FileExists(dir.File("converted/rggb.jpg")));
    EXPECT_TRUE(FileExists(dir.File("converted/lossy.jpg")));
    // A file that is no RAW: one French line, exit status 1.
    WriteFileBytes(dir.File("faux.nef"), Bytes(2000, 0x41));
    EXPECT_EQ(RunProgram({VX_CLI_PATH, "convert", dir.File("faux.nef"), dir.File("x.jpg")}, &out, &err), 1);
    EXPECT_NE(err.find("Erreur RAW : appareil non reconnu"), std::string::npos) << err;
}
