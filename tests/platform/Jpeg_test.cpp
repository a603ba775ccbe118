#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "common/TestUtil.h"
#include "platform/Jpeg.h"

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
        {"cut before the end", Bytes(good.begin(), good.end() - 40)},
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
