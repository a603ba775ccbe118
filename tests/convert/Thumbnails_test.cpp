// Thumbnails of JPEG files: decoded at a reduced scale, upright, to the
// tile size the full picture gives, and close to the tile a full decode
// would give.
#include "convert/Thumbnails.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "formats/Registry.h"
#include "platform/Canvas.h"
#include "platform/Jpeg.h"

namespace {

using namespace vx;
using vxtest::TempDir;

// A smooth picture with four quadrants of distinct colours, so a turn or a
// mirror shows.
TBitmap Quadrants(int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int q = (x >= w / 2) + 2 * (y >= h / 2);
            const int base[4][3] = {{200, 30, 30}, {30, 180, 40}, {40, 50, 190}, {210, 200, 40}};
            const int shade = 40 * (x % (w / 2)) / w + 40 * (y % (h / 2)) / h;
            b.SetPixelColor(x, y, RGBColor(std::uint8_t(base[q][0] + shade), std::uint8_t(base[q][1] + shade),
                                           std::uint8_t(base[q][2] + shade)));
        }
    return b;
}

// An EXIF APP1 segment holding only the orientation tag.
TJpegSegment ExifOrientation(int orientation) {
    TJpegSegment s;
    s.Marker = 0xE1;
    s.Data = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,   // TIFF header, IFD at 8
              1, 0,                                                  // one entry
              0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation), 0, 0, 0,
              0, 0, 0, 0};                                           // no next IFD
    return s;
}

// The tile picture a full decode gives: the Part's stretch of the whole picture.
TBitmap FullDecodeTile(const std::string& path, TColor back) {
    TJPEGImage full;
    full.LoadFromFile(path);
    const TSize s = ThumbnailBitmapSize(full.Width(), full.Height(), kThumbnailSize);
    TBitmap b(s.cx, s.cy, TPixelFormat::pf24bit);
    b.Canvas().Brush.Color = back;
    b.Canvas().FillRect(TRect(0, 0, s.cx, s.cy));
    b.Canvas().StretchDraw(TRect(0, 0, s.cx, s.cy), full);
    return b;
}

TEST(Thumbnails, JpegTilesComeFromAReducedDecodeOfTheUprightPicture) {
    InitializeFormats();
    TempDir dir;
    const TColor back = RGBColor(77, 77, 57);
    TJpegEncodeSettings turned;
    turned.Segments.push_back(ExifOrientation(6));  // stored landscape, shown portrait
    vxtest::WriteFileBytes(dir.File("paysage.jpg"), EncodeJpeg(Quadrants(1200, 800), 92, TJpegEncodeSettings{}));
    vxtest::WriteFileBytes(dir.File("portrait.JPEG"), EncodeJpeg(Quadrants(960, 640), 92, turned));
    vxtest::WriteFileBytes(dir.File("petite.jpg"), EncodeJpeg(Quadrants(90, 40), 92, TJpegEncodeSettings{}));
    const struct {
        const char* name;
        int w, h;  // the tile's picture
    } cases[] = {{"paysage.jpg", 65, 42}, {"portrait.JPEG", 42, 65}, {"petite.jpg", 65, 27}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TThumbnailPicture t = LoadThumbnailPicture(dir.File(c.name), kThumbnailSize, back);
        ASSERT_EQ(t.State, TThumbnailPicture::TState::Picture);
        ASSERT_EQ(t.Bitmap.Width(), c.w);
        ASSERT_EQ(t.Bitmap.Height(), c.h);
        const TBitmap ref = FullDecodeTile(dir.File(c.name), back);
        ASSERT_EQ(ref.Width(), c.w);
        ASSERT_EQ(ref.Height(), c.h);
        // Pixels of the reduced decode are block averages where the full
        // one picks single pixels: close on this smooth picture, far apart
        // for a turned or mirrored one.
        long total = 0;
        int far = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const TColor a = t.Bitmap.GetPixelColor(x, y), b = ref.GetPixelColor(x, y);
                const int d = std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
                              std::abs(GetBValue(a) - GetBValue(b));
                total += d;
                far += d > 48;
            }
        // (Measured: 2.0, 1.7 and 10.9 on average, 2.4 %, 2.4 % and 4.2 % far
        // apart, the quadrants' edges; a mirror would put half the pixels far.)
        EXPECT_LE(total, 12L * c.w * c.h);
        EXPECT_LE(far, c.w * c.h / 16);
    }

    // A JPEG cut before its picture data is unreadable; a file named .jpg
    // that holds something else too.
    std::vector<std::uint8_t> cut = vxtest::ReadFileBytes(dir.File("paysage.jpg"));
    cut.resize(100);
    vxtest::WriteFileBytes(dir.File("coupee.jpg"), cut);
    vxtest::WriteFileBytes(dir.File("texte.jpg"), {'n', 'o', 'n'});
    for (const char* name : {"coupee.jpg", "texte.jpg", "absente.jpg"})
        EXPECT_EQ(LoadThumbnailPicture(dir.File(name), kThumbnailSize, back).State,
                  TThumbnailPicture::TState::Unreadable)
            << name;
}

}  // namespace
