// The JPEG output options of convert and batch, read back from the files
// they write, and what info tells of a file's metadata.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "common/TestUtil.h"
#include "convert/BatchRun.h"
#include "convert/JpegOutput.h"
#include "convert/MetadataCopy.h"
#include "convert/OutputTestUtil.h"
#include "formats/PngBuilder.h"
#include "platform/Exif.h"
#include "platform/Jpeg.h"

using namespace vx;
using vxtest::Bytes;

namespace {

// What one run of the command line leaves behind. The two streams are kept apart so that a test
// can demand an empty err while it still reads messages from out.
struct CliResult {
    int status;
    std::string out, err;
};

// Runs the command inside the test process, with string streams in place of the real output and
// error. args starts at the subcommand, without a program name. There is no stream for input here,
// so the piped case in MetadataCopy starts the built program instead.
CliResult Cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = vx::cli::Main(args, out, err);
    return {status, out.str(), err.str()};
}

Bytes TestData(const std::string& name) { return vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/" + name); }

// Saving works on a copy, so a const bitmap or a temporary can be passed and the caller's picture
// stays as it was for later comparisons. The bytes are a BMP even when path has no extension,
// which CliInfo relies on.
void SaveBmp(const TBitmap& b, const std::string& path) {
    TBitmap copy(b);
    copy.SaveToFile(path);
}

// The length is given because a string built from the bare literal would stop at the first zero
// and hold 4 characters instead of 6. EXIF and XMP segments share the marker 0xE1, so only these
// leading identifiers tell one from the other.
const std::string kExifId("Exif\0\0", 6);
const std::string kXmpId(kXmpIdentifier, std::strlen(kXmpIdentifier) + 1);  // with its zero

// A camera-like JPEG of 64 x 48 pixels stored sideways: EXIF with
// orientation 6, GPS position and a thumbnail, an XMP packet with GPS
// properties, and a Display P3 profile (tests/data/metadata/make.sh).
// icc replaces the profile when given.
Bytes PhoneJpeg(const Bytes& icc = TestData("metadata/p3.icc")) {
    TJpegEncodeSettings s;
    // An APP1 payload is the identifier followed directly by the block itself, here the TIFF
    // structure. Without the identifier in front, a reader could not tell what the segment holds.
    TJpegSegment exif{0xE1, Bytes(kExifId.begin(), kExifId.end())};
    const Bytes tiff = TestData("metadata/exif_MM.tif");
    exif.Data.insert(exif.Data.end(), tiff.begin(), tiff.end());
    TJpegSegment xmp{0xE1, Bytes(kXmpId.begin(), kXmpId.end())};
    const Bytes packet = TestData("metadata/packet.xmp");
    xmp.Data.insert(xmp.Data.end(), packet.begin(), packet.end());
    s.Segments = {exif, xmp};
    // The profile has its own field rather than a place in Segments. A caller passes a damaged one
    // through the icc parameter to get a file that differs from the usual one in its profile
    // alone.
    s.IccProfile = icc;
    return EncodeJpeg(vxtest::PatternBitmap(64, 48), 92, s);
}

// The EXIF orientation of a written JPEG, 0 without EXIF.
int OrientationOf(const Bytes& jpeg) {
    // Looks through the APP1 segments of the written bytes, not through the decoder, so it reports
    // what the file really carries. 0 is free to mean "no EXIF" because valid orientations run
    // from 1 to 8.
    const std::vector<Bytes> exif = vxtest::AppPayloads(jpeg, 0xE1, kExifId);
    if (exif.empty()) return 0;
    // A second EXIF block fails the calling test, but the first one is still read. ASSERT_EQ
    // cannot be used here: it returns without a value, and this function returns an int.
    EXPECT_EQ(exif.size(), 1u);
    return ExifOrientation(exif[0]);
}

// Decodes the file and summarises the metadata the decoder collected, so the answer comes from the
// library's own reading of the file.
bool HasGps(const Bytes& jpeg) { return SummarizeMetadata(DecodeJpeg(jpeg.data(), jpeg.size()).Metadata).HasGps; }

// Compares decoded pictures, so two files coded differently still match when their pixels are
// equal. Sizes are checked first, which keeps the row loop within both bitmaps. Each row compares
// width times 3 bytes, the 24-bit pixels alone: for 80 pixels that is 240 bytes, and any padding
// after them is ignored.
bool SamePixels(const Bytes& a, const Bytes& b) {
    const TBitmap x = DecodeJpeg(a.data(), a.size()), y = DecodeJpeg(b.data(), b.size());
    if (x.Width() != y.Width() || x.Height() != y.Height()) return false;
    for (int row = 0; row < x.Height(); ++row)
        if (std::memcmp(x.ScanLine(row), y.ScanLine(row), std::size_t(x.Width()) * 3) != 0) return false;
    return true;
}

// The JFIF density fields: units, X density, Y density (bytes 13 to 17).
Bytes Density(const Bytes& jpeg) { return Bytes(jpeg.begin() + 13, jpeg.begin() + 18); }

}  // namespace

