// Photos as cameras and photo programs write them (tests/data/photos) and a
// Display P3 photo (tests/data/colour), through the command line's convert
// and batch: the fields exiftool reads back, GPS removal, damaged blocks,
// and the colours of a wide-gamut source.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "common/ColourTestUtil.h"
#include "common/TestUtil.h"
#include "convert/OutputTestUtil.h"
#include "platform/Jpeg.h"

using vxtest::Bytes;
using vxtest::Rgb;

namespace {

const std::string kPhotos = std::string(VX_TEST_DATA) + "/photos/";
const std::string kColour = std::string(VX_TEST_DATA) + "/colour/";

struct CliResult {
    int status;
    std::string out, err;
};

CliResult Cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = vx::cli::Main(args, out, err);
    return {status, out.str(), err.str()};
}

// fields.txt: photo, exiftool's group:tag, value (tab-separated).
std::map<std::string, std::vector<std::pair<std::string, std::string>>> Fields() {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> fields;
    std::ifstream in(kPhotos + "fields.txt");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        fields[line.substr(0, a)].push_back({line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return fields;
}

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

// What exiftool reads in each JPEG of a folder (-n: numbers as stored),
// by file name.
std::map<std::string, std::string> ExiftoolByFile(const std::string& folder) {
    std::string json;
    EXPECT_EQ(vxtest::RunProgram({"/usr/bin/exiftool", "-j", "-n", "-a", "-G1", "-ext", "jpg", folder}, &json), 0);
    std::map<std::string, std::string> byFile;
    const std::string key = "\"SourceFile\": \"";
    for (std::size_t pos = json.find(key); pos != std::string::npos;) {
        const std::size_t next = json.find(key, pos + 1);
        const std::string object = json.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        const std::size_t start = pos + key.size(), end = json.find('"', start);
        const std::string path = json.substr(start, end - start);
        byFile[path.substr(path.rfind('/') + 1)] = object;
        pos = next;
    }
    return byFile;
}

bool HasField(const std::string& json, const std::string& tag, const std::string& value) {
    return json.find("\"" + tag + "\": \"" + value + "\"") != std::string::npos ||
           json.find("\"" + tag + "\": " + value + ",") != std::string::npos ||
           json.find("\"" + tag + "\": " + value + "\n") != std::string::npos;
}

// Which photos hold a position (EXIF or XMP).
bool SourceHasGps(const std::string& photo) {
    std::string json;
    vxtest::RunProgram({"/usr/bin/exiftool", "-j", "-a", "-G1", "-GPS:all", "-XMP-exif:GPSLatitude", kPhotos + photo},
                       &json);
    return json.find("GPSLatitude") != std::string::npos;
}

// The hosts: convert with -o, and batch over a folder holding the photos.
std::string RunHost(const std::string& host, const std::vector<std::string>& options, vxtest::TempDir& dir,
                    const std::vector<std::string>& photos) {
    const std::string out = dir.File(host + "-out");
    std::vector<std::string> args;
    if (host == "convert") {
        args = {"convert"};
        args.insert(args.end(), options.begin(), options.end());
        for (const std::string& p : photos) args.push_back(kPhotos + p);
        args.insert(args.end(), {"-o", out});
    } else {
        const std::string in = dir.File(host + "-in");
        EXPECT_EQ(vxtest::RunProgram({"/bin/mkdir", "-p", in}), 0);
        for (const std::string& p : photos) vxtest::WriteFileBytes(in + "/" + p, vxtest::ReadFileBytes(kPhotos + p));
        args = {"batch", "--quiet", "--all-formats"};  // the WebP photo too
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {in, out});
    }
    const CliResult r = Cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return out;
}

}  // namespace

