#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "formats/PictureFixtures.h"
#include "formats/family/ReaderFamilyPcd.h"
#include "formats/Registry.h"

using namespace vx;
using vxtest::Bytes;
using vxtest::ErrorOf;
using vxtest::RGB;

namespace {


struct Resolution {
    int Width, Height;
    std::size_t Offset;
};
// The index is the value given to TPCDGraphic::Resolution. An image takes 3 * Width bytes for two
// rows: the first runs from 8192 to 45056, the second from 47104 to 194560 and the third from
// 196608 to 786432. The orientation byte at 194635 lies in the gap before the third, so no image
// overwrites it.
const Resolution kResolutions[3] = {{192, 128, 8192}, {384, 256, 47104}, {768, 512, 196608}};

// A Photo CD image pack with one resolution filled in: the signature at 2048,
// the orientation byte at 194635 (its unused high bits set), and the row
// pairs of the chosen image: two luma rows, then the two chroma rows of half
// width. Luma defaults to 128 and chroma to its neutral 156 and 137, which
// give gray 174.
struct PcdFile {
    int Res = 2;
    unsigned Orientation = 0;
    // Asked with landscape coordinates, whatever the orientation; the file stores its rows
    // unturned and the reader does the turning.
    std::function<std::uint8_t(int x, int y)> Luma = [](int, int) { return std::uint8_t(128); };
    std::function<std::uint8_t(int k, int pair)> A = [](int, int) { return std::uint8_t(156); };
    std::function<std::uint8_t(int k, int pair)> B = [](int, int) { return std::uint8_t(137); };
    std::size_t Cut = 0;  // bytes dropped from the end

