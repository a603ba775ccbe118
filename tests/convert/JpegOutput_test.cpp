#include <gtest/gtest.h>

#include <cstring>

#include "common/TestUtil.h"
#include "convert/BatchRun.h"
#include "convert/Engine.h"
#include "convert/ExifStructure.h"
#include "convert/JpegOutput.h"
#include "convert/OutputTestUtil.h"
#include "convert/scale/Resample.h"
#include "convert/TargetSize.h"

using namespace vx;
using vxtest::Bytes;

namespace {

// A photo-like picture with hard edges (tests/data/resample/make.sh).
const TBitmap& Photo() {
    // Read on first use and then shared by reference, so tests must work on copies if they need to
    // change it.
    static const TBitmap photo = vxtest::ReadPpmFile(std::string(VX_TEST_DATA) + "/resample/source.ppm");
    return photo;
}

using vxtest::SamePixels;

TBitmap Decode(const Bytes& jpeg) { return DecodeJpeg(jpeg.data(), jpeg.size()); }

// Fills in the three values the older paths take and leaves the other options at their defaults. A
// dpi of -1 asks for no resolution, while 0 is a value that is stamped.
TJpegOutputOptions Percent(int percent, int quality, int dpi) {
    TJpegOutputOptions o;
    o.Resize.Percent = percent;
    o.Quality = quality;
    o.Dpi = dpi;
    return o;
}

}  // namespace

// With default options the new path must reproduce the older ones byte for byte, not just pixel
// for pixel. The cases mix reductions, the extreme quality 0, resolutions above and below 256 and
// a source that needs converting to 24 bits.
TEST(JpegOutput, DefaultsGiveTheBytesEachPathWrites) {
    vxtest::TempDir dir;
    TBitmap paletted = vxtest::PatternBitmap(50, 70);
    paletted.SetPixelFormat(TPixelFormat::pf8bit);
    struct Case {
        const char* name;
        TBitmap source;
        int percent, quality, dpi;
    };
    const Case cases[] = {
        {"photo, 50 %", Photo(), 50, 80, 200},
        {"photo, 33 %, quality 0", Photo(), 33, 0, 0},
        {"photo, full size, 1200 dpi", Photo(), 100, 95, 1200},
        {"pattern, 4 %", vxtest::PatternBitmap(640, 480), 4, 75, 300},
        {"8-bit source", paletted, 60, 80, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The main window's Save and `convert`.
        const std::string file = dir.File("save.jpg");
        SaveConvertedJpeg(c.source, c.percent, c.quality, c.dpi, file);
        const TJpegOutput out = BuildOutputJpeg(c.source, {}, Percent(c.percent, c.quality, c.dpi), TScalingPath::Convert);
        // Compared inside EXPECT_TRUE so that a failure does not print two whole files.
        EXPECT_TRUE(out.Bytes == vxtest::ReadFileBytes(file));
        EXPECT_EQ(out.Quality, c.quality);
        EXPECT_TRUE(out.Warnings.empty());
        // The batch run: its resampler, no resolution.
        TBitmap copy = c.source;
        const Bytes batch = EncodeBatchPicture(copy, c.percent / 100.0, c.quality);
        EXPECT_TRUE(BuildOutputJpeg(c.source, {}, Percent(c.percent, c.quality, -1), TScalingPath::Batch).Bytes == batch);
    }
    // No pixels left: nothing to write.
    try {
        // 1 x 3 at 50 % truncates to a width of 0.
        BuildOutputJpeg(vxtest::PatternBitmap(1, 3), {}, Percent(50, 80, 200), TScalingPath::Convert);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), EmptyConversionMessage);
    }
}

