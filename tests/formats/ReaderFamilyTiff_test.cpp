#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>

#include "common/Hostile.h"
#include "convert/Engine.h"
#include "formats/PictureFixtures.h"
#include "formats/ReaderFamilyTestUtil.h"
#include "formats/family/ReaderFamilyTiff.h"
#include "formats/Registry.h"
#include "platform/Orientation.h"
#include "platform/SafeMath.h"

using namespace vx;
using vxtest::Bytes;
using vxtest::Colours;
using vxtest::ErrorOf;
using vxtest::Gray;
using vxtest::RGB;

namespace {

// These are the type codes of the TIFF format and go into directory entries unchanged, so the
// values must not be renumbered.
enum : std::uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5 };

// Builds a TIFF file: header, strip data, out-of-line values, then the one
// directory (entries sorted by tag). StripOffsets and StripByteCounts are
// filled from the strips unless a test sets them itself.
class TiffBuilder {
public:
    // The flag selects the byte order mark, II or MM, and the order of every 16-bit and 32-bit
    // number that Build writes. Strip data is copied as it is, so a test with 16-bit samples must
    // supply them in the matching order.
    explicit TiffBuilder(bool bigEndian = false) : be_(bigEndian) {}

    // A second call with the same tag replaces the first, which is how tests override what Basic
    // has set. Values are cut to the size of their type when written, so a SHORT above 65535 would
    // lose its high half.
    TiffBuilder& Tag(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
        // Initialisers in braces run from left to right, so the count is taken before the vector
        // is moved away. Placing the move first would store a count of 0.
        entries_[tag] = {type, std::uint32_t(values.size()), std::move(values), false, 0};
        return *this;
    }
    // An entry with a given count and value-or-offset field, as a hostile file has it.
    TiffBuilder& RawTag(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t field) {
        // With Raw set, Build copies Count and Field into the entry and stores no values, so the
        // field may point anywhere, even beyond the file.
        entries_[tag] = {type, count, {}, true, field};
        return *this;
    }
    // Removing a tag that is absent does nothing. Tags 273 and 279 cannot be kept out this way
    // once a strip has been added, because Build supplies them when they are missing.
    TiffBuilder& Remove(std::uint16_t tag) {
        entries_.erase(tag);
        return *this;
    }
    // Strips go into the file in the order of the calls, already encoded; the builder neither
    // compresses nor checks them.
    TiffBuilder& Strip(Bytes data) {
        strips_.push_back(std::move(data));
        return *this;
    }
    TiffBuilder& Version(unsigned v) {
        version_ = v;
        return *this;
    }

    // Puts the parts together front to back, so every offset is known by the time the directory is
    // written. The first strip always starts at byte 8, right after the header, and the next one
    // follows without a gap. Tests that write StripOffsets by hand rely on both.
    Bytes Build() const {
        Bytes out;
        out.push_back(be_ ? 'M' : 'I');
        out.push_back(be_ ? 'M' : 'I');
        Put16(out, version_);
        Put32(out, 0);  // directory offset, patched below
        // The strip tags are added to a copy, which leaves the builder unchanged and allows Build
        // to be const.
        auto entries = entries_;
        std::vector<std::uint32_t> offsets, counts;
        for (const Bytes& s : strips_) {
            offsets.push_back(std::uint32_t(out.size()));
            counts.push_back(std::uint32_t(s.size()));
            out.insert(out.end(), s.begin(), s.end());
        }
        // This must come before the pass over out-of-line values: the offsets of two strips take
        // eight bytes and need a place in the file themselves.
        if (!strips_.empty()) {
            if (!entries.count(273)) entries[273] = {LONG, std::uint32_t(offsets.size()), offsets, false, 0};
            if (!entries.count(279)) entries[279] = {LONG, std::uint32_t(counts.size()), counts, false, 0};
        }
        // Maps a tag to the four-byte field of its entry, for raw entries and for values stored
        // outside the directory. Entries that hold their values themselves have no element here.
        std::map<std::uint16_t, std::uint32_t> fieldOf;
        for (const auto& [tag, e] : entries) {
            if (e.Raw) {
                fieldOf[tag] = e.Field;
                continue;
            }
            // Types other than SHORT and LONG are written as single bytes, which suits BYTE, ASCII
            // and the undefined type 7. The same expression appears in the directory loop below,
            // and the two must agree, or an entry would refer to values that were never stored.
            const unsigned size = e.Type == SHORT ? 2 : e.Type == LONG ? 4 : 1;
            // TIFF keeps values of up to four bytes inside the entry. Two SHORT values fit, while
            // the three BitsPerSample values of an RGB picture take six bytes and move out.
            if (e.Values.size() * size <= 4) continue;
            // TIFF wants values and directories at even offsets, so an odd strip length is made up
            // with one zero byte.
            if (out.size() % 2) out.push_back(0);
            fieldOf[tag] = std::uint32_t(out.size());
            for (std::uint32_t v : e.Values) PutValue(out, v, size);
        }
        if (out.size() % 2) out.push_back(0);
        const std::uint32_t ifd = std::uint32_t(out.size());
        Put16(out, unsigned(entries.size()));
        // The map iterates in ascending order of its keys, which gives the sorted directory that
        // TIFF requires whatever the order of the Tag calls.
        for (const auto& [tag, e] : entries) {
            Put16(out, tag);
            Put16(out, e.Type);
            Put32(out, e.Count);
            const unsigned size = e.Type == SHORT ? 2 : e.Type == LONG ? 4 : 1;
            if (e.Raw || e.Values.size() * size > 4) {
                Put32(out, fieldOf[tag]);
            } else {
                Bytes field;
                for (std::uint32_t v : e.Values) PutValue(field, v, size);
                // Short values sit at the start of the field and the rest is zero. A big-endian
                // SHORT of 3 becomes 00 03 00 00, which differs from the LONG 3, 00 00 00 03.
                field.resize(4, 0);
                out.insert(out.end(), field.begin(), field.end());
            }
        }
        Put32(out, 0);  // no next directory
        Bytes patch;
        Put32(patch, ifd);
        // Bytes 4 to 7 hold the offset of the directory, which is only known now that the strips
        // and values are in place.
        std::copy(patch.begin(), patch.end(), out.begin() + 4);
        return out;
    }

private:
    struct Entry {
        std::uint16_t Type;
        std::uint32_t Count;
        std::vector<std::uint32_t> Values;
        // Decides which members count: Values when false, Field when true.
        bool Raw;
        std::uint32_t Field;
    };
    // Only the low 16 bits of the number are written; Put32 relies on this when it passes its two
    // halves.
    void Put16(Bytes& b, unsigned v) const {
        if (be_) {
            b.push_back(std::uint8_t(v >> 8));
            b.push_back(std::uint8_t(v));
        } else {
            b.push_back(std::uint8_t(v));
            b.push_back(std::uint8_t(v >> 8));
        }
    }
    void Put32(Bytes& b, std::uint32_t v) const {
        if (be_) {
            Put16(b, v >> 16);
            Put16(b, v & 0xFFFF);
        } else {
            Put16(b, v & 0xFFFF);
            Put16(b, v >> 16);
        }
    }
    void PutValue(Bytes& b, std::uint32_t v, unsigned size) const {
        if (size == 1) b.push_back(std::uint8_t(v));
        else if (size == 2) Put16(b, v);
        else Put32(b, v);
    }

    bool be_;
    unsigned version_ = 42;
    // Keyed by tag, so a tag occurs once at most and the entries are always sorted.
    std::map<std::uint16_t, Entry> entries_;
    std::vector<Bytes> strips_;
};

// The usual tags of a strip image with one value of BitsPerSample per sample.
TiffBuilder Basic(unsigned width, unsigned height, unsigned bits, unsigned samples, unsigned photometric,
                  unsigned compression = 1, bool bigEndian = false) {
    // RowsPerStrip is not set, so a single Strip call supplies the whole picture. Width and height
    // are SHORT here; tests that need more than 65535 replace tag 256 or 257 with a LONG.
    TiffBuilder t(bigEndian);
    t.Tag(256, SHORT, {width}).Tag(257, SHORT, {height}).Tag(259, SHORT, {compression}).Tag(262, SHORT, {photometric});
    t.Tag(258, SHORT, std::vector<std::uint32_t>(samples, bits)).Tag(277, SHORT, {samples});
    return t;
}

// PackBits as literal runs of up to 128 bytes, and repeats for runs of three or more.
Bytes PackBits(const Bytes& in) {
    Bytes out;
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t run = 1;
        while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 3) {
            // A repeat is stored as 1 minus its length in two's complement: 3 gives 0xFE and 128
            // gives 0x81. The cap of 128 above keeps 0x80 from arising, which PackBits defines as
            // no operation. For example, 5 5 5 9 becomes FE 05 00 09.
            out.push_back(std::uint8_t(1 - int(run)));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        std::size_t lit = 0;
        while (i + lit < in.size() && lit < 128) {
            // A literal run ends just before three equal bytes, which the next pass stores as a
            // repeat. Two equal bytes stay literal, as a repeat would save nothing.
            if (i + lit + 2 < in.size() && in[i + lit] == in[i + lit + 1] && in[i + lit] == in[i + lit + 2]) break;
            ++lit;
        }
        // There is at least one literal byte here: a run of three or more at i was handled above,
        // so the break cannot happen on the first byte. Therefore the head does not drop below 0
        // and the outer loop always advances.
        out.push_back(std::uint8_t(lit - 1));
        out.insert(out.end(), in.begin() + std::ptrdiff_t(i), in.begin() + std::ptrdiff_t(i + lit));
        i += lit;
    }
    return out;
}

