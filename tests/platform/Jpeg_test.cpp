#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "common/TestUtil.h"
#include "formats/PictureFixtures.h"
#include "platform/Jpeg.h"
#include "platform/Orientation.h"

using namespace vx;
using Bytes = std::vector<std::uint8_t>;

namespace {

int MaxChannelDiff(const TBitmap& a, const TBitmap& b) {
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const TColor ca = a.GetPixelColor(x, y), cb = b.GetPixelColor(x, y);
            worst = std::max({worst, std::abs(GetRValue(ca) - GetRValue(cb)), std::abs(GetGValue(ca) - GetGValue(cb)),
                              std::abs(GetBValue(ca) - GetBValue(cb))});
        }
    return worst;
}

// Encodes with libjpeg directly, for layouts our encoder never writes:
// progressive colour and CMYK (optionally stored inverted, with the Adobe marker).
Bytes EncodeSpecial(int w, int h, bool progressive, bool cmyk, bool adobeInverted, std::uint8_t c, std::uint8_t m,
                    std::uint8_t yv, std::uint8_t k, bool ycck = false) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = cmyk ? 4 : 3;
    cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);  // writes the Adobe marker itself
    if (cmyk && !ycck) cinfo.write_Adobe_marker = adobeInverted ? TRUE : FALSE;
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(std::size_t(w) * std::size_t(cinfo.input_components));
    for (int x = 0; x < w; ++x) {
        if (cmyk) {
            const std::uint8_t v[4] = {c, m, yv, k};
            for (int i = 0; i < 4; ++i) row[std::size_t(4 * x + i)] = adobeInverted ? std::uint8_t(255 - v[i]) : v[i];
        } else {
            row[std::size_t(3 * x)] = 200;
            row[std::size_t(3 * x + 1)] = 40;
            row[std::size_t(3 * x + 2)] = 90;
        }
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buf, buf + size);
    std::free(buf);
    return out;
}

TBitmap Decode(const Bytes& b) { return DecodeJpeg(b.data(), b.size()); }

Bytes Fixture(const std::string& name) { return vxtest::ReadFileBytes(vxtest::DataPath("jpeg/" + name)); }

// Sets the auto-orientation switch for a test and restores it.
class AutoOrientSwitch {
public:
    explicit AutoOrientSwitch(bool on) : saved_(AutoOrient()) { SetAutoOrient(on); }
    ~AutoOrientSwitch() { SetAutoOrient(saved_); }

private:
    bool saved_;
};

std::string MessageOf(const Bytes& b) {
    try {
        Decode(b);
    } catch (const EJPEG& e) {
        return e.Message();
    }
    return "loaded";
}

TPictureInfo InfoOf(const Bytes& b) {
    TJPEGImage j;
    TMemoryStream s(b.data(), b.size());
    TPictureInfo info;
    EXPECT_TRUE(j.ReadInfo(s, info));
    return info;
}

}  // namespace

TEST(Jpeg, EncodeDecodeRoundTripAndStreamLayout) {
    const TBitmap src = vxtest::PatternBitmap(64, 48);
    const Bytes enc = EncodeJpeg(src, 95);
    // SOI, the JFIF APP0 segment with aspect-ratio density 1:1, then DQT.
    const Bytes head(enc.begin(), enc.begin() + 22);
    const Bytes expected = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01,
                            0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB};
    EXPECT_EQ(head, expected);
    // Baseline sequential frame (SOF0), no progressive or other APPn markers.
    bool sof0 = false;
    for (std::size_t i = 2; i + 1 < enc.size(); ++i) {
        if (enc[i] != 0xFF) continue;
        if (enc[i + 1] == 0xC0) sof0 = true;
        EXPECT_NE(enc[i + 1], 0xC2);
        if (i > 2) {
            EXPECT_FALSE(enc[i + 1] >= 0xE1 && enc[i + 1] <= 0xEF);
        }
        if (enc[i + 1] == 0xDA) break;  // scan data follows
    }
    EXPECT_TRUE(sof0);
    const TBitmap back = Decode(enc);
    ASSERT_EQ(back.Width(), 64);
    ASSERT_EQ(back.Height(), 48);
    EXPECT_LE(MaxChannelDiff(src, back), 24);
}