// Each case is read back from the frame header, then decoded and compared with a plain sequential
// encoding of the same picture.
TEST(JpegOutput, EncoderOptionsReadBackAndKeepThePixels) {
    using S = TChromaSubsampling;
    struct Case {
        const char* name;
        bool progressive, optimize;
        S subsampling;
        std::uint8_t sof;
        bool manyScans;
        int lumaH, lumaV;
    };
    // The marker is 0xC0 for a sequential frame and 0xC2 for a progressive one. The last two
    // numbers are the luma sampling factors: 2x2 for 4:2:0, 2x1 for 4:2:2 and 1x1 for 4:4:4.
    // Optimised coding changes neither the marker nor the factors.
    const Case cases[] = {
        {"baseline 4:2:0", false, false, S::cs420, 0xC0, false, 2, 2},
        {"optimised", false, true, S::cs420, 0xC0, false, 2, 2},
        {"progressive", true, false, S::cs420, 0xC2, true, 2, 2},
        {"progressive, optimised", true, true, S::cs420, 0xC2, true, 2, 2},
        {"4:2:2", false, false, S::cs422, 0xC0, false, 2, 1},
        {"4:4:4", false, false, S::cs444, 0xC0, false, 1, 1},
        {"progressive 4:4:4", true, false, S::cs444, 0xC2, true, 1, 1},
        {"optimised 4:2:2", false, true, S::cs422, 0xC0, false, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TJpegOutputOptions o;
        o.Quality = 85;
        o.Progressive = c.progressive;
        o.Optimize = c.optimize;
        o.Subsampling = c.subsampling;
        const Bytes jpeg = BuildOutputJpeg(Photo(), {}, o, TScalingPath::Convert).Bytes;
        const vxtest::JpegFrame f = vxtest::ReadJpegFrame(jpeg);
        EXPECT_EQ(f.Sof, c.sof);
        EXPECT_EQ(f.Scans > 1, c.manyScans);
        EXPECT_EQ(f.Width, 160);
        // The component checks below index up to 2, hence the ASSERT.
        ASSERT_EQ(f.Components.size(), 3u);
        EXPECT_EQ(f.Components[0].H, c.lumaH);
        EXPECT_EQ(f.Components[0].V, c.lumaV);
        // Folds two checks into one: 11 means both chroma factors are 1.
        for (int k = 1; k < 3; ++k) EXPECT_EQ(f.Components[k].H * 10 + f.Components[k].V, 11);
        // The same coefficients whatever the coding: the same pixels as the
        // sequential file of the same quality and subsampling.
        TJpegOutputOptions plain = o;
        // Subsampling and quality stay as in the case, since those change the coefficients; just
        // the entropy coding differs.
        plain.Progressive = plain.Optimize = false;
        const Bytes baseline = BuildOutputJpeg(Photo(), {}, plain, TScalingPath::Convert).Bytes;
        EXPECT_TRUE(SamePixels(Decode(jpeg), Decode(baseline)));
        if (c.optimize) {
            // Optimised tables leave the pixels alone, so a smaller file is the visible proof that
            // the option took effect.
            EXPECT_LT(jpeg.size(), baseline.size());
        }
    }
}

TEST(JpegOutput, MetadataSegmentsFollowTheJfifHeader) {
    vxtest::ExifBlock exif;
    exif.Ifd0 = {exif.Short(0x0112, 6)};
    exif.Exif = {exif.Short(0xA002, 4000), exif.Short(0xA003, 3000)};
    exif.Gps = {exif.Ascii(0x0001, "N")};
    TPictureMetadata m;
    m.Exif = exif.Build();
    const std::string xmp = vxtest::XmpPacket("tiff:Orientation=\"6\"");
    m.Xmp.assign(xmp.begin(), xmp.end());
    // Large enough for three APP2 chunks; the padding is after the tags.
    m.Icc = vxtest::SrgbProfile();
    const std::size_t iccSize = 150000;
    m.Icc.resize(iccSize, 0x5A);
    for (int i = 0; i < 4; ++i) m.Icc[std::size_t(i)] = std::uint8_t(iccSize >> (24 - 8 * i));
    TJpegOutputOptions o = Percent(50, 80, 300);
    o.Metadata.Exif = o.Metadata.Xmp = true;
    o.Metadata.Icc = TIccMode::Keep;
    o.Metadata.StripGps = true;
    const TJpegOutput out = BuildOutputJpeg(Photo(), m, o, TScalingPath::Convert);
    EXPECT_TRUE(out.Warnings.empty());
    const Bytes& j = out.Bytes;
    // The resolution in the JFIF header, where the stamp puts it.
    EXPECT_EQ(Bytes(j.begin() + 6, j.begin() + 18), (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 1, 0x01, 0x2C, 0x01, 0x2C}));
    std::vector<std::uint8_t> order;
    for (const vxtest::JpegSegment& s : vxtest::ReadJpegSegments(j))
        if (order.empty() || order.back() != s.Marker) order.push_back(s.Marker);
    ASSERT_GE(order.size(), 6u);
    EXPECT_EQ(Bytes(order.begin(), order.begin() + 5), (Bytes{0xD8, 0xE0, 0xE1, 0xE2, 0xDB}));
    EXPECT_EQ(vxtest::IccFromJpeg(j), m.Icc);
    EXPECT_EQ(vxtest::AppPayloads(j, 0xE2, std::string("ICC_PROFILE\0", 12)).size(), 3u);
    // EXIF for the 80 x 60 picture, upright, without GPS.
    const std::vector<Bytes> app1 = vxtest::AppPayloads(j, 0xE1, std::string("Exif\0\0", 6));
    ASSERT_EQ(app1.size(), 1u);
    const TExifStructure s = ReadExifStructure(app1[0]);
    std::uint32_t v = 0;
    ASSERT_TRUE(ExifUnsigned(app1[0], s, *s.Ifd0.Find(exiftag::Orientation), v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(ExifUnsigned(app1[0], s, *s.Exif.Find(exiftag::PixelXDimension), v));
    EXPECT_EQ(v, 80u);
    EXPECT_EQ(s.Gps.Pos, 0u);
    const std::vector<Bytes> xmps = vxtest::AppPayloads(j, 0xE1, std::string(kXmpIdentifier) + '\0');
    ASSERT_EQ(xmps.size(), 1u);
    EXPECT_NE(std::string(xmps[0].begin(), xmps[0].end()).find("tiff:Orientation=\"1\""), std::string::npos);
}

// The blocks of tests/data/metadata (exiftool's EXIF and XMP, libvips'
// profiles) copied into a converted file, which exiftool then reads.
TEST(JpegOutput, OtherProgramsReadTheCopiedMetadata) {
    if (!vxtest::FileExists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool is not installed";
    const std::string data = std::string(VX_TEST_DATA) + "/metadata/";
    vxtest::TempDir dir;
    // The two byte orders of EXIF, little-endian II and big-endian MM; the output has to keep the
    // one it was given.
    for (const char* order : {"II", "MM"}) {
        SCOPED_TRACE(order);
        TPictureMetadata m;
        m.Exif = vxtest::ReadFileBytes(data + "exif_" + order + ".tif");
        m.Xmp = vxtest::ReadFileBytes(data + "packet.xmp");
        m.Icc = vxtest::ReadFileBytes(data + "p3.icc");
        TJpegOutputOptions o = Percent(50, 80, 240);
        o.Metadata.Exif = o.Metadata.Xmp = true;
        o.Metadata.Icc = TIccMode::Keep;
        o.Metadata.StripGps = true;
        const TJpegOutput out = BuildOutputJpeg(Photo(), m, o, TScalingPath::Convert);
        EXPECT_TRUE(out.Warnings.empty());
        vxtest::WriteFileBytes(dir.File("out.jpg"), out.Bytes);
        std::string json;
        // -n prints numbers instead of descriptions, -a keeps duplicate tags and -G1 prefixes each
        // tag with its exact group, which the texts below rely on.
        ASSERT_EQ(vxtest::RunProgram({"/usr/bin/exiftool", "-j", "-n", "-a", "-G1", dir.File("out.jpg")}, &json), 0);
        // The comma after a number ends the match, so 80 is not found inside 800. The resolution
        // is expected in both IFD0 and the JFIF header, since a reader may use either.
        for (const std::string& expected : std::vector<std::string>
             {"\"IFD0:Orientation\": 1,", "\"IFD0:Make\": \"Camera\"", "\"ExifIFD:ExifImageWidth\": 80,",
              "\"ExifIFD:ExifImageHeight\": 60,", "\"ExifIFD:DateTimeOriginal\": \"2024:05:01 12:00:00\"",
              "\"IFD0:XResolution\": 240,", "\"JFIF:XResolution\": 240,", "\"File:ExifByteOrder\": \"" + std::string(order),
              "\"ICC_Profile:ProfileDescription\": \"sP3C\"", "\"XMP-dc:Title\": \"Voyage\"",
              "\"XMP-tiff:Orientation\": 1,", "\"XMP-exif:ExifImageWidth\": 80,", "\"File:ImageWidth\": 80,"})
            EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;
        // Searches the whole output, so a complaint by exiftool about a damaged block fails the
        // test as well.
        for (const char* absent : {"GPS", "Thumbnail", "IFD1", "Warning", "Error"})
            EXPECT_EQ(json.find(absent), std::string::npos) << absent << "\n" << json;
    }
}

TEST(JpegOutput, IccModes) {
    TPictureMetadata m;
    m.Icc = vxtest::LinearRgbProfile();
    for (TIccMode mode : {TIccMode::Keep, TIccMode::Srgb, TIccMode::Drop, TIccMode::Auto}) {
        SCOPED_TRACE(int(mode));
        TJpegOutputOptions o;
        o.Metadata.Icc = mode;
        const Bytes j = BuildOutputJpeg(Photo(), m, o, TScalingPath::Batch).Bytes;
        EXPECT_EQ(vxtest::IccFromJpeg(j), mode == TIccMode::Keep ? m.Icc : Bytes());
        // srgb brightens the picture (linear light encoded for display).
        const TBitmap d = Decode(j);
        const TBitmap plain = Decode(BuildOutputJpeg(Photo(), {}, {}, TScalingPath::Batch).Bytes);
        long sum = 0, plainSum = 0;
        for (int y = 0; y < d.Height(); ++y)
            for (int i = 0; i < d.Width() * 3; ++i) {
                sum += d.ScanLine(y)[i];
                plainSum += plain.ScanLine(y)[i];
            }
        if (mode == TIccMode::Srgb || mode == TIccMode::Auto) {
            EXPECT_GT(sum, plainSum + plainSum / 10);
        } else {
            EXPECT_EQ(sum, plainSum);
        }
    }
}

// By default only a profile other than sRGB changes the pixels: an sRGB
// source, whoever made its profile, gives the bytes of a profile-less one.
TEST(JpegOutput, SrgbSourcesKeepTheirBytesByDefault) {
    const Bytes plain = BuildOutputJpeg(Photo(), {}, {}, TScalingPath::Convert).Bytes;
    Bytes renamed = vxtest::SrgbProfile();  // another maker's sRGB: same curves, another header
    renamed[4] = 'x';
    for (const Bytes& profile : {vxtest::SrgbProfile(), renamed}) {
        TPictureMetadata m;
        m.Icc = profile;
        const TJpegOutput out = BuildOutputJpeg(Photo(), m, {}, TScalingPath::Convert);
        EXPECT_EQ(out.Bytes, plain);
        EXPECT_TRUE(out.Warnings.empty());
    }
    // A CMYK profile does not describe the reader's RGB: left alone too.
    TPictureMetadata cmyk;
    cmyk.Icc = vxtest::SrgbProfile();
    std::copy_n("CMYK", 4, cmyk.Icc.begin() + 16);
    EXPECT_EQ(BuildOutputJpeg(Photo(), cmyk, {}, TScalingPath::Convert).Bytes, plain);
}

TEST(JpegOutput, ResizeModesAndResamplers) {
    TJpegOutputOptions o;
    o.Resize.Mode = TResizeMode::Width;
    o.Resize.Width = 64;
    o.Resampler = TResampler::Lanczos3;
    // Quality 100 without chroma subsampling keeps the coding loss small, so the tight tolerance
    // below measures the resampler and not the encoder.
    o.Quality = 100;
    o.Subsampling = TChromaSubsampling::cs444;
    const TJpegOutput out = BuildOutputJpeg(Photo(), {}, o, TScalingPath::Convert);
    EXPECT_EQ(out.Width, 64);
    // The height follows from the width: 120*64/160 = 48.
    EXPECT_EQ(out.Height, 48);
    const vxtest::JpegFrame f = vxtest::ReadJpegFrame(out.Bytes);
    EXPECT_EQ(f.Width, 64);
    EXPECT_EQ(f.Height, 48);
    // What was encoded is the Lanczos picture (within the JPEG's loss).
    const TBitmap decoded = Decode(out.Bytes), expected = ResampleLanczos3(Photo(), 64, 48);
    double err = 0;
    for (int y = 0; y < 48; ++y)
        for (int i = 0; i < 64 * 3; ++i) err += std::abs(decoded.ScanLine(y)[i] - expected.ScanLine(y)[i]);
    // Mean difference per channel value over 64*48*3 = 9216 values.
    EXPECT_LT(err / (64 * 48 * 3), 1.5);
    // Never enlarging a picture already small enough.
    o.Resize.Width = 1000;
    o.Resize.NoEnlarge = true;
    // The mode is still Width, now asking for 1000, so NoEnlarge must hold the picture at its own
    // 160.
    EXPECT_EQ(BuildOutputJpeg(Photo(), {}, o, TScalingPath::Batch).Width, 160);
}

TEST(TargetSize, FindsTheHighestQualityThatFits) {
    const TJpegEncodeSettings settings;
    const TBitmap& pic = Photo();
    // The size at each quality, measured by brute force. The search results are judged against
    // this table, so no expected quality is written into the cases.
    std::vector<std::size_t> sizeAt(101);
    for (int q = 0; q <= 100; ++q) sizeAt[std::size_t(q)] = EncodeJpeg(pic, q, settings).size();
    // Qualities 0 and 1 have to encode to the same size here, so the lowest limit can be met at
    // either of them.
    ASSERT_EQ(sizeAt[0], sizeAt[1]);
    struct Case {
        const char* name;
        std::uint64_t maxBytes;
        int ceiling;
    };
    // The limits sit on the edges: an exact fit must be accepted and one byte less must not. With
    // a ceiling of 60, the limit for 90 leaves room to spare, but the result may not go above 60.
    const Case cases[] = {
        {"everything fits", 1u << 30, 100},
        {"exactly the size at 90", sizeAt[90], 100},
        {"one byte less than at 90", sizeAt[90] - 1, 100},
        {"exactly the size at 1", sizeAt[1], 100},
        {"between 50 and 51", (sizeAt[50] + sizeAt[51]) / 2, 100},
        {"a ceiling of 60", sizeAt[90], 60},
        {"a ceiling of 0", sizeAt[0], 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TTargetSizeResult r = FindQualityForSize(pic, settings, c.maxBytes, c.ceiling);
        EXPECT_LE(r.Bytes.size(), c.maxBytes);
        // The reported quality has to be the one that produced the returned bytes, not that of a
        // later attempt.
        EXPECT_EQ(r.Bytes.size(), sizeAt[std::size_t(r.Quality)]);
        EXPECT_LE(r.Quality, c.ceiling);
        // Leaves room for one try at the ceiling and a halving search over the 100 qualities below
        // it, which needs at most 7 steps since 2^7 = 128.
        EXPECT_LE(r.Encodings, 8);
        // The highest: the next quality up does not fit (below the ceiling).
        if (r.Quality < c.ceiling) {
            EXPECT_GT(sizeAt[std::size_t(r.Quality) + 1], c.maxBytes);
        }
    }
    // When the ceiling itself fits, no search may follow.
    EXPECT_EQ(FindQualityForSize(pic, settings, 1u << 30, 100).Encodings, 1);
}

TEST(TargetSize, FailsWithTheSmallestSizeReached) {
    const TJpegEncodeSettings settings;
    const std::size_t smallest = EncodeJpeg(Photo(), 0, settings).size();
    // The limit is one byte below what quality 0 gives, so no ceiling can succeed. The reported
    // size must be the smallest possible even when the ceiling starts high and the search has to
    // go down the full range.
    for (int ceiling : {100, 7, 1, 0}) {
        SCOPED_TRACE(ceiling);
        try {
            FindQualityForSize(Photo(), settings, smallest - 1, ceiling);
            ADD_FAILURE() << "no error";
        } catch (const ETargetSizeError& e) {
            EXPECT_EQ(e.Smallest, smallest);
            EXPECT_EQ(std::string(e.what()),
                      "taille maximale impossible à atteindre : " + std::to_string(smallest - 1) +
                          " octets demandés, mais le plus petit fichier obtenu (qualité 0) fait " +
                          std::to_string(smallest) + " octets ; aucun fichier n'a été écrit");
        }
    }
}

TEST(TargetSize, CountsEveryByteOfTheFile) {
    // The metadata and the resolution are part of what must fit.
    TPictureMetadata m;
    std::string noise;  // 2600 characters, about the packet's former size
    for (int i = 0; i < 260; ++i) noise += std::to_string(1000000000 + i * 7919);
    const std::string xmp = vxtest::XmpPacket("dc:format=\"" + noise + "\"");
    m.Xmp.assign(xmp.begin(), xmp.end());
    TJpegOutputOptions o = Percent(100, 100, 300);
    o.Metadata.Xmp = true;
    const std::size_t bare = EncodeJpeg(Photo(), 70, TJpegEncodeSettings()).size();
    o.MaxBytes = bare + 1000;  // the bare picture at 70 would fit, not with the packet
    const TJpegOutput out = BuildOutputJpeg(Photo(), m, o, TScalingPath::Convert);
    EXPECT_LE(out.Bytes.size(), o.MaxBytes);
    EXPECT_LT(out.Quality, 70);
    EXPECT_EQ(out.Bytes[13], 1);  // stamped
    EXPECT_EQ(vxtest::AppPayloads(out.Bytes, 0xE1, std::string(kXmpIdentifier) + '\0').size(), 1u);
    // The encoder options too: an optimised file reaches a higher quality.
    TJpegOutputOptions opt = o;
    opt.Optimize = true;
    EXPECT_GE(BuildOutputJpeg(Photo(), m, opt, TScalingPath::Convert).Quality, out.Quality);
}