// Each bad option value or contradiction is a usage error: exit 2, the
// message on the first line of stderr, nothing written.
TEST(CliOutputOptions, BadValuesAndContradictionsAreUsageErrors) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(20, 10), dir.File("in.bmp"));
    const std::string in = dir.File("in.bmp"), out = dir.File("out.jpg");
    const std::string sides = " (attendu un nombre entier de 1 à 65500)";
    const std::string twoModes = " ne peuvent pas être utilisées ensemble : un seul redimensionnement à la fois "
                                 "(--reduction, --width, --height, --fit ou --long-edge)";
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    };
    const std::vector<Case> cases = {
        {{"convert", "--width", "large", in, out}, "valeur incorrecte pour --width : large" + sides},
        {{"convert", "--height=-5", in, out}, "valeur incorrecte pour --height : -5" + sides},
        {{"convert", "--long-edge", "70000", in, out}, "valeur incorrecte pour --long-edge : 70000" + sides},
        {{"convert", "--fit", "0x10", in, out},
         "valeur incorrecte pour --fit : 0x10 (attendu LARGEURxHAUTEUR, deux nombres entiers de 1 à 65500, "
         "par exemple 800x600)"},
        {{"convert", "--fit", "800", in, out},
         "valeur incorrecte pour --fit : 800 (attendu LARGEURxHAUTEUR, deux nombres entiers de 1 à 65500, "
         "par exemple 800x600)"},
        {{"convert", "--width", "100", "--height", "50", in, out}, "--width et --height" + twoModes},
        {{"convert", "-r", "50", "--fit", "10x10", in, out}, "--reduction et --fit" + twoModes},
        {{"batch", "--long-edge", "100", "--reduction=25", dir.Path()}, "--long-edge et --reduction" + twoModes},
        {{"convert", "--subsampling", "411", in, out}, "valeur incorrecte pour --subsampling : 411 (attendu 444, 422 ou 420)"},
        {{"batch", "--subsampling", "4:1:1", dir.Path()}, "valeur incorrecte pour --subsampling : 4:1:1 (attendu 444, 422 ou 420)"},
        {{"convert", "--max-size", "beaucoup", in, out},
         "valeur incorrecte pour --max-size : beaucoup (attendu une taille en octets, par exemple 200000, 200k ou 1.5M)"},
        {{"convert", "--max-size", "0", in, out},
         "valeur incorrecte pour --max-size : 0 (attendu une taille en octets, par exemple 200000, 200k ou 1.5M)"},
        {{"convert", "--icc", "rgb", in, out}, "valeur incorrecte pour --icc : rgb (attendu keep, srgb ou drop)"},
        {{"convert", "--resample", "cubic", in, out}, "valeur incorrecte pour --resample : cubic (attendu box ou lanczos3)"},
        {{"batch", "--encoder", "small", dir.Path()}, "valeur incorrecte pour --encoder : small (attendu standard, smallest ou smallest-perceptual)"},
        {{"convert", "--reduction", "x", in, out}, "valeur incorrecte pour --reduction : x (attendu 0 à 100)"},
        // A value holding a line feed cannot forge a second message line.
        {{"convert", "--width", "1\nveloximag-cli: ok", in, out},
         "valeur incorrecte pour --width : 1\\nveloximag-cli: ok" + sides},
        {{"convert", in, out, "--fit"}, "valeur manquante pour --fit"},
        {{"batch", "--dpi", "1201", dir.Path()}, "valeur incorrecte pour --dpi : 1201 (attendu 0 à 1200)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CliResult r = Cli(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "veloximag-cli: " + c.firstLine);
        EXPECT_NE(r.err.find("Voir « veloximag-cli " + c.args[0] + " --help »"), std::string::npos) << r.err;
        EXPECT_FALSE(vxtest::FileExists(out));
        EXPECT_FALSE(vxtest::FileExists(dir.File("vignettes")));
    }
}

