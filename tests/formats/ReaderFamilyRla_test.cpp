#include <gtest/gtest.h>

#include "formats/family/ReaderFamilyRla.h"
#include "formats/ReaderFamilyTestUtil.h"

using namespace vx;
using namespace vxfamily;
using vxtest::Concat;

namespace {

const char* const kNotRgb = "RLA: image must be RGB(A).";

// A Wavefront RLA file. Rows[r] holds the channels of file row r, each as
// its run-length bytes (already encoded).
struct RlaLayout {
    // Window edges are inclusive, so the defaults give 1 - 0 + 1 = 2 columns and 2 rows. BuildRla
    // does not check them against Rows, which lets a case declare a window its rows do not fill.
    int Left = 0, Right = 1, Bottom = 0, Top = 1;
    int Channels = 3, Matte = 0;
    std::vector<std::vector<Bytes>> Rows;
};

// Literal packets: a negative count -n followed by n bytes.
Bytes Literal(const Bytes& values) {
    Bytes out;
    // One count byte covers at most 128 values, so 130 values become a packet of 128 (count byte
    // 0x80) and one of 2 (0xFE). Empty input gives no packet at all.
    for (std::size_t i = 0; i < values.size(); i += 128) {
        const std::size_t n = std::min<std::size_t>(128, values.size() - i);
        out.push_back(std::uint8_t(-int(n)));
        out.insert(out.end(), values.begin() + std::ptrdiff_t(i), values.begin() + std::ptrdiff_t(i + n));
    }
    return out;
}

// A run packet: n >= 0 repeats the next byte n + 1 times.
Bytes RunOf(int count, std::uint8_t value) { return {std::uint8_t(count - 1), value}; }

// Writes a 740-byte header, one 4-byte big-endian offset per row, counted from the start of the
// file, and then the rows. For TwoRows(false) the table fills bytes 740 to 747, row 0 starts at
// 748, row 1 at 763, and the file is 778 bytes long.
Bytes BuildRla(const RlaLayout& s) {
    Bytes b(740, 0);
    SetBe16(b, 8, unsigned(s.Left) & 0xFFFF);
    SetBe16(b, 10, unsigned(s.Right) & 0xFFFF);
    SetBe16(b, 12, unsigned(s.Bottom) & 0xFFFF);
    SetBe16(b, 14, unsigned(s.Top) & 0xFFFF);
    SetBe16(b, 20, unsigned(s.Channels));
    SetBe16(b, 22, unsigned(s.Matte));
    const std::size_t table = b.size();
    // The table gets its room before the rows, because each offset is the size b has reached when
    // its row begins.
    b.resize(table + 4 * s.Rows.size(), 0);
    for (std::size_t r = 0; r < s.Rows.size(); ++r) {
        const std::uint32_t at = std::uint32_t(b.size());
        SetBe16(b, table + 4 * r, at >> 16);
        SetBe16(b, table + 4 * r + 2, at & 0xFFFF);
        for (const Bytes& channel : s.Rows[r]) {
            PutBe16(b, unsigned(channel.size()));
            b.insert(b.end(), channel.begin(), channel.end());
        }
    }
    return b;
}

// Two file rows of 2 pixels: row 0 red (10, 20), green (1, 2), blue (100, 110);
// row 1 red (30, 40), green (3, 4), blue (120, 130); matte 200.. when asked.
RlaLayout TwoRows(bool matte) {
    RlaLayout s;
    s.Matte = matte ? 1 : 0;
    s.Rows = {{Literal({10, 20}), Literal({1, 2}), Literal({100, 110})},
              {Literal({30, 40}), RunOf(2, 3), Literal({120, 130})}};
    // A run of 2 would give green 3, 3; the literal gives the 3, 4 that kFileRow1 holds.
    s.Rows[1][1] = Literal({3, 4});
    if (matte) {
        s.Rows[0].push_back(Literal({200, 201}));
        s.Rows[1].push_back(RunOf(2, 202));
    }
    return s;
}

const std::vector<TColor> kFileRow0 = {RGBColor(10, 1, 100), RGBColor(20, 2, 110)};
const std::vector<TColor> kFileRow1 = {RGBColor(30, 3, 120), RGBColor(40, 4, 130)};

std::vector<TColor> Join(const std::vector<TColor>& a, const std::vector<TColor>& b) {
    std::vector<TColor> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(TRLAGraphic, DecodesRowsAndOrientation) {
    struct Case {
        const char* Name;
        RlaLayout Layout;
        int Width, Height;
        TPixelFormat Format;
        std::vector<TColor> Expected;  // top row first
    };
    RlaLayout topDown = TwoRows(false);
    topDown.Bottom = 1;
    topDown.Top = 0;
    RlaLayout offset = TwoRows(false);  // a window away from the origin, counted downwards
    offset.Left = -5;
    offset.Right = -4;
    offset.Bottom = 300;
    offset.Top = 299;
    RlaLayout fourNoMatte = TwoRows(false);
    fourNoMatte.Channels = 4;
    RlaLayout runs = TwoRows(false);
    // Green ends after one value, so its second pixel must stay 0. Blue mixes a run and a literal
    // in one channel: 5, then 6.
    runs.Rows[0] = {RunOf(2, 7), RunOf(1, 8) /* then nothing */, Concat({RunOf(1, 5), Literal({6})})};
    const Case cases[] = {
        {"bottom < top: first file row at the bottom", TwoRows(false), 2, 2, TPixelFormat::pf24bit,
         Join(kFileRow1, kFileRow0)},
        {"bottom > top: rows in file order", topDown, 2, 2, TPixelFormat::pf24bit, Join(kFileRow0, kFileRow1)},
        {"negative window coordinates", offset, 2, 2, TPixelFormat::pf24bit, Join(kFileRow0, kFileRow1)},
        {"four channels without matte give 24 bits", fourNoMatte, 2, 2, TPixelFormat::pf24bit,
         Join(kFileRow1, kFileRow0)},
        {"matte gives 32 bits", TwoRows(true), 2, 2, TPixelFormat::pf32bit, Join(kFileRow1, kFileRow0)},
        {"runs and a short channel", runs, 2, 2, TPixelFormat::pf24bit,
         Join(kFileRow1, {RGBColor(7, 8, 5), RGBColor(7, 0, 6)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRLAGraphic rla;
        Load(rla, BuildRla(c.Layout));
        EXPECT_EQ(rla.Width(), c.Width);
        EXPECT_EQ(rla.Height(), c.Height);
        EXPECT_EQ(rla.PixelFormat(), c.Format);
        EXPECT_EQ(Colours(rla), c.Expected);
    }
    TRLAGraphic rla;
    Load(rla, BuildRla(TwoRows(true)));
    EXPECT_EQ(rla.ScanLine(0)[3], 202);
    EXPECT_EQ(rla.ScanLine(1)[3], 200);
    EXPECT_EQ(rla.ScanLine(1)[7], 201);
}

// The picture is one pixel wide and its red value is the file row number, so file row 0 must come
// out at y = 99.
TEST(TRLAGraphic, HundredRowsFromBottomZeroToTop99) {
    RlaLayout s;
    s.Right = 0;
    s.Bottom = 0;
    s.Top = 99;
    for (int r = 0; r < 100; ++r) s.Rows.push_back({RunOf(1, std::uint8_t(r)), RunOf(1, 0), RunOf(1, 0)});
    TRLAGraphic rla;
    Load(rla, BuildRla(s));
    ASSERT_EQ(rla.Height(), 100);
    for (int y = 0; y < 100; ++y) EXPECT_EQ(rla.GetPixelColor(0, y), RGBColor(std::uint8_t(99 - y), 0, 0)) << y;
}

TEST(TRLAGraphic, RejectsWhatItCannotRead) {
    RlaLayout gray = TwoRows(false);
    gray.Channels = 1;
    RlaLayout five = TwoRows(false);
    five.Channels = 5;
    RlaLayout inverted = TwoRows(false);
    inverted.Left = 10;
    inverted.Right = 5;
    RlaLayout huge = TwoRows(false);
    // The widest window 16-bit edges allow: 32767 + 32768 + 1 = 65536 each way. The file still
    // holds a table of 2 entries, so the expected "out of memory" also requires the size check to
    // come before the table check.
    huge.Left = -32768;
    huge.Right = 32767;
    huge.Bottom = -32768;
    huge.Top = 32767;
    const Bytes good = BuildRla(TwoRows(false));
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
    };
    const Case cases[] = {
        {"one channel", BuildRla(gray), kNotRgb},
        {"five channels", BuildRla(five), kNotRgb},
        {"header cut short", Bytes(good.begin(), good.begin() + 700), "read error"},
        {"offset table cut short", Bytes(good.begin(), good.begin() + 745), "read error"},
        {"right < left", BuildRla(inverted), "other kind: Image bitmap non valide"},
        {"65536 x 65536 window", BuildRla(huge), "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRLAGraphic rla;
        EXPECT_EQ(ErrorOf([&] { Load(rla, c.File); }), c.Error);
    }
}

// Rows take what the file holds and never write past their end.
TEST(TRLAGraphic, DamagedRowsStayInsideTheirRow) {
    const RlaLayout s = TwoRows(false);
    const Bytes good = BuildRla(s);
    Bytes offsetPastEnd = good;  // file row 1, the top row
    // Byte 744 = 740 + 4 * 1 is the high half of row 1's table entry, so the offset becomes
    // 0x7FFF02FB.
    SetBe16(offsetPastEnd, 744, 0x7FFF);
    RlaLayout longRun = s;  // green of file row 0 repeats 128 times into 2 pixels
    // Blue of this row is still expected as 100, 110, so the reader must find the next channel by
    // the stored length, 4 bytes here, and not by how much it unpacked.
    longRun.Rows[0][1] = Concat({RunOf(128, 9), RunOf(128, 9)});
    Bytes lengthPastEnd = good;  // the last channel claims 60000 bytes
    // A channel here takes 2 length bytes and 3 data bytes, so the last length starts 5 bytes
    // before the end. The 3 bytes present must still be decoded.
    SetBe16(lengthPastEnd, good.size() - 5, 60000);
    RlaLayout longLiteral = s;  // 128 literal bytes for 2 pixels
    longLiteral.Rows[1][0] = Literal(Bytes(128, 50));
    struct Case {
        const char* Name;
        Bytes File;
        std::vector<TColor> Expected;
    };
    // Cutting 4 bytes leaves a single byte of the last channel's length, so blue of that row stays
    // 0.
    const Case cases[] = {
        {"row offset past the end: black row", offsetPastEnd, Join({clBlack, clBlack}, kFileRow0)},
        {"a run past the row end", BuildRla(longRun), Join(kFileRow1, {RGBColor(10, 9, 100), RGBColor(20, 9, 110)})},
        {"a literal past the row end", BuildRla(longLiteral), Join({RGBColor(50, 3, 120), RGBColor(50, 4, 130)}, kFileRow0)},
        {"channel length past the end of the file", lengthPastEnd, Join(kFileRow1, kFileRow0)},
        {"file cut inside the last row", Bytes(good.begin(), good.end() - 4),
         Join({RGBColor(30, 3, 0), RGBColor(40, 4, 0)}, kFileRow0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRLAGraphic rla;
        Load(rla, c.File);
        EXPECT_EQ(Colours(rla), c.Expected);
    }
    LoadDamagedCopies(TRLAGraphic::StaticClass(), BuildRla(TwoRows(true)));
}

TEST(TRLAGraphic, DecodesThroughTheCliUnderEachExtension) {
    vxtest::TempDir dir;
    for (const char* ext : {"rla", "rpf"}) {
        SCOPED_TRACE(ext);
        const std::string in = dir.File(std::string("picture.") + ext);
        vxtest::WriteFileBytes(in, BuildRla(TwoRows(true)));
        // The matte values 200 to 202 must not change the colours on the way out: the stored ones
        // are expected.
        EXPECT_EQ(Colours(DecodeWithCli(dir, in)), Join(kFileRow1, kFileRow0));
    }
}

TEST(TRLAGraphic, CheckJudgesHeadersWithoutAFile) {
    // remaining is the number of bytes after the header. The row table needs 4 per row, so 100
    // rows pass with 400 and fail with 399.
    auto header = [](int left, int right, int bottom, int top, int channels, int matte, std::uint64_t remaining) {
        TRlaHeader h;
        h.ActiveLeft = std::int16_t(left), h.ActiveRight = std::int16_t(right);
        h.ActiveBottom = std::int16_t(bottom), h.ActiveTop = std::int16_t(top);
        h.Channels = std::int16_t(channels), h.Matte = std::int16_t(matte), h.Remaining = remaining;
        return h;
    };
    struct Case {
        const char* Name;
        TRlaHeader Header;
        std::string Error;
        int Width = 0, Height = 0;
        bool BottomUp = false;
        TPixelFormat Format = TPixelFormat::pf24bit;
    };
    const Case cases[] = {
        {"bottom 0, top 99: 100 rows, the first at the bottom", header(0, 9, 0, 99, 3, 0, 400), "no error", 10, 100,
         true, TPixelFormat::pf24bit},
        {"bottom above top: rows in file order", header(-5, 4, 7, 6, 3, 1, 8), "no error", 10, 2, false,
         TPixelFormat::pf32bit},
        {"an empty window reads no table", header(5, 4, 0, 0, 3, 0, 0), "no error", 0, 1, false, TPixelFormat::pf24bit},
        {"one channel", header(0, 1, 0, 1, 1, 0, 8), kNotRgb},
        {"right < left - 1", header(5, 3, 0, 0, 3, 0, 8), "other kind: Image bitmap non valide"},
        {"row table beyond the file", header(0, 9, 0, 99, 3, 0, 399), "read error"},
        {"a picture above the limit", header(-32768, 32767, -32768, 32767, 4, 1, 1 << 20), "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRlaLayout lay;
        ASSERT_EQ(ErrorOf([&] { lay = CheckRlaHeader(c.Header); }), c.Error);
        if (c.Error != "no error") continue;
        EXPECT_EQ(lay.Width, c.Width);
        EXPECT_EQ(lay.Height, c.Height);
        EXPECT_EQ(lay.BottomUp, c.BottomUp);
        EXPECT_EQ(lay.Format, c.Format);
    }
}

}  // namespace