    Bytes Build() const {
        const Resolution& r = kResolutions[Res];
        const std::size_t w = std::size_t(r.Width);
        // The smallest image ends at 45056, long before the orientation byte, so the file is
        // padded to at least 194636 bytes. The largest one sets its own size of 786432.
        Bytes b(std::max<std::size_t>(r.Offset + 3 * w * std::size_t(r.Height / 2), 194636), 0);
        std::memcpy(b.data() + 2048, "PCD_IPI", 7);
        b[194635] = std::uint8_t(0xFC | Orientation);
        for (int pair = 0; pair < r.Height / 2; ++pair) {
            // Each pair starts 3 * w bytes after the one before: for width 192, pair 1 is at 8192
            // + 576 = 8768.
            std::uint8_t* p = b.data() + r.Offset + std::size_t(pair) * 3 * w;
            for (int x = 0; x < r.Width; ++x) {
                p[x] = Luma(x, 2 * pair);
                p[w + std::size_t(x)] = Luma(x, 2 * pair + 1);
            }
            for (int k = 0; k < r.Width / 2; ++k) {
                // One sample of each chroma serves a block of 2 x 2 pixels. The A row takes the
                // first half of the third w bytes and the B row the second half.
                p[2 * w + std::size_t(k)] = A(k, pair);
                p[2 * w + w / 2 + std::size_t(k)] = B(k, pair);
            }
        }
        // The cut is taken from the end of the file, not of the image. With Res 0 or 1 that end is
        // the orientation byte, so cutting a single byte removes it. Cut must not exceed the size,
        // as the subtraction is unsigned.
        b.resize(b.size() - Cut);
        return b;
    }
};

TPCDGraphic LoadPcd(const Bytes& bytes, std::uint8_t resolution = 2) {
    TPCDGraphic g;
    // Has to be set before the load, which uses it to choose the image. Errors from the load pass
    // on to the caller, where ErrorOf picks them up.
    g.Resolution = resolution;
    TMemoryStream s(bytes.data(), bytes.size());
    g.LoadFromStream(s);
    return g;
}

TEST(TPCDGraphic, RegisteredForPcd) {
    InitializeFormats();
    EXPECT_EQ(FindReaderByExtension("pcd"), &TPCDGraphic::StaticClass());
    EXPECT_EQ(FindReaderByExtension("PCD"), &TPCDGraphic::StaticClass());
    EXPECT_TRUE(TPCDGraphic::StaticClass().InheritsFrom(&TBitmap::StaticClass()));
    for (const TFileFormat& f : FileFormats()) {
        if (f.GraphicClass == &TPCDGraphic::StaticClass()) {
            EXPECT_EQ(f.Description, "Kodak Photo-CD images");
        }
    }
    // A new object asks for the 768 x 512 image; PcdFile and LoadPcd use the same default, so the
    // tests that name no resolution agree with it.
    EXPECT_EQ(TPCDGraphic().Resolution, 2);
}

TEST(TPCDGraphic, NeutralChromaGivesGray174) {
    // 1.3584 * 128 = 173.8752 on every channel.
    const TPCDGraphic g = LoadPcd(PcdFile().Build());
    ASSERT_EQ(g.Width(), 768);
    ASSERT_EQ(g.Height(), 512);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
    // The corners are where the interpolation runs out of neighbours; (400, 301) stands for the
    // inside, on a lower row of its pair.
    for (auto [x, y] : {std::pair{0, 0}, {767, 0}, {0, 511}, {767, 511}, {400, 301}}) EXPECT_EQ(g.GetPixelColor(x, y), RGB(174, 174, 174));
}

TEST(TPCDGraphic, ChromaIsInterpolatedBetweenSamplesAndRowPairs) {
    // Pair 0 holds A = 160, 170 and B = 137, 141 at its first two samples,
    // pair 1 holds A = 150, 154 and B = 133, 129; the last pair has A = 200
    // at its last sample. Luma is 128 (173.8752) everywhere.
    PcdFile f;
    // At 192 x 128 there are 64 row pairs of 96 samples, so pair 63 and sample 95 below are the
    // last ones.
    f.Res = 0;
    f.A = [](int k, int pair) -> std::uint8_t {
        if (pair == 0 && k < 2) return k ? 170 : 160;
        if (pair == 1 && k < 2) return k ? 154 : 150;
        if (pair == 63 && k == 95) return 200;
        return 156;
    };
    f.B = [](int k, int pair) -> std::uint8_t {
        if (pair == 0 && k < 2) return k ? 141 : 137;
        if (pair == 1 && k < 2) return k ? 129 : 133;
        return 137;
    };
    const TPCDGraphic g = LoadPcd(f.Build(), 0);
    ASSERT_EQ(g.Width(), 192);
    ASSERT_EQ(g.Height(), 128);
    struct Probe {
        int X, Y;
        TColor Colour;
        const char* Why;
    };
    // A moves blue and green, B moves red and green. Sums are shifted, which drops fractions: (160
    // + 170 + 150 + 154) is 634 and gives 158, so blue is 178.3, where 159 would give 180.5. With
    // a = 200 blue reaches 173.8752 + 2.2179 * 44 = 271.5 and is clamped to 255, while green falls
    // to 154.9.
    const Probe probes[] = {
        // a 160, b 137: blue 173.8752 + 2.2179 * 4 = 182.75, green 173.8752 - 0.4302726 * 4 = 172.15.
        {0, 0, RGB(174, 172, 183), "a sample as it is"},
        // a (160 + 170) shr 1 = 165, b (137 + 141) shr 1 = 139.
        {1, 0, RGB(178, 168, 194), "between two samples"},
        // a (160 + 150) shr 1 = 155, b (137 + 133) shr 1 = 135.
        {0, 1, RGB(170, 176, 172), "between two row pairs"},
        // a (160 + 170 + 150 + 154) shr 2 = 158, b (137 + 141 + 133 + 129) shr 2 = 135.
        {1, 1, RGB(170, 175, 178), "between four samples"},
        // The last pair uses its own chroma for the lower row, and the last
        // odd column repeats the last sample: a = 200 on both rows.
        {191, 126, RGB(174, 155, 255), "right-most column, upper row"},
        {191, 127, RGB(174, 155, 255), "right-most column, bottom row"},
        {190, 127, RGB(174, 155, 255), "last sample, bottom row"},
        // a (156 + 200) shr 1 = 178 on both rows.
        {189, 126, RGB(174, 164, 223), "next to the last sample, upper row"},
        {189, 127, RGB(174, 164, 223), "next to the last sample, bottom row"},
        {100, 60, RGB(174, 174, 174), "neutral"},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.Why);
        EXPECT_EQ(g.GetPixelColor(p.X, p.Y), p.Colour);
    }
}