TEST(Jpeg, QualityZeroIsQualityOneAndQualityGrowsTheFile) {
    const TBitmap src = vxtest::PatternBitmap(80, 60);
    EXPECT_EQ(EncodeJpeg(src, 0), EncodeJpeg(src, 1));
    EXPECT_LT(EncodeJpeg(src, 10).size(), EncodeJpeg(src, 50).size());
    EXPECT_LT(EncodeJpeg(src, 50).size(), EncodeJpeg(src, 95).size());
    EXPECT_TRUE(EncodeJpeg(TBitmap(), 80).empty());
}

TEST(Jpeg, DecodesGrayscaleProgressiveAndCmyk) {
    TBitmap gray(16, 16);
    gray.Canvas().Brush.Color = RGBColor(100, 100, 100);
    gray.Canvas().FillRect(TRect(0, 0, 16, 16));
    const TBitmap g = Decode(EncodeJpeg(gray, 95, true));
    EXPECT_NEAR(GetRValue(g.GetPixelColor(5, 5)), 100, 3);
    EXPECT_EQ(GetRValue(g.GetPixelColor(5, 5)), GetBValue(g.GetPixelColor(5, 5)));

    const TBitmap p = Decode(EncodeSpecial(24, 16, true, false, false, 0, 0, 0, 0));
    EXPECT_NEAR(GetRValue(p.GetPixelColor(3, 3)), 200, 4);
    EXPECT_NEAR(GetGValue(p.GetPixelColor(3, 3)), 40, 4);
    EXPECT_NEAR(GetBValue(p.GetPixelColor(3, 3)), 90, 4);

    // Cyan ink at full, no black: red 0, green and blue full. Plain and
    // Adobe-inverted storage must give the same colour.
    for (bool inverted : {false, true}) {
        SCOPED_TRACE(inverted);
        const TBitmap c = Decode(EncodeSpecial(16, 16, false, true, inverted, 255, 0, 0, 0));
        EXPECT_LE(GetRValue(c.GetPixelColor(8, 8)), 6);
        EXPECT_GE(GetGValue(c.GetPixelColor(8, 8)), 249);
        EXPECT_GE(GetBValue(c.GetPixelColor(8, 8)), 249);
    }
    // YCCK is always stored inverted, with the Adobe marker.
    const TBitmap y = Decode(EncodeSpecial(16, 16, false, true, true, 255, 0, 0, 0, true));
    EXPECT_LE(GetRValue(y.GetPixelColor(8, 8)), 8);
    EXPECT_GE(GetGValue(y.GetPixelColor(8, 8)), 247);
}

TEST(Jpeg, DamagedDataRaisesInvalidGraphic) {
    const Bytes good = EncodeJpeg(vxtest::PatternBitmap(32, 32), 80);
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"garbage", Bytes(300, 0x41)},
        {"header only", Bytes(good.begin(), good.begin() + 200)},
        {"cut inside the first row of blocks", Bytes(good.begin(), good.begin() + 640)},
        {"no image after SOI", {0xFF, 0xD8, 0xFF, 0xD9}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(Decode(bytes), EInvalidGraphic);
    }
}

