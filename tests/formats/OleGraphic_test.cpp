// Files without an extension: the signature chooses the reader, which reads
// the file itself (no copy of it is made), and the refusal of an unknown
// signature shows its first bytes.
#include <gtest/gtest.h>

#include <string>

#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "formats/GifBuilder.h"
#include "formats/ole/OleGraphic.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"
#include "platform/PictureFormats.h"

using namespace vx;
using vxtest::Bytes;

namespace {

// The cast lets callers pass constants and temporaries, as the table of header cases does,
// although the save is called on a non-const bitmap.
Bytes BmpFile(const TBitmap& b) {
    TMemoryStream s;
    const_cast<TBitmap&>(b).SaveToStream(s);
    return s.Data();
}

}  // namespace

TEST(OleGraphic, PictureThatFitsTheLimitOpensWhateverTheFileSize) {
    // 64 x 100 at 24 bits: 19200 bytes of pixels, the limit exactly; the file
    // with its headers is larger than the limit.
    InitializeFormats();
    TBitmap picture(64, 100, TPixelFormat::pf24bit);
    // One pixel off the corner and off the diagonal, so a picture that is flipped or has its axes
    // swapped fails the colour check at the end.
    picture.SetPixelColor(3, 7, clRed);
    const Bytes file = BmpFile(picture);
    ASSERT_EQ(picture.BitsSize(), 19200u);
    ASSERT_GT(file.size(), picture.BitsSize());
    // Set only after the file image is built. A reader that counted the whole file against the
    // limit would fail here, since the headers push it past 19200 bytes.
    const vxtest::PictureLimit limit(picture.BitsSize());
    vxtest::TempDir dir;
    vxtest::WriteFileBytes(dir.File("photo"), file);
    TPicture p;
    LoadPictureFromFile(p, dir.File("photo"));
    // The picture holds the wrapper, and the bitmap that was read sits inside it, hence the two
    // casts.
    const auto* ole = dynamic_cast<const TOleGraphic*>(p.Graphic());
    ASSERT_NE(ole, nullptr);
    const auto* inner = dynamic_cast<const TBitmap*>(ole->Inner());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->Width(), 64);
    EXPECT_EQ(inner->GetPixelColor(3, 7), clRed);
}

TEST(OleGraphic, HeaderInformationComesFromTheSniffedReader) {
    InitializeFormats();
    vxtest::TempDir dir;
    // Indexes run from 0 to 3, which fits the palette made by Gray(4). The probe is still expected
    // to report 8 bits for this GIF.
    const giftest::FrameRecipe frame = giftest::MakeFrame(7, 5, [](int x, int y) { return (x + y) % 4; });
    const struct {
        const char* name;
        Bytes file;
        int width, height, bits;
    } cases[] = {
        {"bitmap", BmpFile(TBitmap(9, 4, TPixelFormat::pf8bit)), 9, 4, 8},
        {"GIF", giftest::GifBuilder().Screen(7, 5, giftest::Gray(4)).Frame(frame).Trailer().Build(), 7, 5, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::WriteFileBytes(dir.File(c.name), c.file);
        // The class named by the probe is the wrapper, while size and depth come from the reader
        // found by signature.
        const TPictureProbe probe = ProbePicture(dir.File(c.name));
        EXPECT_TRUE(probe.HeaderOnly);
        EXPECT_EQ(probe.GraphicClass, &TOleGraphic::StaticClass());
        EXPECT_EQ(probe.Info.Width, c.width);
        EXPECT_EQ(probe.Info.Height, c.height);
        EXPECT_EQ(probe.Info.BitsPerPixel, c.bits);
    }
}

TEST(OleGraphic, UnknownSignatureShowsTheFirstBytes) {
    InitializeFormats();
    // At most eight bytes are shown: the first case has eleven and loses three. A one-byte file
    // shows that byte, and an empty file drops the parenthesis altogether.
    const struct {
        Bytes bytes;
        const char* message;
    } cases[] = {
        {{'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0, 0xFF}, "Format d'image non reconnu (premiers octets : 4D 5A 90 00 03 00 00 00)"},
        {{'P'}, "Format d'image non reconnu (premiers octets : 50)"},
        {{}, "Format d'image non reconnu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const vxtest::LoadOutcome r = vxtest::LoadBytes(TOleGraphic::StaticClass(), c.bytes);
        EXPECT_FALSE(r.loaded);
        EXPECT_EQ(r.message, c.message);
    }
}

// Files without an extension (and standard input) are recognised by their
// first bytes, the formats read through outside libraries included.
TEST(OleGraphic, SignaturesNameTheirReader) {
    // The length given to std::string keeps zero bytes inside a literal. The literals are split
    // before ftyp because f is a hexadecimal digit and would be taken into the escape \x18. After
    // ftyp the brand decides: heic and mif1 give heic, avif gives avif, and mp42 is not a picture.
    // JPEG XL appears twice, as a bare codestream and in its container.
    const struct {
        std::string bytes;
        const char* extension;
    } cases[] = {
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
        {std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), "heic"},
        {std::string("\0\0\0\x1c" "ftypmif1\0\0\0\0", 16), "heic"},
        {std::string("\0\0\0\x1c" "ftypavif\0\0\0\0", 16), "avif"},
        {std::string("\xFF\x0A\xFA\x7F", 4), "jxl"},
        {std::string("\0\0\0\x0CJXL \r\n\x87\n", 12), "jxl"},
        {std::string("II+\0\x08\0\0\0", 8), "tif"},
        {"P7\nWIDTH 1\n", "ppm"},
        {std::string("\0\0\0\x18" "ftypmp42\0\0\0\0", 16), ""},
        {"RIFF\x10\0\0\0WAVE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        // An unrecognised signature gives an empty string, not a null pointer.
        EXPECT_STREQ(SniffPictureExtension(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()),
                     c.extension);
    }
}