TEST(TPCDGraphic, OrientationTurnsThePicture) {
    // Luma 0 (black) at the landscape top-left pixel, 255 (white) at the
    // top-right one, 128 (gray 174) elsewhere.
    const TColor black = RGB(0, 0, 0), white = RGB(255, 255, 255);
    struct Case {
        unsigned Orientation;
        int Width, Height;
        int BlackX, BlackY, WhiteX, WhiteY;
        const char* Name;
    };
    // Two marks on the top edge tell a turn from a mirror image, which one mark could not. For
    // orientation 1 the pixel (x, y) goes to (y, 191 - x), so (0, 0) lands on (0, 191); for 3 it
    // goes to (127 - y, x), so (191, 0) lands on (127, 191).
    const Case cases[] = {
        {0, 192, 128, 0, 0, 191, 0, "landscape"},
        {1, 128, 192, 0, 191, 0, 0, "a quarter turn counter-clockwise: the top edge along the left side"},
        {2, 192, 128, 191, 127, 0, 127, "a half turn"},
        {3, 128, 192, 127, 0, 127, 191, "a quarter turn clockwise: the top edge along the right side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PcdFile f;
        f.Res = 0;
        f.Orientation = c.Orientation;
        // Chroma stays neutral, so the marks are plain black and white: 1.3584 * 255 is 346 and is
        // clamped to 255 on all channels.
        f.Luma = [](int x, int y) -> std::uint8_t { return y == 0 && x == 0 ? 0 : y == 0 && x == 191 ? 255 : 128; };
        const TPCDGraphic g = LoadPcd(f.Build(), 0);
        ASSERT_EQ(g.Width(), c.Width);
        ASSERT_EQ(g.Height(), c.Height);
        EXPECT_EQ(g.GetPixelColor(c.BlackX, c.BlackY), black);
        EXPECT_EQ(g.GetPixelColor(c.WhiteX, c.WhiteY), white);
        // Counts the pixels that are not the background gray. Exactly two means that the turn
        // neither lost nor doubled a mark and left no pixel unwritten in another colour.
        int marked = 0;
        for (int y = 0; y < g.Height(); ++y)
            for (int x = 0; x < g.Width(); ++x) marked += g.GetPixelColor(x, y) != RGB(174, 174, 174);
        EXPECT_EQ(marked, 2);
    }
    // The turn is repeated on the 768 x 512 image, as the cases above use the smallest one.
    PcdFile base;
    base.Orientation = 1;
    const TPCDGraphic portrait = LoadPcd(base.Build());
    EXPECT_EQ(portrait.Width(), 512);
    EXPECT_EQ(portrait.Height(), 768);
}

TEST(TPCDGraphic, ResolutionsAndErrors) {
    for (std::uint8_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(int(r));
        PcdFile f;
        f.Res = r;
        const TPCDGraphic g = LoadPcd(f.Build(), r);
        EXPECT_EQ(g.Width(), kResolutions[r].Width);
        EXPECT_EQ(g.Height(), kResolutions[r].Height);
    }
    Bytes noSignature = PcdFile().Build();
    // Changes the last of the seven signature bytes, so a comparison that stops early would let
    // the file through.
    noSignature[2048 + 6] = 'X';
    PcdFile cut;
    // Drops the last chroma byte of the Base image, leaving 786431 of 786432 bytes.
    cut.Cut = 1;
    struct Case {
        const char* Name;
        Bytes File;
        std::uint8_t Res;
        std::string Error;
    };
    // The order of the checks shows in the texts. 4096 zero bytes lack the orientation byte too,
    // yet the answer is the wrong format, so the signature is judged first; 2050 bytes end inside
    // the signature, which needs 2055, and give a stream error.
    const Case cases[] = {
        {"no signature", noSignature, 2, "PCD: wrong image format."},
        {"resolution 3", PcdFile().Build(), 3, "PCD: image size currently not supported"},
        {"resolution 255", PcdFile().Build(), 255, "PCD: image size currently not supported"},
        {"the last row pair cut short", cut.Build(), 2, "stream error"},
        {"too short for the Base image", [] {
             PcdFile f;
             f.Res = 1;  // a file that holds the Base/4 image only
             return f.Build();
         }(), 2, "stream error"},
        {"zeros where the signature belongs", Bytes(4096, 0), 2, "PCD: wrong image format."},
        {"too short for the signature", Bytes(2050, 0), 2, "stream error"},
        {"empty", {}, 2, "stream error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorOf([&] { LoadPcd(c.File, c.Res); }), c.Error);
    }
    // Signed, but cut before the orientation byte.
    Bytes shortSigned(4096, 0);
    std::memcpy(shortSigned.data() + 2048, "PCD_IPI", 7);
    EXPECT_EQ(ErrorOf([&] { LoadPcd(shortSigned); }), "stream error");
}

TEST(TPCDGraphic, LoadsFromTheStreamPosition) {
    PcdFile f;
    f.Res = 0;
    // Pixel (5, 3) is in an odd column on the second luma row of pair 1, so an offset wrong by a
    // byte or a row would miss it.
    f.Luma = [](int x, int y) -> std::uint8_t { return x == 5 && y == 3 ? 0 : 128; };
    Bytes file = f.Build();
    // With 1000 bytes in front, the pack's offsets have to count from where the load begins: its
    // signature is now at stream position 3048, and position 2048 holds a zero.
    file.insert(file.begin(), 1000, 0x11);
    TMemoryStream s(file.data(), file.size());
    s.SetPosition(1000);
    TPCDGraphic g;
    g.Resolution = 0;
    g.LoadFromStream(s);
    EXPECT_EQ(g.GetPixelColor(5, 3), RGB(0, 0, 0));
    EXPECT_EQ(g.GetPixelColor(4, 3), RGB(174, 174, 174));
}

TEST(TPCDGraphic, CheckJudgesHeadersWithoutAFile) {
    // Copies seven bytes without a terminator, so the signature passed in must have at least seven
    // characters.
    auto header = [](const char* signature, std::uint8_t orientation, std::uint64_t fileBytes) {
        TPcdHeader h;
        std::memcpy(h.Signature, signature, 7);
        h.Orientation = orientation;
        h.FileBytes = fileBytes;
        return h;
    };
    const std::uint64_t base = 196608 + 256 * 3 * 768;  // the Base image's end
    struct Case {
        const char* Name;
        TPcdHeader Header;
        unsigned Resolution;
        std::string Error;
        int Width = 0, Height = 0;
    };
    // Orientation 0xFC has its low two bits clear and counts as landscape, so the high bits must
    // be masked off. The Base/16 image ends at 45056, but its file is 194636 bytes long because it
    // must still hold the orientation byte.
    const Case cases[] = {
        {"Base, landscape", header("PCD_IPI", 0xFC, base), 2, "no error", 768, 512},
        {"Base, a quarter turn", header("PCD_IPI", 0x01, base), 2, "no error", 512, 768},
        {"Base, a half turn stays landscape", header("PCD_IPI", 0x02, base), 2, "no error", 768, 512},
        {"Base/16 in a file that ends after it", header("PCD_IPI", 0x03, 194636), 0, "no error", 128, 192},
        {"Base one byte short", header("PCD_IPI", 0, base - 1), 2, "stream error"},
        {"no signature", header("PCD_IPX", 0, base), 2, "PCD: wrong image format."},
        {"resolution 3", header("PCD_IPI", 0, base), 3, "PCD: image size currently not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPcdLayout lay;
        ASSERT_EQ(ErrorOf([&] { lay = CheckPcdHeader(c.Header, c.Resolution); }), c.Error);
        // After an error lay was never filled in, and the case has no size to compare.
        if (c.Error != "no error") continue;
        EXPECT_EQ(lay.BitmapWidth, c.Width);
        EXPECT_EQ(lay.BitmapHeight, c.Height);
    }
}

TEST(TPCDGraphic, ReadInfoGivesWhatTheLoadGives) {
    // Orientation 1 is included because ReadInfo must report the turned size, 512 x 768, and not
    // the stored one.
    for (unsigned o : {0u, 1u}) {
        SCOPED_TRACE(o);
        PcdFile f;
        f.Orientation = o;
        const Bytes file = f.Build();
        const TPCDGraphic g = LoadPcd(file);
        TMemoryStream s(file.data(), file.size());
        TPictureInfo info;
        ASSERT_TRUE(TPCDGraphic().ReadInfo(s, info));
        EXPECT_EQ(info.Width, g.Width());
        EXPECT_EQ(info.Height, g.Height());
        EXPECT_EQ(info.BitsPerPixel, 24);
    }
}

}  // namespace