TEST(Jpeg, ObjectKeepsBitmapUntilWrittenAndLoadedBytesWhenUnchanged) {
    const TBitmap src = vxtest::PatternBitmap(20, 10);
    TJPEGImage j;
    j.Assign(&src);
    j.SetCompressionQuality(40);
    EXPECT_FALSE(j.HasCompressedData());
    TMemoryStream s;
    j.SaveToStream(s);
    EXPECT_EQ(s.Data(), EncodeJpeg(src, 40));

    TJPEGImage loaded;
    s.SetPosition(0);
    loaded.LoadFromStream(s);
    EXPECT_EQ(loaded.Width(), 20);
    TMemoryStream again;
    loaded.SaveToStream(again);
    EXPECT_EQ(again.Data(), s.Data());

    TBitmap asBitmap;
    asBitmap.Assign(&loaded);
    EXPECT_EQ(asBitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(asBitmap.Height(), 10);
}

// orientN.jpg carries EXIF orientation N; turnedN.jpg is the same picture
// turned by jpegtran as N asks. The reader must show the two alike.
TEST(JpegOrientation, EachValueShowsWhatJpegtranTurns) {
    const TBitmap upright = Decode(Fixture("orient1.jpg"));
    ASSERT_EQ(upright.Width(), 48);
    for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const TBitmap ours = Decode(Fixture("orient" + std::to_string(n) + ".jpg"));
        const TBitmap ref = Decode(Fixture("turned" + std::to_string(n) + ".jpg"));
        ASSERT_EQ(ours.Width(), ref.Width());
        ASSERT_EQ(ours.Height(), ref.Height());
        EXPECT_EQ(ours.Width(), n >= 5 ? 32 : 48);
        // The lossless turn works on DCT blocks; the decoder's rounding then
        // differs by a level or two (transposed blocks).
        EXPECT_LE(MaxChannelDiff(ours, ref), 2);
        EXPECT_EQ(ours.Metadata.Orientation, n);
    }
}

TEST(JpegOrientation, SwitchedOffKeepsTheStoredPixels) {
    const AutoOrientSwitch off(false);
    const TBitmap stored = Decode(Fixture("orient1.jpg"));
    for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const TBitmap b = Decode(Fixture("orient" + std::to_string(n) + ".jpg"));
        ASSERT_EQ(b.Width(), 48);
        EXPECT_EQ(MaxChannelDiff(b, stored), 0);
    }
    EXPECT_EQ(InfoOf(Fixture("orient6.jpg")).Width, 48);
}

// The metadata says whether the pixels were turned, so that a copy of the
// EXIF block says 1 only when they were.
TEST(JpegOrientation, MetadataTellsWhetherThePixelsWereTurned) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        const AutoOrientSwitch sw(on);
        const TBitmap six = Decode(Fixture("orient6.jpg"));
        EXPECT_EQ(six.Metadata.Orientation, 6);
        EXPECT_EQ(six.Metadata.OrientationApplied, on);
        EXPECT_FALSE(Decode(Fixture("orient1.jpg")).Metadata.OrientationApplied);
    }
}