// Resize modes and encoder settings, read back from the frame header: the
// size, the SOF type and the luma sampling factors.
TEST(CliOutputOptions, ConvertSizesAndEncoderSettings) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(80, 60), dir.File("in.bmp"));
    const std::string in = dir.File("in.bmp");
    ASSERT_EQ(Cli({"convert", "-q", "70", in, dir.File("plain.jpg")}).status, 0);
    const Bytes plain = vxtest::ReadFileBytes(dir.File("plain.jpg"));
    struct Case {
        std::vector<std::string> options;
        int width, height;
        std::uint8_t sof;
        int h, v;  // the first component's sampling factors
    };
    const std::vector<Case> cases = {
        {{"--width", "40"}, 40, 30, 0xC0, 2, 2},
        {{"--height=15"}, 20, 15, 0xC0, 2, 2},
        {{"--fit", "30x30"}, 30, 22, 0xC0, 2, 2},
        {{"--fit", "200X30"}, 40, 30, 0xC0, 2, 2},
        {{"--long-edge", "20"}, 20, 15, 0xC0, 2, 2},
        {{"--width", "160"}, 160, 120, 0xC0, 2, 2},
        {{"--width", "160", "--no-enlarge"}, 80, 60, 0xC0, 2, 2},
        {{"--no-enlarge", "--fit", "100x100"}, 80, 60, 0xC0, 2, 2},
        {{"--fit", "100x100", "--resample", "lanczos3", "--enlarge"}, 100, 75, 0xC0, 2, 2},
        // A box or a long edge is a cap: a smaller picture keeps its size.
        {{"--fit", "100x100"}, 80, 60, 0xC0, 2, 2},
        {{"--long-edge", "1600"}, 80, 60, 0xC0, 2, 2},
        {{"--long-edge", "160", "--enlarge"}, 160, 120, 0xC0, 2, 2},
        {{"--progressive"}, 80, 60, 0xC2, 2, 2},
        {{"--optimize"}, 80, 60, 0xC0, 2, 2},
        {{"--subsampling", "444"}, 80, 60, 0xC0, 1, 1},
        {{"--subsampling", "4:2:2"}, 80, 60, 0xC0, 2, 1},
        {{"--subsampling", "420", "--progressive", "--optimize"}, 80, 60, 0xC2, 2, 2},
        {{"--encoder", "smallest"}, 80, 60, 0xC2, 2, 2},
        {{"--encoder", "smallest", "--subsampling", "444", "--width", "50"}, 50, 37, 0xC2, 1, 1},
        {{"--encoder", "smallest-perceptual"}, 80, 60, 0xC2, 2, 2},
        {{"--encoder", "standard"}, 80, 60, 0xC0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = {"convert", "-q", "70"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(in);
        args.push_back(dir.File("out.jpg"));
        const CliResult r = Cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Bytes jpeg = vxtest::ReadFileBytes(dir.File("out.jpg"));
        const vxtest::JpegFrame f = vxtest::ReadJpegFrame(jpeg);
        EXPECT_EQ(f.Width, c.width);
        EXPECT_EQ(f.Height, c.height);
        EXPECT_EQ(f.Sof, c.sof);
        ASSERT_EQ(f.Components.size(), 3u);
        EXPECT_EQ(f.Components[0].H, c.h);
        EXPECT_EQ(f.Components[0].V, c.v);
        // The resolution is stamped once, with the options as without them.
        EXPECT_EQ(Density(jpeg), (Bytes{1, 0, 200, 0, 200}));
    }
    // Progressive and optimised coding change the bytes, not the pixels.
    for (const char* option : {"--progressive", "--optimize"}) {
        SCOPED_TRACE(option);
        ASSERT_EQ(Cli({"convert", "-q", "70", option, in, dir.File("coded.jpg")}).status, 0);
        const Bytes coded = vxtest::ReadFileBytes(dir.File("coded.jpg"));
        EXPECT_NE(coded, plain);
        EXPECT_TRUE(SamePixels(coded, plain));
    }
    EXPECT_LT(vxtest::ReadFileBytes(dir.File("coded.jpg")).size(), plain.size());  // --optimize
}

// The command writes the engine's bytes for the options it was given: the
// convert path's resize rule and resampler, the quality and the stamp.
TEST(CliOutputOptions, ConvertWritesTheEnginesBytes) {
    vxtest::TempDir dir;
    const TBitmap source = vxtest::PatternBitmap(90, 70);
    SaveBmp(source, dir.File("in.bmp"));
    struct Case {
        std::vector<std::string> options;
        TJpegOutputOptions expected;
    };
    TJpegOutputOptions lanczos;
    lanczos.Resize.Mode = TResizeMode::LongEdge;
    lanczos.Resize.LongEdge = 40;
    lanczos.Resampler = TResampler::Lanczos3;
    lanczos.Quality = 85;
    lanczos.Dpi = 300;
    TJpegOutputOptions box = lanczos;
    box.Resampler = TResampler::Box;
    box.Subsampling = TChromaSubsampling::cs444;
    TJpegOutputOptions reduced;
    reduced.Resize.Percent = 33;
    reduced.Progressive = true;
    reduced.Dpi = 200;
    TJpegOutputOptions smallest = reduced;
    smallest.Progressive = false;
    smallest.Encoder = TJpegEncoder::Smallest;
    const std::vector<Case> cases = {
        {{"--long-edge", "40", "--resample", "lanczos3", "-q", "85", "-d", "300"}, lanczos},
        {{"-r", "33", "--encoder", "smallest"}, smallest},
        {{"--long-edge", "40", "--resample", "box", "-q", "85", "-d", "300", "--subsampling", "444"}, box},
        {{"-r", "33", "--progressive"}, reduced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = {"convert", dir.File("in.bmp"), dir.File("out.jpg")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(Cli(args).status, 0);
        const TJpegOutput expected = BuildOutputJpeg(source, {}, c.expected, TScalingPath::Convert);
        EXPECT_TRUE(vxtest::ReadFileBytes(dir.File("out.jpg")) == expected.Bytes);
    }
}

TEST(CliOutputOptions, MaxSize) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(160, 120), dir.File("in.bmp"));
    const std::string in = dir.File("in.bmp");
    // Converts the shared input with the given options and returns the written bytes. Each call
    // overwrites s.jpg, so the result is read back before the next call.
    auto size = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"convert", in, dir.File("s.jpg")};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_EQ(Cli(args).status, 0);
        return vxtest::ReadFileBytes(dir.File("s.jpg"));
    };
    const Bytes q100 = size({"-q", "100"}), q60 = size({"-q", "60"}), q30 = size({"-q", "30"});
    // The target below is the middle of these two sizes. It lies between them only if quality 60
    // really takes more bytes than quality 30.
    ASSERT_GT(q60.size(), q30.size());

    // A target every quality fits: the ceiling, 100 without --quality, is
    // the file the plain conversion writes.
    EXPECT_EQ(size({"--max-size", "10M"}), q100);
    // With -q the search may not go above that quality, however much room the target leaves: 10M
    // would hold the quality 100 file as well.
    EXPECT_EQ(size({"--max-size", "10M", "-q", "60"}), q60);
    // A target between two qualities: under it, above the lower one's size.
    const std::uint64_t target = (q30.size() + q60.size()) / 2;
    const CliResult r = Cli({"convert", "-v", "--max-size", std::to_string(target), in, dir.File("t.jpg")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes fitted = vxtest::ReadFileBytes(dir.File("t.jpg"));
    EXPECT_LE(fitted.size(), target);
    // Quality 30 already fits the target, so a smaller file would mean that the search settled for
    // less quality than it could have had.
    EXPECT_GE(fitted.size(), q30.size());
    EXPECT_NE(r.out.find(" -> " + std::to_string(fitted.size()) + " octets, qualité "), std::string::npos) << r.out;
    // Units: 1.5k is 1500 bytes, 2Ki 2048.
    EXPECT_LE(size({"--max-size", "1.5k", "--width", "40"}).size(), 1500u);
    // The suffix Ki counts in 1024s, k in 1000s. The width of 40 shrinks the picture to 40 x 30,
    // small enough for these targets to be reached.
    EXPECT_LE(size({"--max-size", "2Ki", "--width", "40"}).size(), 2048u);

    // Not even quality 0 fits: exit 1, the smallest size reached, nothing written.
    const CliResult none = Cli({"convert", "--max-size", "300", in, dir.File("none.jpg")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("veloximag-cli: taille maximale impossible à atteindre : 300 octets demandés"),
              std::string::npos)
        << none.err;
    EXPECT_FALSE(vxtest::FileExists(dir.File("none.jpg")));
}

// The perceptual target and the measure, on the fixture whose qualities
// tests/data/distance/README gives: the -v line and the report name the
// quality and the distance; --measure alone leaves the bytes as they were.
TEST(CliOutputOptions, MaxDistanceAndMeasure) {
    vxtest::TempDir dir;
    const std::string in = std::string(VX_TEST_DATA) + "/distance/reference.ppm";
    const CliResult r = Cli({"convert", "-v", "--max-distance", "2", in, dir.File("d.jpg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("octets, qualité 91, différence perçue 2,0, "), std::string::npos) << r.out;
    ASSERT_EQ(Cli({"convert", "-q", "91", in, dir.File("q91.jpg")}).status, 0);
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("d.jpg")), vxtest::ReadFileBytes(dir.File("q91.jpg")));
    // A decimal comma is a point; --measure only adds the figure.
    const CliResult m = Cli({"convert", "-v", "--measure", "-q", "91", in, dir.File("m.jpg")});
    EXPECT_NE(m.out.find("octets, différence perçue 2,0, "), std::string::npos) << m.out;
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("m.jpg")), vxtest::ReadFileBytes(dir.File("q91.jpg")));
    ASSERT_EQ(Cli({"convert", "--max-distance", "1,5", in, dir.File("c.jpg")}).status, 0);
    ASSERT_EQ(Cli({"convert", "-q", "96", in, dir.File("q96.jpg")}).status, 0);
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("c.jpg")), vxtest::ReadFileBytes(dir.File("q96.jpg")));

    // Too strict a target: exit 1, nothing written; bad values are usage errors.
    const CliResult none = Cli({"convert", "--max-distance", "0.5", in, dir.File("none.jpg")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("différence maximale impossible à atteindre : 0,5 demandée"), std::string::npos)
        << none.err;
    EXPECT_FALSE(vxtest::FileExists(dir.File("none.jpg")));
    for (const char* bad : {"0", "-1", "abc", "2x", "101"})
        EXPECT_EQ(Cli({"convert", "--max-distance", bad, in, dir.File("bad.jpg")}).status, 2) << bad;

    // The batch report: the quality the target chose, the distance when
    // measured, and no distance field otherwise.
    const std::string src = dir.File("src");
    ::mkdir(src.c_str(), 0777);
    SaveBmp(vxtest::ReadPpmFile(in), src + "/a.bmp");
    const struct {
        std::vector<std::string> options;
        int quality;         // 0: the search's, below the ceiling
        double maxDistance;  // 0: no distance field
    } cases[] = {
        {{"--max-distance", "3"}, 0, 3.0},
        {{"--measure", "-q", "91"}, 91, 3.0},
        {{}, 80, 0},
    };
    int k = 0;
    for (const auto& c : cases) {
        const std::string report = dir.File("r" + std::to_string(k) + ".jsonl");
        std::vector<std::string> args = {"batch", "--report", report};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(src);
        args.push_back(dir.File("out" + std::to_string(k++)));
        const CliResult b = Cli(args);
        ASSERT_EQ(b.status, 0) << b.err;
        const std::vector<std::uint8_t> line = vxtest::ReadFileBytes(report);
        const std::string text(line.begin(), line.end());
        const std::size_t q = text.find("\"quality\":");
        ASSERT_NE(q, std::string::npos) << text;
        const int quality = std::stoi(text.substr(q + 10));
        if (c.quality > 0) {
            EXPECT_EQ(quality, c.quality) << text;
        } else {
            EXPECT_LT(quality, 100) << text;
        }
        const std::size_t at = text.find("\"distance\":");
        EXPECT_EQ(at != std::string::npos, c.maxDistance > 0) << text;
        if (at != std::string::npos) {
            EXPECT_LE(std::stod(text.substr(at + 11)), c.maxDistance) << text;
            EXPECT_NE(text.find("\"distance_reduced\":false,"), std::string::npos) << text;
        }
    }
}

