// Icons: the directory check that chooses the image, the opacity of DIB
// images from their mask, PNG images, and the header-only information.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "convert/Engine.h"
#include "formats/PictureFixtures.h"
#include "formats/PngBuilder.h"
#include "formats/Registry.h"
#include "platform/Metafile.h"

using namespace vx;
using vxtest::Bytes;

namespace {


// The default offset 22 is the 6-byte file header plus one 16-byte entry, the earliest place image
// data can start in a one-image icon.
TIconDirEntry Entry(std::uint8_t w, std::uint8_t h, std::uint16_t bits, std::uint32_t offset = 22,
                    std::uint32_t size = 100) {
    TIconDirEntry e;
    e.Width = w;
    e.Height = h;
    e.BitCount = bits;
    e.ImageOffset = offset;
    e.BytesInRes = size;
    return e;
}

TIconDirectory Directory(std::vector<TIconDirEntry> entries, std::uint16_t type = 1) {
    TIconDirectory d;
    d.Type = type;
    d.Entries = std::move(entries);
    return d;
}

// An icon file of one image: the 40-byte DIB header (height doubled for the
// mask), the masks or colour table the caller gives, the colour rows, the
// mask rows (bottom row first, 1 = transparent).
Bytes IconFile(int w, int h, unsigned bpp, std::uint32_t compression, const Bytes& tableOrMasks,
               const Bytes& colourRows, const Bytes& maskRows) {
    Bytes dib;
    vxtest::AppendU32LE(dib, 40);
    vxtest::AppendU32LE(dib, std::uint32_t(w));
    vxtest::AppendU32LE(dib, std::uint32_t(2 * h));
    vxtest::AppendU16LE(dib, 1);
    vxtest::AppendU16LE(dib, bpp);
    vxtest::AppendU32LE(dib, compression);
    for (int i = 0; i < 5; ++i) vxtest::AppendU32LE(dib, 0);
    dib.insert(dib.end(), tableOrMasks.begin(), tableOrMasks.end());
    dib.insert(dib.end(), colourRows.begin(), colourRows.end());
    dib.insert(dib.end(), maskRows.begin(), maskRows.end());
    Bytes f;
    vxtest::AppendU16LE(f, 0);
    vxtest::AppendU16LE(f, 1);
    vxtest::AppendU16LE(f, 1);
    f.insert(f.end(), {std::uint8_t(w), std::uint8_t(h), 0, 0});
    vxtest::AppendU16LE(f, 1);
    vxtest::AppendU16LE(f, bpp);
    vxtest::AppendU32LE(f, std::uint32_t(dib.size()));
    vxtest::AppendU32LE(f, 22);
    f.insert(f.end(), dib.begin(), dib.end());
    return f;
}

TIcon LoadIcon(const Bytes& bytes) {
    TMemoryStream s(bytes);
    TIcon icon;
    icon.LoadFromStream(s);
    return icon;
}

// Turns the refusal into text that a test can compare; the closing value equals none of the
// expected messages, so an unexpected acceptance shows up as a mismatch. Exceptions of other types
// pass through and fail the test.
std::string RefusalOf(const TIconDirectory& d, std::uint64_t fileSize) {
    try {
        CheckIconDirectory(d, fileSize);
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    }
    return "(accepted)";
}

}  // namespace