TEST(JpegOrientation, TurnedObjectNeverWritesTheStoredBytes) {
    for (const char* name : {"orient1.jpg", "orient6.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes file = Fixture(name);
        TJPEGImage j;
        TMemoryStream in(file.data(), file.size());
        j.LoadFromStream(in);
        const bool kept = j.HasCompressedData();
        TMemoryStream out;
        j.SaveToStream(out);
        if (std::string(name) == "orient1.jpg") {
            EXPECT_TRUE(kept);
            EXPECT_EQ(out.Data(), file);
        } else {
            EXPECT_FALSE(kept);
            EXPECT_NE(out.Data(), file);
            // What it writes is a new encoding of the upright picture (with
            // no EXIF, so nothing turns it again).
            EXPECT_EQ(j.Bitmap()->Width(), 32);
            EXPECT_EQ(out.Data(), EncodeJpeg(*j.Bitmap(), j.CompressionQuality()));
            EXPECT_EQ(Decode(out.Data()).Width(), 32);
        }
    }
}

TEST(JpegMetadata, ExifXmpAndMultiSegmentIccAreKept) {
    const Bytes file = Fixture("metadata.jpg");
    Bytes icc(70000);
    for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = std::uint8_t((i * 7 + i / 251) & 0xFF);

    TJPEGImage j;
    TMemoryStream in(file.data(), file.size());
    j.LoadFromStream(in);
    const TPictureInfo info = InfoOf(file);
    for (const TPictureMetadata* m : std::initializer_list<const TPictureMetadata*>{&j.Metadata, &info.Metadata}) {
        EXPECT_EQ(m->Icc, icc);
        EXPECT_EQ(m->Orientation, 6);
        ASSERT_GE(m->Exif.size(), 8u);
        // The TIFF structure itself, without the segment's "Exif\0\0".
        EXPECT_TRUE(m->Exif[0] == 'I' || m->Exif[0] == 'M');
        const std::string xmp(m->Xmp.begin(), m->Xmp.end());
        EXPECT_NE(xmp.find("<x:xmpmeta"), std::string::npos);
        EXPECT_NE(xmp.find("Essai"), std::string::npos);
    }
    EXPECT_EQ(j.Width(), 32);
    // A copy of the object (as a picture's SetGraphic makes) keeps them.
    const std::unique_ptr<TGraphic> copy = j.Clone();
    EXPECT_EQ(copy->Metadata.Icc, icc);
    EXPECT_EQ(copy->Metadata.Orientation, 6);
    EXPECT_EQ(info.Width, 32);
    EXPECT_EQ(info.Height, 48);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_TRUE(Decode(EncodeJpeg(vxtest::PatternBitmap(8, 8), 80)).Metadata.Empty());
}

TEST(JpegInfo, HeaderGivesWhatTheLoadGives) {
    TBitmap gray(10, 6);
    const TPictureInfo g = InfoOf(EncodeJpeg(gray, 80, true));
    EXPECT_EQ(g.Width, 10);
    EXPECT_EQ(g.Height, 6);
    EXPECT_EQ(g.BitsPerPixel, 8);
    EXPECT_FALSE(g.HasAlpha);
    EXPECT_EQ(InfoOf(EncodeJpeg(vxtest::PatternBitmap(10, 6), 80)).BitsPerPixel, 24);

    // The header's refusals are the load's.
    for (const Bytes& bad : {Bytes{0x89, 'P', 'N', 'G', 0, 0, 0, 0}, Bytes{}}) {
        TJPEGImage j;
        TMemoryStream s(bad.data(), bad.size());
        TPictureInfo info;
        EXPECT_THROW(j.ReadInfo(s, info), EJPEG);
    }
    const Bytes many = Fixture("many-scans.jpg");
    TJPEGImage j;
    TMemoryStream s(many.data(), many.size());
    TPictureInfo info;
    EXPECT_THROW(j.ReadInfo(s, info), EJPEG);
}

TEST(JpegErrors, NumberedErrorsCarryTheLibraryText) {
    EXPECT_EQ(MessageOf({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}),
              "Erreur JPEG n°53 : Not a JPEG file: starts with 0x89 0x50");
    EXPECT_EQ(MessageOf({}), "Erreur JPEG n°" + std::to_string(JERR_INPUT_EMPTY) + " : Empty input file");
}

// A file cut after its last scan lacks only the end-of-image marker and
// decodes whole. One cut inside its entropy-coded data decodes as libjpeg
// decodes it by default: the part that decoded, the rest gray, marked as
// truncated. One cut before its first scan or inside the first row of blocks
// has nothing to show and is refused.
TEST(JpegEnd, MissingEndMarkerDecodesWholeAndCutDataKeepsWhatDecoded) {
    const std::string premature =
        "Erreur JPEG n°" + std::to_string(JWRN_JPEG_EOF) + " : Premature end of JPEG file";
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"baseline", EncodeJpeg(vxtest::PatternBitmap(64, 40), 80)},
        {"progressive", EncodeSpecial(40, 24, true, false, false, 0, 0, 0, 0)},
        {"grayscale", EncodeJpeg(vxtest::PatternBitmap(33, 17), 60, true)},
        {"with EXIF", Fixture("orient6.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBitmap whole = Decode(c.file);
        EXPECT_FALSE(whole.Metadata.Truncated);
        const Bytes noEnd(c.file.begin(), c.file.end() - 2);
        const TBitmap cut = Decode(noEnd);
        ASSERT_EQ(cut.Width(), whole.Width());
        EXPECT_EQ(MaxChannelDiff(cut, whole), 0);
        EXPECT_FALSE(cut.Metadata.Truncated);
    }

    // whole.jpg cut inside its second row of blocks (cut.jpg): the first
    // rows are those of the whole file (but the last two of the first row of
    // blocks, whose chroma is smoothed with the next row's), the last row is
    // gray.
    const TBitmap whole = Decode(Fixture("whole.jpg"));
    const TBitmap cut = Decode(Fixture("cut.jpg"));
    ASSERT_EQ(cut.Width(), 64);
    ASSERT_EQ(cut.Height(), 48);
    EXPECT_TRUE(cut.Metadata.Truncated);
    for (int y = 0; y < 14; ++y)
        ASSERT_EQ(0, std::memcmp(cut.ScanLine(y), whole.ScanLine(y), 64 * 3)) << "row " << y;
    for (int x = 0; x < 64; ++x) {
        const TColor c = cut.GetPixelColor(x, 47);
        EXPECT_NEAR(GetRValue(c), 128, 2) << x;
        EXPECT_NEAR(GetGValue(c), 128, 2) << x;
        EXPECT_NEAR(GetBValue(c), 128, 2) << x;
    }
    // The same through the JPEG object, which keeps the mark in its metadata.
    TJPEGImage object;
    TMemoryStream stream;
    const Bytes cutBytes = Fixture("cut.jpg");
    stream.WriteBuffer(cutBytes.data(), cutBytes.size());
    stream.SetPosition(0);
    object.LoadFromStream(stream);
    EXPECT_TRUE(object.Metadata.Truncated);

    // Cut before the first scan or inside the first row of blocks: refused,
    // whatever size the header declares.
    const Bytes file = Fixture("whole.jpg");
    for (std::size_t keep : {std::size_t(300), std::size_t(623), std::size_t(640), std::size_t(700)}) {
        SCOPED_TRACE(keep);
        EXPECT_THROW(Decode(Bytes(file.begin(), file.begin() + std::ptrdiff_t(keep))), EJPEG);
    }
    EXPECT_EQ(MessageOf(Bytes(file.begin(), file.begin() + 700)), premature);
}

// 500 scans over 2048 x 2048 pixels (the last scan of a progressive file
// repeated): refused from the marker walk, before a scan is decoded.
TEST(JpegWorkBound, ManyScansAreRefusedBeforeDecoding) {
    const Bytes file = Fixture("many-scans.jpg");
    EXPECT_EQ(MessageOf(file), FormatMessage(msg::JpegTooManyScans, "500", "2048 x 2048"));
    // The same picture with its first ten scans decodes.
    std::vector<std::size_t> sos;
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) sos.push_back(i);
    Bytes ten(file.begin(), file.begin() + std::ptrdiff_t(sos[10]));
    ten.insert(ten.end(), {0xFF, 0xD9});
    EXPECT_EQ(Decode(ten).Width(), 2048);
}

