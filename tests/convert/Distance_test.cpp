// The perceptual distance: the library's figures through our pixel layout,
// the meter on JPEG files, and the search for the lowest quality within a
// distance.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "common/TestUtil.h"
#include "convert/Distance.h"
#include "convert/JpegOutput.h"
#include "convert/OutputTestUtil.h"
#include "convert/TargetSize.h"
#include "formats/jxl/Butteraugli.h"
#include "platform/Jpeg.h"

using namespace vx;

namespace {

const std::string kData = std::string(VX_TEST_DATA) + "/distance/";

const TBitmap& Reference() {
    static const TBitmap picture = vxtest::ReadPpmFile(kData + "reference.ppm");
    return picture;
}

// Every quality's distance on the reference fixture, measured once.
const std::map<int, double>& DistanceByQuality() {
    static const std::map<int, double> table = [] {
        std::map<int, double> t;
        const TDistanceMeter meter(Reference());
        for (int q = 1; q <= 100; ++q) t[q] = meter.Measure(EncodeJpeg(Reference(), q, TJpegEncodeSettings{})).Distance;
        return t;
    }();
    return table;
}

}  // namespace

// The figures of tests/data/distance/expected.txt come from the library
// called on the files' own RGB rows: a swapped channel, rows read from the
// bottom or a map copied with the wrong stride would change them.
TEST(Butteraugli, MatchesTheLibraryOnTheFixture) {
    std::ifstream expected(kData + "expected.txt");
    double distance = 0;
    ASSERT_TRUE(expected >> distance);
    TDistanceMap map;
    const TBitmap distorted = vxtest::ReadPpmFile(kData + "distorted.ppm");
    EXPECT_NEAR(ButteraugliDistance(Reference(), distorted, &map), distance, 1e-4);
    ASSERT_EQ(map.Width, 96);
    ASSERT_EQ(map.Height, 72);
    int x = 0, y = 0;
    double value = 0;
    int samples = 0;
    while (expected >> x >> y >> value) {
        EXPECT_NEAR(map.Values[std::size_t(y) * 96 + std::size_t(x)], value, 1e-4) << x << "," << y;
        ++samples;
    }
    EXPECT_EQ(samples, 3);
}

TEST(Butteraugli, OtherPixelFormatsAreComparedAsTheEncoderSeesThem) {
    TBitmap same = Reference();
    EXPECT_NEAR(ButteraugliDistance(Reference(), same), 0.0, 1e-6);
    same.SetPixelFormat(TPixelFormat::pf32bit);  // a fourth byte the comparison ignores
    EXPECT_NEAR(ButteraugliDistance(Reference(), same), 0.0, 1e-6);
}

TEST(Butteraugli, RefusesWhatItCannotCompare) {
    const TBitmap smaller(95, 72);
    EXPECT_THROW(ButteraugliDistance(Reference(), smaller), Exception);
    const TBitmap empty;
    EXPECT_THROW(ButteraugliDistance(empty, empty), Exception);
    try {
        ButteraugliDistance(Reference(), smaller);
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Erreur de mesure : ", 0), 0u) << e.what();
    }
}

TEST(DistanceMeter, IdenticalPicturesAndHigherQualities) {
    const TDistanceMeter meter(Reference());
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(Reference(), 80, TJpegEncodeSettings{});
    const TBitmap decoded = DecodeJpeg(jpeg.data(), jpeg.size());
    EXPECT_NEAR(TDistanceMeter(decoded).Measure(jpeg).Distance, 0.0, 1e-6);
    EXPECT_FALSE(meter.Reduced());
    const auto& d = DistanceByQuality();
    EXPECT_GT(d.at(30), d.at(60));
    EXPECT_GT(d.at(60), d.at(90));
    EXPECT_GT(d.at(90), d.at(100));
    EXPECT_GT(d.at(100), 0.0);
}

// A JPEG whose EXIF says "turn me" is compared as stored, whatever the
// readers do with the orientation.
TEST(DistanceMeter, IgnoresTheOrientationTheFileCarries) {
    vxtest::ExifBlock exif;
    exif.Ifd0.push_back(exif.Short(274, 6));
    TJpegEncodeSettings settings;
    std::vector<std::uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<std::uint8_t> block = exif.Build();
    payload.insert(payload.end(), block.begin(), block.end());
    settings.Segments.push_back({0xE1, payload});
    const std::vector<std::uint8_t> turned = EncodeJpeg(Reference(), 70, settings);
    const TDistanceMeter meter(Reference());
    EXPECT_NEAR(meter.Measure(turned).Distance, DistanceByQuality().at(70), 1e-4);
}

TEST(DistanceMeter, LargePicturesAreComparedReduced) {
    const TBitmap large = vxtest::PatternBitmap(2100, 1000);  // 2.1 megapixels: halved
    const TDistanceMeter meter(large);
    EXPECT_TRUE(meter.Reduced());
    const TDistanceResult r = meter.Measure(EncodeJpeg(large, 50, TJpegEncodeSettings{}), true);
    EXPECT_TRUE(r.Reduced);
    EXPECT_EQ(r.Width, 1050);
    EXPECT_EQ(r.Height, 500);
    EXPECT_EQ(r.Map.Values.size(), std::size_t(1050) * 500);
    EXPECT_GT(r.Distance, 0.0);
    EXPECT_THROW(meter.Measure(EncodeJpeg(Reference(), 50, TJpegEncodeSettings{})), Exception);
}