// TIFF packs LZW codes from the high bit down and widens them one code earlier than GIF does,
// which is what EarlyChange asks for. With 8-bit symbols the clear code is 256, the end code 257,
// and codes start at 9 bits.
Bytes TiffLzw(const Bytes& in) {
    vxtest::LzwOptions o;
    o.MinCodeSize = 8;
    o.MsbFirst = true;
    o.EarlyChange = 1;
    return vxtest::LzwEncode(in, o);
}

TTIFFGraphic LoadTiff(const Bytes& bytes) { return vxtest::LoadGraphic<TTIFFGraphic>(bytes); }

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }


// --- Registration ------------------------------------------------------------------

TEST(TTIFFGraphic, RegisteredForTifAndTiff) {
    InitializeFormats();
    for (const char* ext : {"tif", "tiff", "TIF", "Tiff"}) EXPECT_EQ(FindReaderByExtension(ext), &TTIFFGraphic::StaticClass()) << ext;
    EXPECT_TRUE(TTIFFGraphic::StaticClass().InheritsFrom(&TBitmap::StaticClass()));
    EXPECT_EQ(FindReaderByClassName("TTIFFGraphic"), &TTIFFGraphic::StaticClass());
    // Counts the entries of this class in the list. The first must be for tiff and the second for
    // tif, so a change of the registration order fails the test as well as a missing or third
    // entry.
    int seen = 0;
    for (const TFileFormat& f : FileFormats())
        if (f.GraphicClass == &TTIFFGraphic::StaticClass()) {
            EXPECT_EQ(f.Description, "TIFF images");
            EXPECT_EQ(f.Extension, seen++ == 0 ? "tiff" : "tif");
        }
    EXPECT_EQ(seen, 2);
}

// --- Sample layouts ----------------------------------------------------------------

struct LayoutCase {
    const char* Name;
    Bytes File;
    TPixelFormat Format;
    std::vector<TColor> Pixels;  // row by row
};

TEST(TTIFFGraphic, SampleLayoutsBecomeTheirBitmapFormats) {
    // A 16-entry colour map: reds i * 0x1111, greens 0xFF00 - i, blues 0x00FF.
    std::vector<std::uint32_t> map16;
    // A TIFF colour map lists all reds, then all greens, then all blues. Entry i of a map with n
    // colours is therefore found at i, n + i and 2n + i.
    for (unsigned i = 0; i < 16; ++i) map16.push_back(i * 0x1111);
    for (unsigned i = 0; i < 16; ++i) map16.push_back(0xFF00 - i);
    for (unsigned i = 0; i < 16; ++i) map16.push_back(0x00FF);
    std::vector<std::uint32_t> map256(768, 0);
    // Only two of the 256 colours are set, 7 here and 255 on the next line. The low bytes 0x12 and
    // 0x34 must vanish, since a 16-bit map value is reduced to its high byte: 0xCD12 gives 0xCD.
    map256[7] = 0xAB00, map256[256 + 7] = 0xCD12, map256[512 + 7] = 0xEF34;
    map256[255] = 0x0100, map256[511] = 0x0200, map256[767] = 0x0300;
    // Two reds, two greens, two blues: colour 0 is (FF, 00, 12) and colour 1 is (80, 40, FF) after
    // dropping the low bytes.
    std::vector<std::uint32_t> map2 = {0xFFFF, 0x8000, 0x0000, 0x4000, 0x1234, 0xFF00};

    // Samples below 8 bits are packed from the high bit down: 0xA0 starts with the bits 1, 0, 1,
    // and the bytes 0F 10 hold the 4-bit values 0, 15 and 1 followed by padding. Where white is
    // zero the scale is reversed, so 4-bit index 1 shows 255 - 17 = 238. The second YCbCr pixel
    // has Y 50 and Cr 100 above the neutral 128: red is 50 + 1.402 x 100 = 190, green falls below
    // 0 and is clamped, and blue stays 50.
    const LayoutCase cases[] = {
        {"bilevel, white is zero", Basic(3, 1, 1, 1, 0).Strip({0xA0}).Build(), TPixelFormat::pf1bit,
         {clBlack, clWhite, clBlack}},
        {"bilevel, black is zero", Basic(3, 1, 1, 1, 1).Strip({0xA0}).Build(), TPixelFormat::pf1bit,
         {clWhite, clBlack, clWhite}},
        // Index i is i x 17, so that 15 is white (it was i x 16, which made white 240).
        {"4-bit gray, white is zero: index 0 is white", Basic(3, 1, 4, 1, 0).Strip({0x0F, 0x10}).Build(),
         TPixelFormat::pf4bit, {Gray(255), Gray(0), Gray(238)}},
        {"4-bit gray, black is zero", Basic(3, 1, 4, 1, 1).Strip({0x0F, 0x10}).Build(), TPixelFormat::pf4bit,
         {Gray(0), Gray(255), Gray(17)}},
        {"8-bit gray, white is zero", Basic(2, 1, 8, 1, 0).Strip({0, 200}).Build(), TPixelFormat::pf8bit,
         {Gray(255), Gray(55)}},
        {"8-bit gray", Basic(2, 1, 8, 1, 1).Strip({0, 200}).Build(), TPixelFormat::pf8bit, {Gray(0), Gray(200)}},
        {"16-bit gray, little-endian keeps the high byte", Basic(2, 1, 16, 1, 1).Strip({0x12, 0x34, 0xFF, 0x01}).Build(),
         TPixelFormat::pf8bit, {Gray(0x34), Gray(0x01)}},
        {"16-bit gray, big-endian keeps the high byte",
         Basic(2, 1, 16, 1, 1, 1, true).Strip({0x12, 0x34, 0xFF, 0x01}).Build(), TPixelFormat::pf8bit,
         {Gray(0x12), Gray(0xFF)}},
        {"gray with an alpha sample keeps the gray and its alpha",
         Basic(2, 1, 8, 2, 1).Tag(338, SHORT, {2}).Strip({10, 99, 20, 98}).Build(), TPixelFormat::pf32bit,
         {Gray(10), Gray(20)}},
        {"gray with an unspecified extra sample shows the gray",
         Basic(2, 1, 8, 2, 1).Tag(338, SHORT, {0}).Strip({10, 99, 20, 98}).Build(), TPixelFormat::pf8bit,
         {Gray(10), Gray(20)}},
        {"1-bit palette", Basic(2, 1, 1, 1, 3).Tag(320, SHORT, map2).Strip({0x40}).Build(), TPixelFormat::pf1bit,
         {RGB(0xFF, 0x00, 0x12), RGB(0x80, 0x40, 0xFF)}},
        {"4-bit palette, high bytes of the colour map", Basic(2, 1, 4, 1, 3).Tag(320, SHORT, map16).Strip({0x2F}).Build(),
         TPixelFormat::pf4bit, {RGB(0x22, 0xFE, 0x00), RGB(0xFF, 0xFE, 0x00)}},
        {"8-bit palette", Basic(2, 1, 8, 1, 3).Tag(320, SHORT, map256).Strip({7, 255}).Build(), TPixelFormat::pf8bit,
         {RGB(0xAB, 0xCD, 0xEF), RGB(1, 2, 3)}},
        {"RGB", Basic(2, 1, 8, 3, 2).Strip({10, 20, 30, 40, 50, 60}).Build(), TPixelFormat::pf24bit,
         {RGB(10, 20, 30), RGB(40, 50, 60)}},
        {"16-bit RGB, little-endian", Basic(1, 1, 16, 3, 2).Strip({0x01, 0x10, 0x02, 0x20, 0x03, 0x30}).Build(),
         TPixelFormat::pf24bit, {RGB(0x10, 0x20, 0x30)}},
        {"16-bit RGB, big-endian", Basic(1, 1, 16, 3, 2, 1, true).Strip({0x10, 0x01, 0x20, 0x02, 0x30, 0x03}).Build(),
         TPixelFormat::pf24bit, {RGB(0x10, 0x20, 0x30)}},
        {"RGB with associated alpha", Basic(1, 1, 8, 4, 2).Tag(338, SHORT, {1}).Strip({1, 2, 3, 4}).Build(),
         TPixelFormat::pf32bit, {RGB(1, 2, 3)}},
        {"RGB with unassociated alpha", Basic(1, 1, 8, 4, 2).Tag(338, SHORT, {2}).Strip({1, 2, 3, 4}).Build(),
         TPixelFormat::pf32bit, {RGB(1, 2, 3)}},
        {"four RGB samples without ExtraSamples", Basic(1, 1, 8, 4, 2).Strip({1, 2, 3, 4}).Build(),
         TPixelFormat::pf32bit, {RGB(1, 2, 3)}},
        // 255 - ink - black + round(ink * black / 255): 255 - 100 - 20 + 8, 255 - 50 - 20 + 4, 255 - 20.
        {"CMYK", Basic(3, 1, 8, 4, 5).Strip({0, 0, 0, 0, 255, 0, 0, 0, 100, 50, 0, 20}).Build(),
         TPixelFormat::pf24bit, {clWhite, RGB(0, 255, 255), RGB(143, 189, 235)}},
        // 255 - ((0x8000 + 0x4000 - 8192) shr 8) = 95; 255 - (0x4000 shr 8) = 191.
        {"16-bit CMYK", Basic(1, 1, 16, 4, 5).Strip({0, 0x80, 0, 0, 0, 0, 0, 0x40}).Build(), TPixelFormat::pf24bit,
         {RGB(95, 191, 191)}},
        // L 100 gives X = Y = Z = 1; L 0 black; L 50.2 (128 / 2.55): f = 0.5707, Y = 0.1858, 255 Y = 47.4;
        // L 3.92 (10), on the linear part: Y = 0.004341, X = 0.030025 (a 100), Z = 0.036446 (b -50);
        // red 255 * 0.06397 = 16.3, green below 0, blue 255 * 0.04217 = 10.75.
        {"CIE L*a*b*", Basic(4, 1, 8, 3, 8).Strip({255, 0, 0, 0, 0, 0, 128, 0, 0, 10, 100, 0xCE}).Build(),
         TPixelFormat::pf24bit, {clWhite, clBlack, RGB(47, 47, 47), RGB(16, 0, 11)}},
        {"YCbCr without subsampling",
         Basic(2, 1, 8, 3, 6).Tag(530, SHORT, {1, 1}).Strip({100, 128, 128, 50, 128, 228}).Build(),
         TPixelFormat::pf24bit, {Gray(100), RGB(190, 0, 50)}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTIFFGraphic g;
        // Loading inside ErrorOf puts the reader's message into the failure text. ASSERT leaves
        // the whole test at this point, so the cases after a file that fails to load are not run.
        ASSERT_EQ(ErrorOf([&] { g = LoadTiff(c.File); }), "no error");
        EXPECT_EQ(g.PixelFormat(), c.Format);
        EXPECT_EQ(Colours(g), c.Pixels);
    }
}

TEST(TTIFFGraphic, AlphaSampleIsKeptInTheFourthByte) {
    const TTIFFGraphic g = LoadTiff(Basic(2, 1, 8, 4, 2).Tag(338, SHORT, {1}).Strip({1, 2, 3, 4, 5, 6, 7, 8}).Build());
    ASSERT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);
    const std::uint8_t* row = g.ScanLine(0);
    // The bitmap stores blue, green, red and alpha, so the file's 1, 2, 3, 4 turns into 3, 2, 1,
    // 4. The scan line is read directly because a colour value does not show the fourth byte.
    EXPECT_EQ(Bytes(row, row + 8), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
}

// --- Compression, strips and prediction ------------------------------------------------

// A 5 x 7 RGB picture in file order, with runs for PackBits.
Bytes Picture(unsigned width, unsigned height, unsigned samples) {
    // The first six bytes of every row are 200, which gives PackBits a repeat to encode. The rest
    // depends on both x and y, modulo 256, so exchanged rows or shifted columns do not match by
    // chance: byte 6 is 174 in row 0 and 245 in row 1.
    Bytes b;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width * samples; ++x) b.push_back(std::uint8_t(x < 6 ? 200 : x * 29 + y * 71));
    return b;
}