TEST(JpegScaled, SmallestScaleStillCoveringTheMinimum) {
    struct Case {
        const char* file;
        int minW, minH, w, h;
    };
    const Case cases[] = {
        {"orient1.jpg", 1, 1, 6, 4},      // 1/8
        {"orient1.jpg", 10, 10, 18, 12},  // 3/8: 2/8 would give 8 rows
        {"orient1.jpg", 24, 16, 24, 16},  // 4/8
        {"orient1.jpg", 48, 32, 48, 32},  // full size
        {"orient1.jpg", 500, 500, 48, 32},  // never enlarged
        {"orient6.jpg", 10, 10, 12, 18},  // minimums apply to the upright picture
        {"orient6.jpg", 13, 1, 16, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.minW) + "x" + std::to_string(c.minH));
        const Bytes f = Fixture(c.file);
        const TBitmap b = DecodeJpegScaled(f.data(), f.size(), c.minW, c.minH);
        EXPECT_EQ(b.Width(), c.w);
        EXPECT_EQ(b.Height(), c.h);
    }
    // Turned like the full decode: the scaled turned file matches the
    // scaled reference turned by jpegtran.
    const Bytes o = Fixture("orient8.jpg"), t = Fixture("turned8.jpg");
    const TBitmap a = DecodeJpegScaled(o.data(), o.size(), 12, 12), r = DecodeJpegScaled(t.data(), t.size(), 12, 12);
    ASSERT_EQ(a.Width(), r.Width());
    ASSERT_EQ(a.Height(), r.Height());
    EXPECT_LE(MaxChannelDiff(a, r), 2);
}