TEST(DistanceText, FrenchDecimalAndScale) {
    EXPECT_EQ(FormatDistance(2.44), "2,4");
    EXPECT_EQ(FormatDistance(0.96), "1,0");
    EXPECT_EQ(DistanceVerdict(0.8), "indiscernable");
    EXPECT_EQ(DistanceVerdict(1.5), "difficile à voir");
    EXPECT_EQ(DistanceVerdict(2.5), "visible en regardant de près");
    EXPECT_EQ(DistanceVerdict(3.2), "visible côte à côte");
}

// The search's answer against every quality's distance: within the target,
// the quality below it too far (or quality 1), and at most 8 encodings. The
// qualities are those tests/data/distance/README gives for the fixture.
TEST(TargetDistance, FindsTheLowestQualityWithinTheDistance) {
    const struct {
        double maxDistance;
        int ceiling;
        int expected;  // the README's quality
    } cases[] = {
        {1.5, 100, 96}, {2.0, 100, 91}, {3.0, 100, 81}, {5.0, 100, 33}, {4.5, 60, 41}, {50.0, 100, 1},
    };
    const auto& d = DistanceByQuality();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "D " << c.maxDistance << ", ceiling " << c.ceiling);
        const TTargetDistanceResult r = FindQualityForDistance(Reference(), TJpegEncodeSettings{}, c.maxDistance, c.ceiling);
        EXPECT_LE(r.Encodings, 8);
        EXPECT_LE(r.Quality, c.ceiling);
        EXPECT_LE(r.Distance, c.maxDistance);
        EXPECT_NEAR(r.Distance, d.at(r.Quality), 1e-6);
        if (r.Quality > 1) {
            EXPECT_GT(d.at(r.Quality - 1), c.maxDistance);
        }
        EXPECT_EQ(r.Bytes, EncodeJpeg(Reference(), r.Quality, TJpegEncodeSettings{}));
        EXPECT_EQ(r.Quality, c.expected);
    }
}

TEST(TargetDistance, TooStrictATargetWritesNothing) {
    const double atCeiling = DistanceByQuality().at(90);
    try {
        FindQualityForDistance(Reference(), TJpegEncodeSettings{}, atCeiling / 2, 90);
        FAIL() << "no error";
    } catch (const ETargetDistanceError& e) {
        EXPECT_NEAR(e.Best, atCeiling, 1e-6);
        EXPECT_NE(std::string(e.what()).find("qualité 90"), std::string::npos) << e.what();
    }
    // Under a size target the ceiling is the size's quality, and kept.
    const TTargetDistanceResult r = FindQualityForDistance(Reference(), TJpegEncodeSettings{}, atCeiling / 2, 90, true);
    EXPECT_EQ(r.Quality, 90);
    EXPECT_EQ(r.Encodings, 1);
}

// Both targets: the size is never exceeded, and the distance lowers the
// quality further when it can.
TEST(TargetDistance, WithASizeTargetTheSmallerFileWins) {
    const TBitmap& pic = Reference();
    TPreparedJpeg prepared;
    prepared.Picture = pic;
    const auto& d = DistanceByQuality();
    const std::size_t at60 = EncodeJpeg(pic, 60, TJpegEncodeSettings{}).size();
    struct {
        double maxDistance;
        std::uint64_t maxBytes;
    } cases[] = {{d.at(90), at60}, {d.at(40), at60}, {d.at(40), 0}};
    for (const auto& c : cases) {
        TJpegOutputOptions o;
        o.Quality = 100;
        o.MaxDistance = c.maxDistance;
        o.MaxBytes = c.maxBytes;
        const TJpegOutput out = EncodePreparedJpeg(prepared, o);
        if (c.maxBytes > 0) {
            EXPECT_LE(out.Bytes.size(), c.maxBytes);
        }
        const bool reachable = c.maxBytes == 0 || c.maxDistance >= d.at(60);
        if (reachable) {
            EXPECT_LE(out.Distance, c.maxDistance);
        }
        EXPECT_NEAR(out.Distance, d.at(out.Quality), 1e-6);
    }
}

TEST(JpegOutputMeasure, MeasuresOnlyWhenAsked) {
    TPreparedJpeg prepared;
    prepared.Picture = Reference();
    TJpegOutputOptions o;
    o.Quality = 75;
    const TJpegOutput plain = EncodePreparedJpeg(prepared, o);
    EXPECT_LT(plain.Distance, 0.0);
    o.Measure = true;
    const TJpegOutput measured = EncodePreparedJpeg(prepared, o);
    EXPECT_EQ(measured.Bytes, plain.Bytes);
    EXPECT_NEAR(measured.Distance, DistanceByQuality().at(75), 1e-6);
    EXPECT_FALSE(measured.DistanceReduced);
}