Bytes Rows(const Bytes& all, std::size_t rowBytes, std::size_t first, std::size_t count) {
    // Both ends are clamped to the data, which makes the last strip short. With 7 rows of 15
    // bytes, asking for 3 rows from row 6 gives bytes 90 to 105, a single row.
    const std::size_t from = std::min(all.size(), first * rowBytes), to = std::min(all.size(), (first + count) * rowBytes);
    return Bytes(all.begin() + std::ptrdiff_t(from), all.begin() + std::ptrdiff_t(to));
}

// Horizontal differencing of every row, as a TIFF writer applies it.
Bytes Difference(Bytes b, std::size_t rowBytes, unsigned n) {
    // Each row is worked from right to left, so that the byte n places to the left still has its
    // original value when it is subtracted. Going the other way would subtract differences from
    // each other. The first n bytes of a row stay as they are: 10, 15, 9 with n = 1 becomes 10, 5,
    // 250.
    for (std::size_t r = 0; r + rowBytes <= b.size(); r += rowBytes)
        for (std::size_t i = rowBytes; i-- > n;) b[r + i] = std::uint8_t(b[r + i] - b[r + i - n]);
    return b;
}

TEST(TTIFFGraphic, EveryStorageOfThePictureDecodesTheSame) {
    const unsigned W = 5, H = 7;
    const Bytes pixels = Picture(W, H, 3);
    const std::size_t rb = 3 * W;
    Bytes expected;  // the bitmap's rows as blue, green, red
    for (std::size_t i = 0; i < pixels.size(); i += 3) expected.insert(expected.end(), {pixels[i + 2], pixels[i + 1], pixels[i]});

    // Builds the picture in strips of the given height, each encoded on its own, because every
    // TIFF strip must be decodable without the one before it. The encoder is a plain function
    // pointer, so TiffLzw, PackBits and the lambda below, which captures nothing, can all be
    // passed.
    auto strips = [&](TiffBuilder t, unsigned rowsPerStrip, Bytes (*encode)(const Bytes&)) {
        t.Tag(278, SHORT, {rowsPerStrip});
        for (unsigned y = 0; y < H; y += rowsPerStrip) t.Strip(encode(Rows(pixels, rb, y, rowsPerStrip)));
        return t.Build();
    };
    auto same = [](const Bytes& b) { return b; };
    struct Case {
        const char* Name;
        Bytes File;
    };
    // All files hold the same 105 bytes of pixels, so one expected picture serves for every row.
    // In the case with SHORT offsets the two values just fill the four-byte field: strips at 8 and
    // 68 with 60 and 45 bytes. A RowsPerStrip of 0xFFFFFFFF is TIFF's way of saying that the whole
    // picture is one strip.
    const Case cases[] = {
        {"uncompressed, one strip", Basic(W, H, 8, 3, 2).Strip(pixels).Build()},
        {"uncompressed, big-endian", Basic(W, H, 8, 3, 2, 1, true).Strip(pixels).Build()},
        {"LZW", Basic(W, H, 8, 3, 2, 5).Strip(TiffLzw(pixels)).Build()},
        {"LZW, big-endian", Basic(W, H, 8, 3, 2, 5, true).Strip(TiffLzw(pixels)).Build()},
        {"PackBits", Basic(W, H, 8, 3, 2, 32773).Strip(PackBits(pixels)).Build()},
        {"LZW with the horizontal predictor",
         Basic(W, H, 8, 3, 2, 5).Tag(317, SHORT, {2}).Strip(TiffLzw(Difference(pixels, rb, 3))).Build()},
        // One RowsPerStrip value for every strip; the last strip holds one row
        // only and ends the file.
        {"uncompressed strips of 3 rows, the last one short", strips(Basic(W, H, 8, 3, 2), 3, same)},
        {"LZW strips of 2 rows", strips(Basic(W, H, 8, 3, 2, 5), 2, TiffLzw)},
        {"PackBits strips of 4 rows, big-endian", strips(Basic(W, H, 8, 3, 2, 32773, true), 4, PackBits)},
        {"two strips with SHORT offsets held in the entry",
         Basic(W, H, 8, 3, 2)
             .Tag(278, SHORT, {4})
             .Strip(Rows(pixels, rb, 0, 4))
             .Strip(Rows(pixels, rb, 4, 3))
             .Tag(273, SHORT, {8, 8 + 4 * unsigned(rb)})
             .Tag(279, SHORT, {4 * unsigned(rb), 3 * unsigned(rb)})
             .Build()},
        {"a RowsPerStrip list", Basic(W, H, 8, 3, 2)
                                    .Tag(278, LONG, {5, 2})
                                    .Strip(Rows(pixels, rb, 0, 5))
                                    .Strip(Rows(pixels, rb, 5, 2))
                                    .Build()},
        {"RowsPerStrip beyond the height", Basic(W, H, 8, 3, 2).Tag(278, LONG, {0xFFFFFFFF}).Strip(pixels).Build()},
        {"several strips and no RowsPerStrip", Basic(W, H, 8, 3, 2)
                                                   .Strip(Rows(pixels, rb, 0, 4))
                                                   .Strip(Rows(pixels, rb, 4, 3))
                                                   .Build()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTIFFGraphic g;
        ASSERT_EQ(ErrorOf([&] { g = LoadTiff(c.File); }), "no error");
        ASSERT_EQ(g.Width(), int(W));
        ASSERT_EQ(g.Height(), int(H));
        Bytes got;
        // Takes the 15 pixel bytes of each row only, so any padding at the end of a scan line does
        // not enter the comparison.
        for (int y = 0; y < g.Height(); ++y) got.insert(got.end(), g.ScanLine(y), g.ScanLine(y) + rb);
        EXPECT_EQ(got, expected);
    }
}

TEST(TTIFFGraphic, PredictorUndoesWholeSamples) {
    struct Case {
        const char* Name;
        Bytes File;
        std::vector<TColor> Pixels;
    };
    // Sums wrap within the sample size: gray 10, then 10 + 5 = 15, then 15 + 250 = 265, which is 9
    // in 8 bits. The neighbour is one pixel away, not one byte, so gray is added to gray and alpha
    // to alpha. For 16-bit samples the sum has to be formed in the file's byte order before the
    // low byte is dropped, or the carry would be lost.
    const Case cases[] = {
        // Gray with alpha: the difference runs over pixels of two samples.
        {"8-bit gray and alpha", Basic(3, 1, 8, 2, 1).Tag(338, SHORT, {2}).Tag(317, SHORT, {2}).Strip({10, 1, 5, 1, 250, 1}).Build(),
         {Gray(10), Gray(15), Gray(9)}},
        // 16-bit samples: 0x01F0 + 0x0020 = 0x0210 carries into the high byte.
        {"16-bit gray, little-endian", Basic(2, 1, 16, 1, 1).Tag(317, SHORT, {2}).Strip({0xF0, 0x01, 0x20, 0x00}).Build(),
         {Gray(0x01), Gray(0x02)}},
        {"16-bit gray, big-endian", Basic(2, 1, 16, 1, 1, 1, true).Tag(317, SHORT, {2}).Strip({0x01, 0xF0, 0x00, 0x20}).Build(),
         {Gray(0x01), Gray(0x02)}},
        {"a one-pixel row does not change", Basic(1, 1, 8, 3, 2).Tag(317, SHORT, {2}).Strip({7, 8, 9}).Build(), {RGB(7, 8, 9)}},
        // Not defined below 8 bits: the bits are taken as they are.
        {"1-bit data is left alone", Basic(16, 1, 1, 1, 1).Tag(317, SHORT, {2}).Strip({0x80, 0x01}).Build(),
         {clWhite, clBlack, clBlack, clBlack, clBlack, clBlack, clBlack, clBlack, clBlack, clBlack, clBlack, clBlack,
          clBlack, clBlack, clBlack, clWhite}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTIFFGraphic g;
        ASSERT_EQ(ErrorOf([&] { g = LoadTiff(c.File); }), "no error");
        EXPECT_EQ(Colours(g), c.Pixels);
    }
}

// --- Errors and hostile files ---------------------------------------------------------

TEST(TTIFFGraphic, BadFilesFailWithTheirErrors) {
    const Bytes rgb(3 * 4 * 2, 100);
    // Gives a new builder for a valid 4 x 2 picture on each call, so the change made by one case
    // does not reach the next. Its strip occupies bytes 8 to 31 and its directory starts at byte
    // 38.
    auto ok = [&] { return Basic(4, 2, 8, 3, 2).Strip(rgb); };
    Bytes truncated = ok().Build();
    truncated.resize(20);  // inside the strip: the directory is gone
    const Bytes badLzw = {0x80, 0x40, 0xC0};  // 9-bit codes 256 (clear), then 259, beyond the next free code
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
    };
    // Each row spoils one thing, and the text shows which check caught it: bad structure gives the
    // invalid-file error, data outside the file a stream error, and a size beyond the limits out
    // of memory. Declared sizes are far from what is there: 200 rows of 12 bytes need 2400 bytes
    // where 24 exist, the StripOffsets list would take 4 GiB, and an 8-bit palette needs 768 map
    // values, not 48.
    const Case cases[] = {
        {"version 43 with a classic header (not BigTIFF)", ok().Version(43).Build(), "Invalid TIFF file."},
        {"empty file", {}, "stream error"},
        {"header only", {'I', 'I', 42, 0}, "stream error"},
        {"width 0", ok().Tag(256, SHORT, {0}).Build(), "Invalid TIFF file."},
        {"no height", ok().Remove(257).Build(), "Invalid TIFF file."},
        {"an LZW code not yet in the table", Basic(4, 2, 8, 3, 2, 5).Strip(badLzw).Build(), "TIF LZW: invalid opcode."},
        {"directory offset past the end", [&] {
             Bytes b = ok().Build();
             // Overwrites the directory offset in the header, little-endian, with 0x7FFFFFF0.
             b[4] = 0xF0, b[5] = 0xFF, b[6] = 0xFF, b[7] = 0x7F;
             return b;
         }(), "stream error"},
        {"directory cut off", truncated, "stream error"},
        {"strip offset past the end", ok().Tag(273, LONG, {0xFFFFFF00}).Build(), "stream error"},
        {"uncompressed strip cut by the end of the file", Basic(4, 200, 8, 3, 2).Strip(rgb).Build(), "stream error"},
        {"compressed byte count past the end", Basic(4, 2, 8, 3, 2, 32773).Strip({0x00, 1}).Tag(279, LONG, {0x7FFFFFFF}).Build(),
         "stream error"},
        {"huge StripOffsets list", ok().RawTag(273, LONG, 0x40000000, 8).Build(), "stream error"},
        {"colour map out of the file", Basic(2, 1, 8, 1, 3).RawTag(320, SHORT, 768, 0xFFFFFF00).Strip({0, 1}).Build(),
         "stream error"},
        {"palette without a colour map", Basic(2, 1, 8, 1, 3).Strip({0, 1}).Build(), "Invalid TIFF file."},
        {"colour map too short", Basic(2, 1, 8, 1, 3).Tag(320, SHORT, std::vector<std::uint32_t>(48, 0)).Strip({0, 1}).Build(),
         "Invalid TIFF file."},
        {"huge picture", Basic(65535, 65535, 8, 3, 2).Strip(rgb).Tag(256, LONG, {65535}).Build(), "out of memory"},
        {"width beyond 32 bits of pixels", Basic(1, 1, 8, 3, 2).Strip(rgb).Tag(256, LONG, {0xFFFFFFFF}).Build(),
         "out of memory"},
        // 512 MiB of bits in one row would fit the picture limit, but not a bitmap's width.
        {"1-bit row wider than a bitmap", Basic(1, 1, 1, 1, 1).Strip({0}).Tag(256, LONG, {0xFFFFFFF0}).Build(),
         "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorOf([&] { LoadTiff(c.File); }), c.Error);
    }
}

TEST(TTIFFGraphic, DecodersStopAtTheEndOfTheStrip) {
    // A PackBits strip that repeats 128 bytes into room for 6, and an LZW
    // strip that holds twice the rows: the extra bytes are dropped.
    const Bytes lzw = TiffLzw(Bytes(12, 77));
    // The head 0x81 repeats its byte 128 times, so the two pairs would give 256 bytes for a strip
    // of 6. The reader must cut inside the first repeat and must not take the second as an error.
    const TTIFFGraphic a = LoadTiff(Basic(2, 1, 8, 3, 2, 32773).Strip({0x81, 9, 0x81, 9}).Build());
    EXPECT_EQ(Colours(a), (std::vector<TColor>{RGB(9, 9, 9), RGB(9, 9, 9)}));
    const TTIFFGraphic b = LoadTiff(Basic(2, 1, 8, 3, 2, 5).Strip(lzw).Build());
    EXPECT_EQ(Colours(b), (std::vector<TColor>{RGB(77, 77, 77), RGB(77, 77, 77)}));
    // A strip that decodes short leaves the rest of its rows zero.
    const TTIFFGraphic c = LoadTiff(Basic(2, 2, 8, 1, 1, 32773).Strip({0x01, 5, 6}).Build());
    EXPECT_EQ(Colours(c), (std::vector<TColor>{Gray(5), Gray(6), Gray(0), Gray(0)}));
}

TEST(TTIFFGraphic, StripsOfOneColourDecodeWhole) {
    // The most a strip's packed bytes can give bounds its buffer; one colour
    // is the case where the bound is nearly reached (each LZW code one byte
    // longer than the one before, each PackBits pair 128 bytes).
    const Bytes flat(512 * 64, 200);
    // The 32768 equal bytes pack into 256 PackBits pairs, 512 bytes in all, or 64 bytes out for
    // each byte in. An estimate of the decoded size below that ratio would cut the picture.
    for (const Bytes& file : {Basic(512, 64, 8, 1, 1, 5).Strip(TiffLzw(flat)).Build(),
                              Basic(512, 64, 8, 1, 1, 32773).Strip(PackBits(flat)).Build()}) {
        const TTIFFGraphic g = LoadTiff(file);
        const std::vector<TColor> pixels = Colours(g);
        // A strip cut short leaves zero pixels, so counting the gray ones shows the loss without
        // printing 32768 colours on a failure.
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), Gray(200)), 512 * 64);
    }
}