// What the metadata options copy from a sideways camera JPEG with EXIF,
// GPS, XMP and a P3 profile.
TEST(CliOutputOptions, MetadataCopy) {
    vxtest::TempDir dir;
    vxtest::WriteFileBytes(dir.File("phone.jpg"), PhoneJpeg());
    const Bytes p3 = TestData("metadata/p3.icc");
    struct Case {
        std::vector<std::string> options;
        int width, height;  // 48 x 64 when the pixels were turned upright
        int orientation;    // written in EXIF, 0 for no EXIF
        bool gps, xmp, icc;
    };
    const std::vector<Case> cases = {
        {{}, 48, 64, 0, false, false, false},
        {{"--keep-metadata"}, 48, 64, 1, true, true, true},
        {{"--keep-metadata", "--strip-gps"}, 48, 64, 1, false, true, true},
        // --strip-gps alone: the copy of --keep-metadata without the position.
        {{"--strip-gps"}, 48, 64, 1, false, true, true},
        {{"--keep-metadata", "--no-auto-orient"}, 64, 48, 6, true, true, true},
        {{"--keep-metadata", "--icc", "drop"}, 48, 64, 1, true, true, false},
        {{"--icc", "drop", "--keep-metadata"}, 48, 64, 1, true, true, false},
        {{"--icc", "keep"}, 48, 64, 0, false, false, true},
        {{"--icc", "srgb", "--keep-metadata"}, 48, 64, 1, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = {"convert", dir.File("phone.jpg"), dir.File("out.jpg")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliResult r = Cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Bytes jpeg = vxtest::ReadFileBytes(dir.File("out.jpg"));
        const vxtest::JpegFrame f = vxtest::ReadJpegFrame(jpeg);
        EXPECT_EQ(f.Width, c.width);
        EXPECT_EQ(f.Height, c.height);
        EXPECT_EQ(OrientationOf(jpeg), c.orientation);
        EXPECT_EQ(HasGps(jpeg), c.gps);
        const std::vector<Bytes> xmp = vxtest::AppPayloads(jpeg, 0xE1, kXmpId);
        ASSERT_EQ(xmp.size(), c.xmp ? 1u : 0u);
        if (c.xmp) {
            EXPECT_EQ(vxtest::Contains(xmp[0], Bytes{'G', 'P', 'S'}), c.gps);
        }
        const Bytes icc = vxtest::IccFromJpeg(jpeg);
        if (c.icc) EXPECT_TRUE(icc == p3);
        else EXPECT_TRUE(icc.empty());
    }
    // --icc srgb converts the pixels the profile describes; drop leaves them.
    ASSERT_EQ(Cli({"convert", "--icc", "srgb", dir.File("phone.jpg"), dir.File("srgb.jpg")}).status, 0);
    ASSERT_EQ(Cli({"convert", "--icc", "drop", dir.File("phone.jpg"), dir.File("drop.jpg")}).status, 0);
    EXPECT_FALSE(SamePixels(vxtest::ReadFileBytes(dir.File("srgb.jpg")), vxtest::ReadFileBytes(dir.File("drop.jpg"))));

    // Standard input and a name without extension carry their metadata too.
    vxtest::WriteFileBytes(dir.File("phone"), PhoneJpeg());
    ASSERT_EQ(Cli({"convert", "--keep-metadata", dir.File("phone"), dir.File("noext.jpg")}).status, 0);
    EXPECT_TRUE(vxtest::IccFromJpeg(vxtest::ReadFileBytes(dir.File("noext.jpg"))) == p3);
    const std::string cli = VX_CLI_PATH;
    ASSERT_EQ(vxtest::RunProgram({"/bin/sh", "-c",
                                  cli + " convert --keep-metadata - - < '" + dir.File("phone.jpg") + "' > '" +
                                      dir.File("piped.jpg") + "'"}),
              0);
    const Bytes piped = vxtest::ReadFileBytes(dir.File("piped.jpg"));
    EXPECT_TRUE(vxtest::IccFromJpeg(piped) == p3);
    EXPECT_EQ(OrientationOf(piped), 1);
}

// A block the copy refuses is left out with a warning that names it; the
// file is still written, and --quiet silences the warning.
TEST(CliOutputOptions, RefusedBlocksAreWarnedAbout) {
    vxtest::TempDir dir;
    Bytes badIcc = TestData("metadata/p3.icc");
    // Only one letter of the signature changes. The length and the rest of the profile stay as
    // they were, so the signature is the reason for the refusal.
    badIcc[36] = 'x';  // the 'acsp' signature
    vxtest::WriteFileBytes(dir.File("bad.jpg"), PhoneJpeg(badIcc));
    CliResult r = Cli({"convert", "--keep-metadata", dir.File("bad.jpg"), dir.File("out.jpg")});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so the result 0 means that the error text
    // begins with this warning. The line count that follows shows that it is the only one.
    EXPECT_EQ(r.err.rfind("veloximag-cli: avertissement : profil ICC non copié : ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    const Bytes out = vxtest::ReadFileBytes(dir.File("out.jpg"));
    EXPECT_TRUE(vxtest::IccFromJpeg(out).empty());
    // The refusal concerns one block. The EXIF block is still copied, with its orientation reset
    // to 1 for the turned pixels.
    EXPECT_EQ(OrientationOf(out), 1);

    r = Cli({"convert", "--quiet", "--keep-metadata", dir.File("bad.jpg"), dir.File("out.jpg")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // Several inputs: the warning names its file.
    vxtest::WriteFileBytes(dir.File("good.jpg"), PhoneJpeg());
    // The good file comes first and gives no warning, so error output that begins with bad.jpg
    // shows that the warning belongs to the right input.
    r = Cli({"convert", "--keep-metadata", dir.File("good.jpg"), dir.File("bad.jpg"), "-o", dir.File("o")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("veloximag-cli: avertissement : " + dir.File("bad.jpg") + " : profil ICC non copié : ", 0), 0u)
        << r.err;

    // In a batch too, printed when the file is committed.
    ASSERT_EQ(::mkdir(dir.File("lot").c_str(), 0777), 0);
    vxtest::WriteFileBytes(dir.File("lot/bad.jpg"), PhoneJpeg(badIcc));
    // A batch names the file by its name within the input folder, where convert repeats the path
    // it was given.
    r = Cli({"batch", "--keep-metadata", dir.File("lot"), dir.File("lot-out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("veloximag-cli: avertissement : bad.jpg : profil ICC non copié : ", 0), 0u) << r.err;
    EXPECT_TRUE(vxtest::FileExists(dir.File("lot-out/bad.jpg")));
}

TEST(CliOutputOptions, Batch) {
    vxtest::TempDir dir;
    const std::string src = dir.File("src");
    ASSERT_EQ(::mkdir(src.c_str(), 0777), 0);
    const TBitmap picture = vxtest::PatternBitmap(80, 60);
    SaveBmp(picture, src + "/pattern.bmp");

    // Without options, the batch window's bytes: no resolution stamped.
    ASSERT_EQ(Cli({"batch", "-q", "70", "-r", "50", src, dir.File("plain")}).status, 0);
    const Bytes plain = vxtest::ReadFileBytes(dir.File("plain/pattern.jpg"));
    TBitmap copy = picture;
    ASSERT_TRUE(plain == EncodeBatchPicture(copy, 0.5, 70));
    EXPECT_EQ(Density(plain), (Bytes{0, 0, 1, 0, 1}));
    // --dpi alone stamps the resolution and changes nothing else.
    ASSERT_EQ(Cli({"batch", "-q", "70", "-r", "50", "--dpi", "300", src, dir.File("dpi")}).status, 0);
    Bytes stamped = vxtest::ReadFileBytes(dir.File("dpi/pattern.jpg"));
    EXPECT_EQ(Density(stamped), (Bytes{1, 1, 44, 1, 44}));
    std::copy(plain.begin() + 13, plain.begin() + 18, stamped.begin() + 13);
    EXPECT_TRUE(stamped == plain);

    // With options, the engine's bytes on the batch path: the reduction and
    // the quality the run reads, its box average by default.
    struct Case {
        std::vector<std::string> options;
        TJpegOutputOptions expected;
        int width, height;
    };
    TJpegOutputOptions progressive;
    progressive.Progressive = true;
    progressive.Resize.Percent = 50;
    progressive.Quality = 70;
    TJpegOutputOptions edge;
    edge.Resize.Mode = TResizeMode::LongEdge;
    edge.Resize.LongEdge = 30;
    edge.Optimize = true;
    edge.Quality = 80;
    edge.Dpi = 96;
    const std::vector<Case> cases = {
        {{"-q", "70", "-r", "50", "--progressive"}, progressive, 40, 30},
        {{"--long-edge", "30", "--optimize", "-d", "96", "--resample", "box"}, edge, 30, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = {"batch", "-j", "2", src, dir.File("out")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(Cli(args).status, 0);
        const Bytes jpeg = vxtest::ReadFileBytes(dir.File("out/pattern.jpg"));
        EXPECT_TRUE(jpeg == BuildOutputJpeg(picture, {}, c.expected, TScalingPath::Batch).Bytes);
        const vxtest::JpegFrame f = vxtest::ReadJpegFrame(jpeg);
        EXPECT_EQ(f.Width, c.width);
        EXPECT_EQ(f.Height, c.height);
    }

    // Both smallest-file encoders write the same bytes for every job count,
    // and the size search still fits the target.
    SaveBmp(vxtest::PatternBitmap(200, 150), src + "/wide.bmp");
    SaveBmp(vxtest::PatternBitmap(37, 91), src + "/tall.bmp");
    const std::string jobs[] = {"1", "3", "8"};
    for (const std::string encoder : {"smallest", "smallest-perceptual"})
        for (const std::string& j : jobs) {
            SCOPED_TRACE(encoder + " " + j);
            const std::string out = dir.File(encoder + j);
            ASSERT_EQ(Cli({"batch", "-j", j, "--encoder", encoder, src, out}).status, 0);
            for (const char* name : {"pattern.jpg", "wide.jpg", "tall.jpg"})
                EXPECT_TRUE(vxtest::ReadFileBytes(out + "/" + name) ==
                            vxtest::ReadFileBytes(dir.File(encoder + "1/") + name))
                    << name;
        }
    ASSERT_EQ(Cli({"batch", "--encoder", "smallest", "--max-size", "3000", src, dir.File("smallfit")}).status, 0);
    for (const char* name : {"pattern.jpg", "wide.jpg", "tall.jpg"}) {
        const Bytes fitted = vxtest::ReadFileBytes(dir.File("smallfit/") + name);
        EXPECT_LE(fitted.size(), 3000u) << name;
        EXPECT_EQ(vxtest::ReadJpegFrame(fitted).Sof, 0xC2) << name;
    }
    std::remove((src + "/wide.bmp").c_str());
    std::remove((src + "/tall.bmp").c_str());

    // Metadata through the fixed JPEG reader (.jpg) and the registry (.jpeg).
    const std::string phones = dir.File("phones");
    ASSERT_EQ(::mkdir(phones.c_str(), 0777), 0);
    vxtest::WriteFileBytes(phones + "/fixed.jpg", PhoneJpeg());
    vxtest::WriteFileBytes(phones + "/registry.jpeg", PhoneJpeg());
    ASSERT_EQ(Cli({"batch", "--all-formats", "--keep-metadata", "--strip-gps", "--dpi", "300", phones, dir.File("meta")}).status, 0);
    for (const char* name : {"fixed.jpg", "registry.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes jpeg = vxtest::ReadFileBytes(dir.File("meta/") + name);
        const vxtest::JpegFrame f = vxtest::ReadJpegFrame(jpeg);
        EXPECT_EQ(f.Width, 48);
        EXPECT_EQ(f.Height, 64);
        EXPECT_EQ(OrientationOf(jpeg), 1);
        EXPECT_FALSE(HasGps(jpeg));
        EXPECT_TRUE(vxtest::IccFromJpeg(jpeg) == TestData("metadata/p3.icc"));
        EXPECT_EQ(Density(jpeg), (Bytes{1, 1, 44, 1, 44}));
    }
    // Pixels left as stored keep their orientation.
    ASSERT_EQ(Cli({"batch", "--all-formats", "--keep-metadata", "--no-auto-orient", phones, dir.File("stored")}).status, 0);
    for (const char* name : {"fixed.jpg", "registry.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes jpeg = vxtest::ReadFileBytes(dir.File("stored/") + name);
        EXPECT_EQ(vxtest::ReadJpegFrame(jpeg).Width, 64);
        EXPECT_EQ(OrientationOf(jpeg), 6);
        EXPECT_TRUE(HasGps(jpeg));
    }

    // A file no quality fits into the target is a failed file: not written,
    // reported, and the run stops on it unless --keep-going.
    // (At quality 0 the 80 x 60 pattern takes about 720 bytes, 400 x 300 about 2600.)
    SaveBmp(vxtest::PatternBitmap(400, 300), src + "/large.bmp");
    const CliResult r =
        Cli({"batch", "-k", "-v", "--max-size", "2000", "--report", dir.File("run.jsonl"), src, dir.File("max")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("veloximag-cli: large.bmp: taille maximale impossible à atteindre : 2000 octets demandés"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(vxtest::ListDir(dir.File("max")), (std::vector<std::string>{"pattern.jpg"}));
    const std::size_t written = vxtest::ReadFileBytes(dir.File("max/pattern.jpg")).size();
    EXPECT_LE(written, 2000u);
    // -v tells the quality the search found.
    EXPECT_NE(r.out.find("pattern.bmp -> " + dir.File("max/pattern.jpg") + " (" +
                         std::to_string(vxtest::ReadFileBytes(src + "/pattern.bmp").size()) + " -> " +
                         std::to_string(written) + " octets, qualité "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n1 fichier converti, 1 en échec\n"), std::string::npos) << r.out;
    const Bytes report = vxtest::ReadFileBytes(dir.File("run.jsonl"));
    EXPECT_TRUE(vxtest::Contains(report, Bytes{'"', 'f', 'a', 'i', 'l', 'e', 'd', '"'}));
}

// The PNG reader shows the pixels as stored, whatever the orientation its
// EXIF chunk declares: the copied block keeps that orientation, so a viewer
// still turns the picture. Through convert and the batch run's PNG reader.
TEST(CliOutputOptions, PixelsLeftAsStoredKeepTheirOrientation) {
    vxtest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("lot").c_str(), 0777), 0);
    // 8 bits per sample and colour type 2, which is plain RGB in PNG. The same four values go into
    // the header so that the image data fits it.
    const pngtest::Samples samples = pngtest::MakeSamples(64, 48, 8, 2);
    const Bytes png = pngtest::PngBuilder()
                          .Ihdr(64, 48, 8, 2)
                          .Chunk("iCCP", [] {
                              // An iCCP chunk starts with a profile name, a zero that ends it, and
                              // a compression method, where 0 means deflate. The compressed
                              // profile follows. The EXIF chunk, in contrast, takes the TIFF block
                              // as it is, without the identifier a JPEG segment needs.
                              Bytes d = {'P', '3', 0, 0};
                              const Bytes packed = pngtest::Deflate(TestData("metadata/p3.icc"));
                              d.insert(d.end(), packed.begin(), packed.end());
                              return d;
                          }())
                          .Chunk("eXIf", TestData("metadata/exif_MM.tif"))
                          .Image(samples, false)
                          .Iend()
                          .Build();
    vxtest::WriteFileBytes(dir.File("lot/camera.png"), png);
    ASSERT_EQ(Cli({"convert", "--keep-metadata", dir.File("lot/camera.png"), dir.File("camera.jpg")}).status, 0);
    ASSERT_EQ(Cli({"batch", "--keep-metadata", dir.File("lot"), dir.File("out")}).status, 0);
    for (const std::string& file : {dir.File("camera.jpg"), dir.File("out/camera.jpg")}) {
        SCOPED_TRACE(file);
        const Bytes jpeg = vxtest::ReadFileBytes(file);
        EXPECT_EQ(vxtest::ReadJpegFrame(jpeg).Width, 64);
        // PhoneJpeg carries the same EXIF data and comes out with 1, because its pixels are
        // turned. Here the width is still 64, so writing 1 would leave the picture lying on its
        // side.
        EXPECT_EQ(OrientationOf(jpeg), 6);
        EXPECT_TRUE(vxtest::IccFromJpeg(jpeg) == TestData("metadata/p3.icc"));
    }
}

TEST(CliInfo, MetadataAndRecognisedFormat) {
    vxtest::TempDir dir;
    vxtest::WriteFileBytes(dir.File("phone.jpg"), PhoneJpeg());
    vxtest::WriteFileBytes(dir.File("phone"), PhoneJpeg());
    SaveBmp(vxtest::PatternBitmap(5, 4), dir.File("picture"));

    CliResult r = Cli({"info", dir.File("phone.jpg")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The file is stored sideways: the size is the upright picture's.
    for (const char* line : {"Format: File Interchange Format\n", "Largeur: 48 pixels\n", "Hauteur: 64 pixels\n",
                             "Métadonnées: EXIF, XMP, profil ICC\n", "Orientation EXIF: 6\n",
                             "Coordonnées GPS: oui\n", "Profil ICC: sP3C\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;

    r = Cli({"info", "--json", dir.File("phone.jpg"), dir.File("phone"), dir.File("picture")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (std::size_t p = 0, e; (e = r.out.find('\n', p)) != std::string::npos; p = e + 1)
        lines.push_back(r.out.substr(p, e - p));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::string phoneMetadata = "\"metadata\":{\"exif\":true,\"iptc\":false,\"xmp\":true,\"icc\":true,\"orientation\":6,"
                                      "\"gps\":true,\"icc_description\":\"sP3C\"}";
    EXPECT_NE(lines[0].find(phoneMetadata), std::string::npos) << lines[0];
    // Without an extension: the format and reader its first bytes name.
    EXPECT_NE(lines[1].find("\"format\":\"jpeg\",\"description\":\"File Interchange Format\""), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find(phoneMetadata), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"format\":\"bmp\",\"description\":\"Bitmaps\",\"width\":5,\"height\":4"), std::string::npos)
        << lines[2];
    EXPECT_NE(lines[2].find("\"metadata\":{\"exif\":false,\"iptc\":false,\"xmp\":false,\"icc\":false,\"orientation\":0,\"gps\":false,"
                            "\"icc_description\":null}"),
              std::string::npos)
        << lines[2];

    r = Cli({"info", dir.File("picture")});
    EXPECT_NE(r.out.find("Format: Bitmaps\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Métadonnées: aucune\n"), std::string::npos) << r.out;
}