// Copyright, caption, city, camera, lens, date and position of every photo
// survive --keep-metadata as exiftool reads them; --strip-gps (alone) keeps
// them all but the position. The pixels of turned photos are upright, so
// their orientation is 1, and no thumbnail is left.
TEST(PhotoMetadata, FieldsSurviveEveryHost) {
    if (!vxtest::FileExists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool is not installed";
    const auto fields = Fields();
    ASSERT_GE(fields.size(), 10u);
    std::vector<std::string> photos;
    for (const auto& [photo, list] : fields) photos.push_back(photo);
    for (const std::string host : {"convert", "batch"})
        for (const bool strip : {false, true}) {
            SCOPED_TRACE(host + (strip ? " --strip-gps" : " --keep-metadata"));
            vxtest::TempDir dir;
            const std::string out = RunHost(host, {strip ? "--strip-gps" : "--keep-metadata"}, dir, photos);
            const auto read = ExiftoolByFile(out);
            for (const auto& [photo, list] : fields) {
                SCOPED_TRACE(photo);
                const auto it = read.find(Stem(photo) + ".jpg");
                ASSERT_NE(it, read.end());
                const std::string& json = it->second;
                for (const auto& [tag, value] : list) EXPECT_TRUE(HasField(json, tag, value)) << tag << "\n" << json;
                if (strip) {
                    EXPECT_EQ(json.find("GPS"), std::string::npos) << json;
                } else {
                    EXPECT_EQ(json.find("GPSLatitude") != std::string::npos, SourceHasGps(photo)) << json;
                }
                EXPECT_EQ(json.find("IFD1:"), std::string::npos) << json;
                EXPECT_EQ(json.find("Warning"), std::string::npos) << json;
                if (json.find("IFD0:Orientation") != std::string::npos) {
                    EXPECT_TRUE(HasField(json, "IFD0:Orientation", "1")) << json;
                }
            }
            // The turned photos were stored 64 x 48.
            for (const char* turned : {"p02-turned-mm.jpg", "p06-south-west.jpg"}) {
                const Bytes jpeg = vxtest::ReadFileBytes(out + "/" + Stem(turned) + ".jpg");
                const vx::TBitmap b = vx::DecodeJpeg(jpeg.data(), jpeg.size());
                EXPECT_EQ(b.Width(), 48) << turned;
                EXPECT_EQ(b.Height(), 64) << turned;
            }
        }
}

// A damaged block is left out with a warning; the conversion succeeds and
// the other blocks are copied.
TEST(PhotoMetadata, ADamagedBlockGivesAWarningAndAJpeg) {
    if (!vxtest::FileExists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool is not installed";
    struct Case {
        const char* photo;
        const char* warning;
        std::vector<std::pair<std::string, std::string>> kept;
    };
    const Case cases[] = {
        {"d1-exif.jpg", "EXIF non copié : ", {{"IPTC:City", "Paris"}, {"XMP-dc:Rights", "(c) Anne Martin"}}},
        {"d2-iptc.jpg", "IPTC non copié : ", {{"IFD0:Make", "Canon"}, {"XMP-photoshop:City", "Paris"}}},
        {"d3-xmp.jpg", "XMP non copié : ", {{"IFD0:Model", "EOS R6"}, {"IPTC:CopyrightNotice", "(c) Anne Martin"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        vxtest::TempDir dir;
        const CliResult r = Cli({"convert", "--keep-metadata", kPhotos + c.photo, dir.File("out.jpg")});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.rfind("veloximag-cli: avertissement : " + std::string(c.warning), 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        const Bytes jpeg = vxtest::ReadFileBytes(dir.File("out.jpg"));
        EXPECT_EQ(vx::DecodeJpeg(jpeg.data(), jpeg.size()).Width(), 64);
        const std::string json = ExiftoolByFile(dir.Path()).begin()->second;
        for (const auto& [tag, value] : c.kept) EXPECT_TRUE(HasField(json, tag, value)) << tag << "\n" << json;
        // The program itself: the metadata library writes nothing of its own
        // on the terminal, the warning is the only line.
        std::string out, err;
        EXPECT_EQ(vxtest::RunProgram({VX_CLI_PATH, "convert", "--keep-metadata", kPhotos + c.photo, dir.File("b.jpg")},
                                     &out, &err),
                  0);
        EXPECT_EQ(err, r.err);
    }
}

// A Display P3 photo: three patches whose P3 numbers are sRGB's red, green
// and a warm mid tone. Every host's default output shows each within ΔE76 2
// of its colour in sRGB; --icc drop gives the numbers as they are (the dull
// colours), --icc keep the numbers with the profile.
TEST(PhotoColour, AWideGamutPhotoKeepsItsColoursInEveryHost) {
    const Bytes p3 = vxtest::ReadFileBytes(kColour + "display-p3.icc");
    const Rgb numbers[] = {{234, 51, 35}, {117, 251, 76}, {189, 124, 72}};  // make_p3.py's patches
    auto patch = [](const Bytes& jpeg, int i) {
        const vx::TBitmap b = vx::DecodeJpeg(jpeg.data(), jpeg.size());
        const std::uint8_t* p = b.ScanLine(16) + 3 * (32 * i + 16);  // blue, green, red
        return Rgb{p[2], p[1], p[0]};
    };
    struct Case {
        std::string host;
        std::vector<std::string> options;
    };
    const Case cases[] = {{"convert", {}}, {"batch", {}}, {"batch", {"--optimize"}}, {"convert", {"--icc", "srgb"}},
                          {"convert", {"--long-edge", "96", "--keep-metadata", "--icc", "srgb"}}};
    for (const char* source : {"p3-photo.jpg", "p3-photo.png"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(source) + " " + c.host + " " + ::testing::PrintToString(c.options));
            vxtest::TempDir dir;
            const std::string out = dir.File("out.jpg");
            std::vector<std::string> args = {c.host};
            args.insert(args.end(), c.options.begin(), c.options.end());
            if (c.host == "convert") {
                args.insert(args.end(), {kColour + source, out});
            } else {
                ASSERT_EQ(vxtest::RunProgram({"/bin/mkdir", dir.File("in")}), 0);
                vxtest::WriteFileBytes(dir.File("in/p3-photo.") + (source[9] == 'j' ? "jpg" : "png"),
                                       vxtest::ReadFileBytes(kColour + source));
                args.insert(args.end(), {"--quiet", dir.File("in"), dir.File("o")});
            }
            const CliResult r = Cli(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const Bytes jpeg = vxtest::ReadFileBytes(c.host == "convert" ? out : dir.File("o/p3-photo.jpg"));
            for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(i);
                const Rgb wanted = vxtest::ToSrgb(p3, numbers[i]);
                EXPECT_LT(vxtest::DeltaE76(patch(jpeg, i), wanted), 2.0);
                // The fault this guards against: the numbers read as sRGB.
                if (i < 2) {
                    EXPECT_GT(vxtest::DeltaE76(numbers[i], wanted), 10.0);
                }
            }
        }
    // The literal modes: drop keeps the numbers, keep the numbers and the profile.
    for (const char* mode : {"drop", "keep"}) {
        SCOPED_TRACE(mode);
        vxtest::TempDir dir;
        ASSERT_EQ(Cli({"convert", "--icc", mode, kColour + "p3-photo.png", dir.File("out.jpg")}).status, 0);
        const Bytes jpeg = vxtest::ReadFileBytes(dir.File("out.jpg"));
        for (int i = 0; i < 3; ++i) EXPECT_LT(vxtest::DeltaE76(patch(jpeg, i), numbers[i]), 2.0) << i;
        const bool hasProfile = vxtest::Contains(jpeg, Bytes{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E'});
        EXPECT_EQ(hasProfile, std::string(mode) == "keep");
    }
}

// info shows both resolutions, and info --json has them.
TEST(PhotoMetadata, InfoShowsTheJfifAndExifResolutions) {
    vxtest::TempDir dir;
    ASSERT_EQ(Cli({"convert", "--dpi", "300", "--keep-metadata", kPhotos + "p01-all-ii.jpg", dir.File("a.jpg")}).status, 0);
    CliResult r = Cli({"info", dir.File("a.jpg")});
    EXPECT_NE(r.out.find("\nMétadonnées: EXIF, IPTC, XMP\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nRésolution : 300 x 300 ppp (JFIF), 300 x 300 ppp (EXIF)\n"), std::string::npos) << r.out;
    r = Cli({"info", "--json", dir.File("a.jpg")});
    EXPECT_NE(r.out.find("\"iptc\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"resolution\":{\"jfif\":{\"x\":300,\"y\":300,\"unit\":\"dpi\"},"
                         "\"exif\":{\"x\":300,\"y\":300,\"unit\":\"dpi\"}}"),
              std::string::npos)
        << r.out;
    // The source: JFIF and EXIF without a unit (proportions only); a PNG has neither.
    r = Cli({"info", kPhotos + "p03-iptc.jpg", kColour + "p3-photo.png"});
    EXPECT_NE(r.out.find("\nRésolution : proportions 1:1 (JFIF), proportions 1:1 (EXIF)\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Résolution", r.out.find("p3-photo.png")), std::string::npos) << r.out;
}