TEST(TTIFFGraphic, LoadsFromTheStreamPosition) {
    const Bytes tiff = Basic(2, 1, 8, 3, 2).Strip({1, 2, 3, 4, 5, 6}).Build();
    // Offsets in a TIFF count from its own first byte, so the reader has to add the stream's
    // starting position, 37 here, to each of them. The filler bytes are no TIFF header, which
    // makes a read from the start of the stream fail.
    Bytes file(37, 0xEE);
    file.insert(file.end(), tiff.begin(), tiff.end());
    TMemoryStream s(file.data(), file.size());
    s.SetPosition(37);
    TTIFFGraphic g;
    g.LoadFromStream(s);
    EXPECT_EQ(Colours(g), (std::vector<TColor>{RGB(1, 2, 3), RGB(4, 5, 6)}));
}

// --- The header check alone ---------------------------------------------------------------

// A header as ReadTiffHeader gives it, little-endian: entries of one value
// (SHORT below 65536, else LONG) or of a count with their field, sorted by
// tag; value lists the caller sets.
TTiffHeader Header(std::map<std::uint16_t, std::pair<std::uint32_t, std::uint32_t>> entries, std::uint64_t fileBytes) {
    // Imitates the result of reading a header, so that the check can be tested with sizes no test
    // file could have. In each pair the first number is the count and the second the value.
    TTiffHeader h;
    h.Version = 42;
    h.FileBytes = fileBytes;
    for (const auto& [tag, e] : entries) {
        TTiffEntry t;
        t.Tag = tag;
        t.Count = e.first;
        t.Type = e.second > 0xFFFF ? LONG : SHORT;
        // The field is stored low byte first to match a little-endian header: 300 becomes 2C 01 00
        // 00.
        for (int i = 0; i < 4; ++i) t.Field[i] = std::uint8_t(e.second >> (8 * i));
        h.Entries.push_back(t);
    }
    return h;
}