// Size is compared before depth: 16 x 16 at 32 bits loses to 32 x 32 at 4 bits. The tied entries
// differ only in offset, which must not affect the choice.
TEST(IconDirectory, ChoosesTheLargestImageThenTheDeepest) {
    const struct {
        const char* name;
        TIconDirectory dir;
        std::size_t index;
    } cases[] = {
        {"one image", Directory({Entry(16, 16, 4)}), 0},
        {"larger wins", Directory({Entry(16, 16, 32), Entry(32, 32, 4)}), 1},
        {"0 means 256", Directory({Entry(255, 255, 32), Entry(0, 0, 8)}), 1},
        {"equal sizes: more bits", Directory({Entry(32, 32, 8), Entry(32, 32, 32), Entry(32, 32, 4)}), 1},
        {"full tie: the first", Directory({Entry(32, 32, 8, 22), Entry(32, 32, 8, 40)}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckIconDirectory(c.dir, 1000).Index, c.index);
    }
    // The image's bytes end with the file.
    const TIconChoice cut = CheckIconDirectory(Directory({Entry(16, 16, 4, 900, 500)}), 1000);
    // The entry claims 500 bytes from offset 900 of a 1000-byte file, so 1000 - 900 = 100 remain.
    // An overlong size is shortened, not refused.
    EXPECT_EQ(cut.Offset, 900u);
    EXPECT_EQ(cut.Size, 100u);
}

TEST(IconDirectory, RefusalsNameWhatTheyRefuse) {
    TIconDirectory reserved = Directory({Entry(16, 16, 4)});
    // The type stays 1, so the expected message reports a valid type: a nonzero reserved field is
    // refused with the same text as a wrong type.
    reserved.Reserved = 1;
    const struct {
        TIconDirectory dir;
        const char* message;
    } cases[] = {
        {Directory({Entry(16, 16, 4)}, 2), "Icône non valide : type 2 (1 pour une icône)"},
        {reserved, "Icône non valide : type 1 (1 pour une icône)"},
        {Directory({}), "Icône non valide : aucune image"},
        {Directory({Entry(16, 16, 4, 1000)}), "Icône non valide : image au-delà de la fin du fichier"},
    };
    // The last entry starts at 1000 in a 1000-byte file, where no byte is left, so an offset equal
    // to the file size is already refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(RefusalOf(c.dir, 1000), c.message);
    }
}

TEST(IconImage, MaskFollowsTheColourRowsAndTheirBitFields) {
    // A 2 x 2 icon, left column opaque red, right column transparent by the
    // mask (bottom row first, 4-byte rows). With bit fields the three masks
    // sit between the header and the colour rows, so the mask rows start 12
    // bytes later than in a plain icon.
    const Bytes mask = {0x40, 0, 0, 0, 0x40, 0, 0, 0};
    Bytes masks565;
    for (std::uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) vxtest::AppendU32LE(masks565, m);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"24 bits", IconFile(2, 2, 24, 0, {}, {0, 0, 255, 9, 9, 9, 0, 0, 0, 0, 255, 9, 9, 9, 0, 0}, mask)},
        {"5-6-5 bit fields", IconFile(2, 2, 16, 3, masks565, {0x00, 0xF8, 0x12, 0x34, 0x00, 0xF8, 0x12, 0x34}, mask)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TBitmap working = MakeWorkingBitmap(LoadIcon(c.file));
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(working.GetPixelColor(0, y), clRed) << y;
            EXPECT_EQ(working.GetPixelColor(1, y), clWhite) << y;
        }
    }
}

TEST(IconImage, HeaderInformationMatchesTheLoad) {
    InitializeFormats();
    const pngtest::Samples rgba = pngtest::MakeSamples(5, 3, 8, 6);
    const Bytes png = pngtest::SimplePng(rgba);
    Bytes pngIcon;
    vxtest::AppendU16LE(pngIcon, 0);
    vxtest::AppendU16LE(pngIcon, 1);
    vxtest::AppendU16LE(pngIcon, 1);
    pngIcon.insert(pngIcon.end(), {5, 3, 0, 0});
    vxtest::AppendU16LE(pngIcon, 1);
    vxtest::AppendU16LE(pngIcon, 32);
    vxtest::AppendU32LE(pngIcon, std::uint32_t(png.size()));
    vxtest::AppendU32LE(pngIcon, 22);
    pngIcon.insert(pngIcon.end(), png.begin(), png.end());
    std::vector<std::pair<std::string, Bytes>> files = {{"PNG image", pngIcon}};
    for (const char* name : {"pal.ico", "alpha.ico", "masked.ico"})
        files.emplace_back(name, vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/ico/" + name));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const TIcon icon = LoadIcon(bytes);
        TMemoryStream s(bytes);
        TPictureInfo info;
        ASSERT_TRUE(TIcon().ReadInfo(s, info));
        EXPECT_EQ(info.Width, icon.Width());
        EXPECT_EQ(info.Height, icon.Height());
        EXPECT_EQ(info.BitsPerPixel, 32);
    }
    // Errors of the header are the load's.
    Bytes bad = files[1].second;
    bad[2] = 2;
    TMemoryStream s(bad);
    TPictureInfo info;
    EXPECT_THROW(TIcon().ReadInfo(s, info), EInvalidGraphic);
}