TTiffHeader Strips(unsigned width, unsigned height, unsigned bits, unsigned samples, unsigned photometric,
                   unsigned compression = 1) {
    // A picture with one strip at offset 8 in a file of 1 MiB, large enough for the 1000 bytes
    // declared below. Tests make it invalid by changing a single member.
    TTiffHeader h = Header({{256, {1, width}}, {257, {1, height}}, {258, {samples, bits}}, {259, {1, compression}},
                            {262, {1, photometric}}, {273, {1, 8}}, {277, {1, samples}}},
                           1 << 20);
    // The value lists are filled by hand because there is no file to take them from; an entry's
    // field has room for four bytes only.
    h.BitsPerSample = {bits};
    h.StripOffsets = {8};
    h.StripByteCounts = {1000};
    return h;
}

TEST(TTIFFGraphic, CheckJudgesHeadersWithoutAFile) {
    auto with = [](TTiffHeader h, auto&& change) {
        change(h);
        return h;
    };
    auto add = [](std::uint16_t tag, std::uint32_t count, std::uint32_t value) {
        return [=](TTiffHeader& h) {
            TTiffEntry e;
            e.Tag = tag, e.Count = count, e.Type = value > 0xFFFF ? LONG : SHORT;
            for (int i = 0; i < 4; ++i) e.Field[i] = std::uint8_t(value >> (8 * i));
            auto at = std::lower_bound(h.Entries.begin(), h.Entries.end(), tag,
                                       [](const TTiffEntry& x, std::uint16_t t) { return x.Tag < t; });
            if (at != h.Entries.end() && at->Tag == tag) *at = e;
            else h.Entries.insert(at, e);
        };
    };
    TTiffHeader bigTiff;
    bigTiff.Version = 43;
    bigTiff.HeaderWord = 8;  // offset size 8, then 0
    TTiffHeader version41 = bigTiff;
    version41.Version = 41;
    struct Case {
        const char* Name;
        TTiffHeader Header;
        std::string Outcome;  // "own", "library: <reason>" or the error
        TPixelFormat Format = TPixelFormat::pf24bit;
        TAlphaFormat Alpha = TAlphaFormat::afIgnored;
    };
    const Case cases[] = {
        {"8-bit gray", Strips(4, 2, 8, 1, 1), "own", TPixelFormat::pf8bit},
        {"1-bit, white is zero", Strips(4, 2, 1, 1, 0), "own", TPixelFormat::pf1bit},
        {"RGB, LZW", Strips(4, 2, 8, 3, 2, 5), "own", TPixelFormat::pf24bit},
        {"RGB with associated alpha", with(Strips(4, 2, 8, 4, 2), [&](TTiffHeader& h) {
             add(338, 1, 1)(h);
             h.ExtraSamples = {1};
         }), "own", TPixelFormat::pf32bit, TAlphaFormat::afPremultiplied},
        {"RGB with unassociated alpha", with(Strips(4, 2, 16, 4, 2), [&](TTiffHeader& h) {
             add(338, 1, 2)(h);
             h.ExtraSamples = {2};
         }), "own", TPixelFormat::pf32bit, TAlphaFormat::afDefined},
        {"gray with unassociated alpha", with(Strips(4, 2, 8, 2, 1), [&](TTiffHeader& h) {
             add(338, 1, 2)(h);
             h.ExtraSamples = {2};
         }), "own", TPixelFormat::pf32bit, TAlphaFormat::afDefined},
        {"four RGB samples, the fourth unspecified", Strips(4, 2, 8, 4, 2), "own", TPixelFormat::pf32bit},
        {"BigTIFF", bigTiff, "library: BigTIFF"},
        {"version 41", version41, "Invalid TIFF file."},
        {"no width", with(Strips(4, 2, 8, 1, 1), add(256, 1, 0)), "Invalid TIFF file."},
        {"Deflate", Strips(4, 2, 8, 3, 2, 8), "library: Deflate compression"},
        {"old Deflate code", Strips(4, 2, 8, 3, 2, 32946), "library: Deflate compression"},
        {"JPEG", Strips(4, 2, 8, 3, 6, 7), "library: JPEG compression"},
        {"CCITT G4", Strips(4, 2, 1, 1, 0, 4), "library: CCITT G4 compression"},
        {"tiles", with(Header({{256, {1, 4}}, {257, {1, 2}}, {277, {1, 1}}, {322, {1, 16}}, {324, {1, 8}}}, 100),
                       [](TTiffHeader& h) { h.BitsPerSample = {8}; }),
         "library: tiles"},
        {"no image data at all", Header({{256, {1, 4}}, {257, {1, 2}}}, 100), "library: no strip offsets"},
        {"separate planes", with(Strips(4, 2, 8, 3, 2), add(284, 1, 2)), "library: separate planes"},
        {"fill order 2", with(Strips(4, 2, 8, 1, 1), add(266, 1, 2)), "library: fill order 2"},
        {"fill order 1 given", with(Strips(4, 2, 8, 1, 1), add(266, 1, 1)), "own", TPixelFormat::pf8bit},
        {"floating-point samples", with(Strips(4, 2, 32, 1, 1), [&](TTiffHeader& h) { h.SampleFormat = {3}; }),
         "library: samples that are not unsigned integers"},
        {"2-bit gray", Strips(4, 2, 2, 1, 1), "library: photometric 1 with 1 samples of 2 bits"},
        {"12-bit RGB", Strips(4, 2, 12, 3, 2), "library: photometric 2 with 3 samples of 12 bits"},
        {"subsampled YCbCr", Strips(4, 2, 8, 3, 6), "library: subsampled YCbCr"},
        {"palette without a colour map", Strips(4, 2, 8, 1, 3), "Invalid TIFF file."},
        {"a strip beyond the file", with(Strips(4, 2, 8, 3, 2), [](TTiffHeader& h) { h.FileBytes = 20; }),
         "stream error"},
        {"a compressed strip's bytes beyond the file",
         with(Strips(4, 2, 8, 3, 2, 5), [](TTiffHeader& h) { h.StripByteCounts = {0xFFFFFF}; }), "stream error"},
        {"a picture above the limit", Strips(60000, 60000, 8, 3, 2), "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTiffLayout lay;
        const std::string error = ErrorOf([&] { lay = CheckTiffHeader(c.Header); });
        const std::string outcome = error != "no error" ? error : lay.Library ? "library: " + lay.LibraryReason : "own";
        ASSERT_EQ(outcome, c.Outcome);
        if (outcome != "own") continue;
        EXPECT_EQ(lay.Format, c.Format);
        EXPECT_EQ(lay.Alpha, c.Alpha);
        EXPECT_EQ(lay.Strips.size(), 1u);
    }
}

TEST(TTIFFGraphic, CheckBoundsStripsByTheFile) {
    // Uncompressed strips need their rows inside the file; compressed ones
    // their byte counts. Strips past the last row are not looked at.
    TTiffHeader h = Strips(10, 10, 8, 1, 1);
    h.Entries.push_back({278, SHORT, 1, {4, 0, 0, 0}});
    // Ten rows at four per strip make three strips, of 4, 4 and 2 rows. The fourth offset lies far
    // outside the file and must not matter, because no row belongs to it.
    h.StripOffsets = {8, 48, 88, 0xFFFFFF00};
    h.RowsPerStrip = {4};
    h.FileBytes = 108;  // 8 + 10 rows of 10 bytes
    // The header still carries the byte count of 1000 set by Strips, far more than the 108 bytes
    // of the file. That the check passes shows that uncompressed strips are measured by their
    // rows.
    TTiffLayout lay = CheckTiffHeader(h);
    ASSERT_EQ(lay.Strips.size(), 3u);
    EXPECT_EQ(lay.Strips[2].Rows, 2u);
    // One byte less cuts the last row: the third strip starts at 88 and needs 20 bytes, up to 108.
    h.FileBytes = 107;
    EXPECT_EQ(ErrorOf([&] { CheckTiffHeader(h); }), "stream error");
}

// --- Alpha over white -----------------------------------------------------------------------

TEST(TTIFFGraphic, DeclaredAlphaIsCompositedOverWhite) {
    struct Case {
        const char* Name;
        Bytes File;
        std::vector<TColor> Working;  // the 24-bit picture
    };
    // The three alphas are 128, 0 and 255: a mixture, a fully transparent pixel and an opaque one.
    // Only the first two tell the kinds of alpha apart in the sums; the opaque pixel must come out
    // unchanged in every case.
    const Bytes pixels = {200, 100, 0, 128, 10, 20, 30, 0, 50, 60, 70, 255};
    const Case cases[] = {
        // Straight: 200 x 128 / 255 + 127 rounds to 227, 100 to 177, 0 to 127.
        {"unassociated", Basic(3, 1, 8, 4, 2).Tag(338, SHORT, {2}).Strip(pixels).Build(),
         {RGB(227, 177, 127), clWhite, RGB(50, 60, 70)}},
        // Premultiplied: c + 255 - a, so the stored colour of a = 0 is added to white.
        {"associated", Basic(3, 1, 8, 4, 2).Tag(338, SHORT, {1}).Strip(pixels).Build(),
         {RGB(255, 227, 127), clWhite, RGB(50, 60, 70)}},
        {"gray with unassociated alpha", Basic(2, 1, 8, 2, 1).Tag(338, SHORT, {2}).Strip({0, 128, 9, 0}).Build(),
         {Gray(127), clWhite}},
        {"an unspecified fourth sample is not alpha", Basic(3, 1, 8, 4, 2).Tag(338, SHORT, {0}).Strip(pixels).Build(),
         {RGB(200, 100, 0), RGB(10, 20, 30), RGB(50, 60, 70)}},
        // Many writers leave a fourth byte of 0 everywhere: an opaque picture.
        {"alpha 0 everywhere means opaque", Basic(1, 1, 8, 4, 2).Tag(338, SHORT, {2}).Strip({1, 2, 3, 0}).Build(),
         {RGB(1, 2, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTIFFGraphic g = LoadTiff(c.File);
        EXPECT_EQ(Colours(MakeWorkingBitmap(g)), c.Working);
    }
}

// --- Layouts read through libtiff -----------------------------------------------------------

Bytes Deflate(const Bytes& in) {
    // compressBound gives the largest size the result can have. compress2 then replaces size with
    // the length it really wrote, and the resize below drops the unused end, which would otherwise
    // count as strip data.
    uLongf size = compressBound(uLong(in.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, in.data(), uLong(in.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// 3 x 2 RGB pixels 1 to 6 (pixel k is (k, 10 k, 20 k)), Deflate-compressed.
TiffBuilder DeflateRgb(unsigned orientation = 0) {
    Bytes pixels;
    // All six pixels differ, so each turn or mirroring of the picture gives a list of its own. The
    // largest value is 20 x 6 = 120, well within a byte.
    for (unsigned k = 1; k <= 6; ++k) pixels.insert(pixels.end(), {std::uint8_t(k), std::uint8_t(10 * k), std::uint8_t(20 * k)});
    TiffBuilder t = Basic(3, 2, 8, 3, 2, 8);
    // Orientation 0 leaves the tag out altogether, since the values that TIFF defines run from 1
    // to 8. The builder itself is returned, so that callers can add tags or falsify them before
    // Build.
    if (orientation) t.Tag(274, SHORT, {orientation});
    return t.Strip(Deflate(pixels));
}

// Must use the same formula as DeflateRgb, because the tests name pixels by their number only: 3
// stands for (3, 30, 60).
std::vector<TColor> Ids(std::initializer_list<unsigned> ks) {
    std::vector<TColor> out;
    for (unsigned k : ks) out.push_back(RGB(k, 10 * k, 20 * k));
    return out;
}

TEST(TTIFFGraphic, LayoutsOutsideItsOwnAreReadByLibtiff) {
    struct Case {
        const char* Name;
        Bytes File;
        int Width, Height;
        std::vector<TColor> Pixels;
    };
    // The byte 0x1B holds the 2-bit values 0, 1, 2 and 3, which scale by 85. The 12-bit strip
    // reads 000, FFF, 800 and four bits of padding; 2048 x 255 / 4095 is 127.5 and rounds to 128.
    // Floating-point values outside 0 to 1 are clamped, so 2 gives 255 and -1 gives 0. With
    // separate planes each strip holds one channel of both pixels: reds 1 and 2, greens 10 and 20,
    // blues 20 and 40.
    const Case cases[] = {
        {"Deflate", DeflateRgb().Build(), 3, 2, Ids({1, 2, 3, 4, 5, 6})},
        {"2-bit gray", Basic(4, 1, 2, 1, 1).Strip({0x1B}).Build(), 4, 1, {Gray(0), Gray(85), Gray(170), Gray(255)}},
        {"separate planes", Basic(2, 1, 8, 3, 2).Tag(284, SHORT, {2}).Tag(278, SHORT, {1})
                                .Strip({1, 2}).Strip({10, 20}).Strip({20, 40}).Build(),
         2, 1, Ids({1, 2})},
        // Samples libtiff's RGBA conversion does not read, scaled to 8 bits:
        // integers from 0..2^bits - 1, floating-point values from 0..1.
        {"12-bit gray, a bit stream", Basic(3, 1, 12, 1, 1).Strip({0x00, 0x0F, 0xFF, 0x80, 0x00}).Build(), 3, 1,
         {Gray(0), Gray(255), Gray(128)}},
        {"12-bit gray, white is zero", Basic(2, 1, 12, 1, 0).Strip({0x00, 0x0F, 0xFF}).Build(), 2, 1,
         {clWhite, clBlack}},
        {"32-bit integer gray", Basic(2, 1, 32, 1, 1).Strip({0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}).Build(), 2, 1,
         {Gray(128), Gray(255)}},
        // 0.5, 2 and -1 as IEEE 754 single precision, little-endian.
        {"32-bit floating-point gray",
         Basic(3, 1, 32, 1, 1).Tag(339, SHORT, {3}).Strip({0, 0, 0, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x80, 0xBF}).Build(), 3,
         1, {Gray(128), Gray(255), Gray(0)}},
        {"16-bit floating-point RGB", Basic(1, 1, 16, 3, 2).Tag(339, SHORT, {3, 3, 3}).Strip({0, 0x38, 0, 0x3C, 0, 0}).Build(),
         1, 1, {RGB(128, 255, 0)}},
        // libtiff takes signed 8-bit samples as the bytes they are.
        {"signed samples", Basic(1, 1, 8, 3, 2).Tag(339, SHORT, {2, 2, 2}).Strip({1, 2, 3}).Build(), 1, 1,
         {RGB(1, 2, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTIFFGraphic g;
        ASSERT_EQ(ErrorOf([&] { g = LoadTiff(c.File); }), "no error");
        EXPECT_EQ(g.Width(), c.Width);
        EXPECT_EQ(g.Height(), c.Height);
        EXPECT_EQ(Colours(g), c.Pixels);
    }
}

TEST(TTIFFGraphic, LibtiffErrorsBecomeInvalidPictureErrorsWithItsMessage) {
    // Our sentence in French, libtiff's own text after it in parentheses.
    const Bytes rgb(3 * 4 * 2, 100);
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
    };
    const Case cases[] = {
        {"JPEG compression over bytes that are not JPEG", Basic(4, 2, 8, 3, 2).Tag(259, SHORT, {7}).Strip(rgb).Build(),
         "invalid-graphic error: Erreur TIFF : décodage impossible (JPEGLib: Not a JPEG file: starts with 0x64 0x64)"},
        {"12-bit palette", Basic(2, 1, 12, 1, 3).Tag(320, SHORT, std::vector<std::uint32_t>(3 * 4096, 0)).Strip(Bytes(3, 0)).Build(),
         "invalid-graphic error: Erreur TIFF : échantillons de 12 bits lus pour les images en gris et RVB seulement (photométrie 3)"},
        {"24-bit floating-point samples", Basic(1, 1, 24, 1, 1).Tag(339, SHORT, {3}).Strip(Bytes(3, 0)).Build(),
         "invalid-graphic error: Erreur TIFF : échantillons flottants de 24 bits non pris en charge"},
        {"a transparency mask", Basic(8, 1, 1, 1, 4).Strip({0xF0}).Build(),
         "invalid-graphic error: Erreur TIFF : conversion en RVB impossible (Sorry, can not handle image with PhotometricInterpretation=4)"},
        {"no samples", Basic(4, 2, 8, 3, 2).Tag(277, SHORT, {0}).Strip(rgb).Build(),
         "invalid-graphic error: Erreur TIFF : fichier illisible (_TIFFVSetField: TIFF: Bad value 0 for \"SamplesPerPixel\" tag)"},
        {"only extra samples", Basic(4, 2, 8, 3, 2).Tag(338, SHORT, {0, 0, 0}).Strip(rgb).Build(),
         "invalid-graphic error: Erreur TIFF : conversion en RVB impossible (Sorry, can not handle RGB image with Color channels=0)"},
        {"no strips and no tiles", Basic(4, 2, 8, 3, 2).Build(),
         "invalid-graphic error: Erreur TIFF : fichier illisible (MissingRequired: TIFF directory is missing required \"StripOffsets\" field)"},
        {"an unknown compression", Basic(4, 2, 8, 3, 2).Tag(259, SHORT, {12345}).Strip(rgb).Build(),
         "invalid-graphic error: Erreur TIFF : décodage impossible (TIFF: Compression scheme 12345 strip decoding is not implemented)"},
        // Checked before anything is allocated.
        {"a Deflate strip beyond the file", DeflateRgb().Tag(279, LONG, {0x7FFFFFFF}).Build(),
         "invalid-graphic error: Erreur TIFF : la bande 0 dépasse la fin du fichier"},
        {"a Deflate picture above the limit", DeflateRgb().Tag(256, LONG, {60000}).Tag(257, LONG, {60000}).Build(),
         "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorOf([&] { LoadTiff(c.File); }), c.Error);
    }
}

TEST(TTIFFGraphic, LibtiffWarningsAreSilenced) {
    // An unknown tag makes libtiff warn; nothing may reach the standard error.
    const Bytes file = DeflateRgb().Tag(65000, SHORT, {1}).Build();
    ::testing::internal::CaptureStderr();
    // The error is kept as text and judged only after the capture has ended. An exception leaving
    // the test between the two capture calls would leave the standard error redirected for the
    // tests that follow.
    const std::string error = ErrorOf([&] { LoadTiff(file); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(error, "no error");
}

// Orientation scope: the switch is restored whatever the test does.
struct AutoOrientSetting {
    // The old value is saved in the initialiser list, which runs before the body sets the new one.
    explicit AutoOrientSetting(bool on) : saved(AutoOrient()) { SetAutoOrient(on); }
    ~AutoOrientSetting() { SetAutoOrient(saved); }
    bool saved;
};

TEST(TTIFFGraphic, LibtiffPicturesAreTurnedUprightByTheirOrientationTag) {
    // Stored pixels 1 2 3 / 4 5 6; what each orientation shows (EXIF and
    // TIFF 6.0 tag 274).
    struct Case {
        // Only the width is listed; with six pixels the height follows from it. Orientations 5 to
        // 8 exchange the sides and give a width of 2.
        unsigned Orientation;
        int Width;
        std::vector<TColor> Shown;
    };
    // Orientation 6 is a quarter turn clockwise: the left column, read from the bottom up as 4 1,
    // becomes the top row, followed by 5 2 and 6 3.
    const Case cases[] = {
        {1, 3, Ids({1, 2, 3, 4, 5, 6})}, {2, 3, Ids({3, 2, 1, 6, 5, 4})}, {3, 3, Ids({6, 5, 4, 3, 2, 1})},
        {4, 3, Ids({4, 5, 6, 1, 2, 3})}, {5, 2, Ids({1, 4, 2, 5, 3, 6})}, {6, 2, Ids({4, 1, 5, 2, 6, 3})},
        {7, 2, Ids({6, 3, 5, 2, 4, 1})}, {8, 2, Ids({3, 6, 2, 5, 1, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Orientation);
        const Bytes file = DeflateRgb(c.Orientation).Build();
        const TTIFFGraphic g = LoadTiff(file);
        EXPECT_EQ(g.Width(), c.Width);
        EXPECT_EQ(Colours(g), c.Shown);
        // The metadata keeps the value from the file even though the pixels have already been
        // turned, so code that uses it must not turn the picture a second time.
        EXPECT_EQ(g.Metadata.Orientation, int(c.Orientation));
        // Lives until the end of this pass of the loop, so the next orientation is loaded with the
        // switch restored.
        const AutoOrientSetting off(false);
        EXPECT_EQ(Colours(LoadTiff(file)), Ids({1, 2, 3, 4, 5, 6}));
    }
    // The reader's own layouts show the rows as stored.
    const TTIFFGraphic own = LoadTiff(Basic(1, 2, 8, 1, 1).Tag(274, SHORT, {3}).Strip({1, 2}).Build());
    EXPECT_EQ(Colours(own), (std::vector<TColor>{Gray(1), Gray(2)}));
}

// --- Metadata ---------------------------------------------------------------------------------

TEST(TTIFFGraphic, KeepsTheIccProfileAndXmpPacket) {
    const Bytes icc = vxtest::SampleBytes(300, 7), xmp = Text("<x:xmpmeta/>");
    auto tagged = [&](TiffBuilder t) {
        // The bytes are widened to one number each because Tag takes 32-bit values. Type 7 has no
        // name in the enum above, and Build writes it one byte per value like BYTE. Both blocks
        // are longer than four bytes and are therefore stored outside the directory.
        return t.Tag(700, BYTE, std::vector<std::uint32_t>(xmp.begin(), xmp.end()))
            .Tag(34675, 7, std::vector<std::uint32_t>(icc.begin(), icc.end()))
            .Build();
    };
    for (const auto& [name, file] : {std::pair{"own layout", tagged(Basic(1, 1, 8, 1, 1).Strip({5}))},
                                     std::pair{"through libtiff", tagged(DeflateRgb())}}) {
        SCOPED_TRACE(name);
        const TTIFFGraphic g = LoadTiff(file);
        EXPECT_EQ(g.Metadata.Icc, icc);
        EXPECT_EQ(g.Metadata.Xmp, xmp);
        TMemoryStream s(file.data(), file.size());
        TPictureInfo info;
        // The profile must also be available without decoding the picture, on both paths.
        ASSERT_TRUE(TTIFFGraphic().ReadInfo(s, info));
        EXPECT_EQ(info.Metadata.Icc, icc);
    }
    // A block that lies beyond the file is dropped, the picture still loads.
    const TTIFFGraphic g = LoadTiff(Basic(1, 1, 8, 1, 1).Strip({5}).RawTag(34675, 7, 5000, 0x10000).Build());
    EXPECT_TRUE(g.Metadata.Icc.empty());
    EXPECT_EQ(Colours(g), (std::vector<TColor>{Gray(5)}));
}

// --- Limits -----------------------------------------------------------------------------------

long PeakResidentKiB() {
    // On Linux ru_maxrss is given in KiB and is the highest value the process has reached so far.
    // It never falls, so the difference between two readings shows only growth beyond the earlier
    // peak.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST(TTIFFGraphic, StripsBeyondTheFileAreRefusedBeforeThePictureIsAllocated) {
    // 240 bytes that declare an 18000 x 19000 RGB strip (1 GB): the strip
    // lies mostly beyond the end of the file. It used to allocate the bitmap
    // and the strip buffer, 2 GB, before finding that out.
    const Bytes file = vxtest::ReadFileBytes(std::string(VX_FUZZ_CORPUS) + "/../regressions/tiff/strip_beyond_the_file.tif");
    // Makes sure that the stored file is the one the test was written for before its behaviour is
    // judged.
    ASSERT_EQ(file.size(), 240u);
    // Read after the file is in memory and right before the load, so that the growth measured
    // below belongs to the reader.
    const long before = PeakResidentKiB();
    EXPECT_EQ(ErrorOf([&] { LoadTiff(file); }), "stream error");
    // The bound is 64 MiB, far above what refusing a small file takes and far below the 1 GB that
    // the picture alone would need.
    EXPECT_LT(PeakResidentKiB() - before, 64 * 1024);
}

TEST(TTIFFGraphic, ReadInfoGivesWhatTheLoadGives) {
    for (const char* name : {"rgb8_lzw.tif", "pal4_lzw.tif", "mono1.tif", "rgba8_lzw.tif", "rgba8_assoc.tif", "tiled.tif",
                             "jpeg.tif", "rgba16.tif", "oriented6.tif", "bigtiff.tif", "float32_alpha.tif",
                             "gray12.tif"}) {
        SCOPED_TRACE(name);
        const Bytes file = vxtest::ReadFileBytes(vxtest::DataPath(std::string("tiff/") + name));
        const TTIFFGraphic g = LoadTiff(file);
        TMemoryStream s(file.data(), file.size());
        TPictureInfo info;
        // ReadInfo runs on a new object and a new stream, so it cannot borrow anything from the
        // load. For a picture turned upright its width and height must already be exchanged, as
        // they are in the loaded one.
        ASSERT_TRUE(TTIFFGraphic().ReadInfo(s, info));
        EXPECT_EQ(info.Width, g.Width());
        EXPECT_EQ(info.Height, g.Height());
        EXPECT_EQ(info.BitsPerPixel, int(g.Bpp()));
        EXPECT_EQ(info.HasAlpha, g.AlphaFormat() != TAlphaFormat::afIgnored);
    }
}

// --- Files written by ImageMagick and the libtiff tools (tests/data/tiff/make.sh) ---------------

struct RealCase {
    const char* File;
    const char* Reference;
    TPixelFormat Format;
};

// Many rows share a reference because they hold the same picture in different storage. The loaded
// picture is compared without compositing, which is why rgba8_lzw.tif matches the plain RGB
// reference here and appears again in kAlphaFiles with a reference over white.
const RealCase kRealFiles[] = {
    {"tiff/gray8_none.tif", "tiff/gray_reference.ppm", TPixelFormat::pf8bit},
    {"tiff/gray8_miniswhite.tif", "tiff/gray_negative_reference.ppm", TPixelFormat::pf8bit},
    {"tiff/gray16_lzw_be.tif", "tiff/gray_reference.ppm", TPixelFormat::pf8bit},
    {"tiff/gray8_packbits_be_strips.tif", "tiff/gray_reference.ppm", TPixelFormat::pf8bit},
    {"tiff/mono1.tif", "tiff/mono_reference.ppm", TPixelFormat::pf1bit},
    {"tiff/mono1_miniswhite_packbits.tif", "tiff/mono_reference.ppm", TPixelFormat::pf1bit},
    {"tiff/pal8.tif", "tiff/pal8_reference.ppm", TPixelFormat::pf8bit},
    {"tiff/pal4_lzw.tif", "tiff/pal4_reference.ppm", TPixelFormat::pf4bit},
    {"tiff/rgb8_none.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/rgb8_lzw.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/rgb8_lzw_pred.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/rgb8_packbits.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/rgb8_be.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/rgb8_lzw_be_strips.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/rgb16_be.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/rgb16_lzw_pred.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/rgba8_lzw.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf32bit},
    {"tiff/cmyk8.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/multipage.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},  // first page
    {"tiff/gray4.tif", "tiff/gray4_reference.ppm", TPixelFormat::pf4bit},
};

// Read through libtiff, compared with ImageMagick's or tiff2rgba's decoding
// (alpha composited over white) within one level.
const RealCase kLibraryFiles[] = {
    {"tiff/deflate_pred.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/tiled.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/planar.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/bigtiff.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/g4.tif", "tiff/mono_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/g3.tif", "tiff/mono_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/jpeg.tif", "tiff/jpeg_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/rgba16.tif", "tiff/rgba16_reference.ppm", TPixelFormat::pf32bit},
    {"tiff/oriented6.tif", "tiff/oriented6_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/float16.tif", "tiff/float16_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/float32.tif", "tiff/float32_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/float64.tif", "tiff/float64_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/float32_alpha.tif", "tiff/float32_alpha_reference.ppm", TPixelFormat::pf32bit},
    {"tiff/int32.tif", "tiff/int32_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/gray12.tif", "tiff/gray12_reference.ppm", TPixelFormat::pf24bit},
    // Bits stored lowest first in each byte (FillOrder 2).
    {"tiff/gray4_fillorder2.tif", "tiff/gray4_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/gray8_fillorder2.tif", "tiff/gray_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/rgb8_fillorder2.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
    {"tiff/rgb16_fillorder2.tif", "tiff/rgb_reference.ppm", TPixelFormat::pf24bit},
};

// The reader's own alpha layouts, composited over white, against ImageMagick.
const RealCase kAlphaFiles[] = {
    {"tiff/rgba8_lzw.tif", "tiff/rgba_over_white_reference.ppm", TPixelFormat::pf32bit},
    {"tiff/rgba8_assoc.tif", "tiff/rgba_assoc_over_white_reference.ppm", TPixelFormat::pf32bit},
};

TEST(TTIFFGraphic, ReadsFilesWrittenByImageMagick) {
    for (const RealCase& c : kRealFiles) {
        SCOPED_TRACE(c.File);
        TTIFFGraphic g;
        g.LoadFromFile(vxtest::DataPath(c.File));
        EXPECT_EQ(g.PixelFormat(), c.Format);
        // No difference is allowed, unlike for the files read through libtiff, because these
        // layouts are decoded by the reader itself.
        EXPECT_EQ(vxtest::CountDifferences(g, vxtest::ReadNetpbm(vxtest::DataPath(c.Reference))), 0);
    }
}

TEST(TTIFFGraphic, ReadsLibtiffLayoutsAndAlphaWithinOneLevel) {
    // The tables are arrays of different lengths and so of different types; viewing them as spans
    // lets one loop go through both.
    for (const std::span<const RealCase> table : {std::span<const RealCase>(kLibraryFiles), std::span<const RealCase>(kAlphaFiles)})
        for (const RealCase& c : table) {
            SCOPED_TRACE(c.File);
            TTIFFGraphic g;
            g.LoadFromFile(vxtest::DataPath(c.File));
            EXPECT_EQ(g.PixelFormat(), c.Format);
            EXPECT_LE(vxfamily::MaxDifference(g, vxtest::ReadNetpbm(vxtest::DataPath(c.Reference))), 1);
        }
}

TEST(TTIFFGraphic, DamagedFilesFailCleanly) {
    // Mutations and truncations of real files: each loads into a picture
    // that converts, or fails with an error of the program's hierarchy.
    std::vector<vxtest::HostileCase> cases;
    for (const std::span<const RealCase> table : {std::span<const RealCase>(kRealFiles), std::span<const RealCase>(kLibraryFiles),
                                                  std::span<const RealCase>(kAlphaFiles)})
        for (const RealCase& c : table) {
            const Bytes good = vxtest::ReadFileBytes(vxtest::DataPath(c.File));
            ASSERT_FALSE(good.empty());
            // Every file gives 100 damaged copies. The seed determines where and how each is
            // damaged and is part of the case's name, so a failing copy can be made again on its
            // own.
            for (unsigned seed = 1; seed <= 100; ++seed) {
                Bytes bad = good;
                const Bytes noise = vxtest::SampleBytes(12, seed);
                // One to six bytes are changed. The 12 noise bytes are just enough: two of them
                // choose the position and byte k + 6 is the new value, with 11 as the highest
                // index for k = 5.
                for (int k = 0; k < 1 + int(seed % 6); ++k) {
                    // Half the hits land in the directory at the end, where the tags are.
                    const std::size_t span = seed % 2 ? bad.size() : std::min<std::size_t>(bad.size(), 300);
                    // Positions count back from the last byte. Odd seeds may use the whole file,
                    // while even ones stay within the last 300 bytes.
                    bad[bad.size() - 1 - (noise[2 * k] * 257u + noise[2 * k + 1] * 13u + seed * 31u) % span] = noise[k + 6];
                }
                // Every seventh copy is also cut, to seed x 5 bytes if the file is longer than
                // that: 35 bytes for seed 7 and 490 for seed 98. Such a copy usually loses its
                // directory.
                if (seed % 7 == 0) bad.resize(seed * 5 % bad.size());
                cases.push_back({std::string(c.File) + " damaged " + std::to_string(seed), std::move(bad)});
            }
        }
    // Has to stay alive during the call below. Without the lower limit a damaged width or height
    // could make a single case allocate and decode a huge picture.
    const vxtest::PictureLimit limit(std::size_t(1) << 26);
    vxtest::ExpectCleanLoads(TTIFFGraphic::StaticClass(), cases, [](const Exception&) { return true; });
}

TEST(TTIFFGraphic, CliDecodesTifAndTiff) {
    const vxtest::RgbPicture ref = vxtest::ReadNetpbm(vxtest::DataPath("tiff/rgb_reference.ppm"));
    vxtest::TempDir dir;
    // The same bytes are decoded under three names, so the extension and its case are the only
    // things that vary.
    for (const char* ext : {"tif", "tiff", "TIF"}) {
        SCOPED_TRACE(ext);
        const std::string in = dir.File(std::string("picture.") + ext);
        // copy_file fails on an existing target unless told to overwrite. Where file names ignore
        // case, picture.TIF is the same file as picture.tif from the first pass.
        std::filesystem::copy_file(vxtest::DataPath("tiff/rgb8_lzw_be_strips.tif"), in,
                                   std::filesystem::copy_options::overwrite_existing);
        const std::string out = dir.File("decoded.ppm");
        std::string err;
        // The program runs as a separate process, and its standard error is kept so that a failed
        // run shows the reason.
        ASSERT_EQ(vxtest::RunProgram({VX_CLI_PATH, "decode", in, out}, nullptr, &err), 0) << err;
        const vxtest::RgbPicture got = vxtest::ReadNetpbm(out);
        EXPECT_EQ(got.Width, ref.Width);
        EXPECT_EQ(got.Rgb, ref.Rgb);
    }
}

}  // namespace
