#include <gtest/gtest.h>

#include <algorithm>

#include "formats/family/ReaderFamily.h"
#include "formats/family/ReaderFamilyAutodesk.h"
#include "formats/family/ReaderFamilyCut.h"
#include "formats/family/ReaderFamilyNetpbm.h"
#include "formats/family/ReaderFamilyRla.h"
#include "formats/family/ReaderFamilySgi.h"
#include "formats/ReaderFamilyTestUtil.h"
#include "formats/Registry.h"

using namespace vx;
using namespace vxfamily;

namespace {

const char* const kNotSgi = "Not a valid sgi, bw or rgb(a) image.";

// --- Registration of the five later readers of the family ---------------------

TEST(ReaderFamily, RegistersTheLaterReadersInTableOrder) {
    InitializeFormats();
    const TGraphicClass* mine[] = {&TSGIGraphic::StaticClass(), &TRLAGraphic::StaticClass(),
                                   &TPPMGraphic::StaticClass(), &TAutodeskGraphic::StaticClass(),
                                   &TCUTGraphic::StaticClass()};
    std::vector<std::string> seen;
    for (const TFileFormat& f : FileFormats())
        if (std::find(std::begin(mine), std::end(mine), f.GraphicClass) != std::end(mine))
            seen.push_back(f.Extension + " " + f.Description + " " + f.GraphicClass->Name);
    const std::vector<std::string> expected = {
        "sgi SGI true color images TSGIGraphic",  "rpf SGI Wavefront images TRLAGraphic",
        "rla SGI Wavefront images TRLAGraphic",   "rgba SGI true color images TSGIGraphic",
        "rgb SGI true color images TSGIGraphic",  "ppm Portable pixel map images TPPMGraphic",
        "pgm Portable grayscale images TPPMGraphic", "pbm Portable b&w images TPPMGraphic",
        "pic Autodesk images TAutodeskGraphic",   "cut Dr. Halo images TCUTGraphic",
        "cel Autodesk images TAutodeskGraphic",   "bw SGI black/white images TSGIGraphic",
        // Registered after the family: the other Netpbm endings.
        "pnm Images Netpbm TPPMGraphic",          "pam Images Netpbm PAM TPPMGraphic",
    };
    EXPECT_EQ(seen, expected);
    for (const TGraphicClass* c : mine) {
        EXPECT_TRUE(c->InheritsFrom(&TBitmap::StaticClass())) << c->Name;
        EXPECT_EQ(FindReaderByClassName(c->Name), c);
    }
    for (const char* e : {"SGI", "Rgb", "RGBA", "bw", "RLA", "rpf", "PPM", "pgm", "PBM", "pic", "CEL", "cut"}) {
        const TGraphicClass* c = FindReaderByExtension(e);
        EXPECT_TRUE(c && std::find(std::begin(mine), std::end(mine), c) != std::end(mine)) << e;
    }
}

// --- SGI ----------------------------------------------------------------------

// An SGI file. Planes[k] holds channel k's samples in file order: file row 0
// (the bottom row of the picture) first.
struct SgiLayout {
    bool Rle = false;
    int Bpc = 1;
    // BuildSgi writes Channels as given but stores as many planes as Planes has, so the two may
    // differ: one case has Channels = 0 with one plane. A plane needs Width * Height samples, row
    // after row.
    int Width = 2, Height = 2, Channels = 3;
    std::vector<std::vector<unsigned>> Planes;
};

// High byte first. Run counts and the terminating zero go through here too, so with 2-byte samples
// a literal count of 2 is written as 00 82.
void PutSample(Bytes& b, unsigned v, int bpc) {
    if (bpc == 2) b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}

// Byte offsets of the start and length entries of row r of channel k.
std::size_t StartEntry(const SgiLayout& s, int r, int k) { return 512 + 4 * std::size_t(r + k * s.Height); }
// Both tables hold 4-byte entries, the rows of channel 0 first, and the lengths follow the starts.
// In a 2 x 2 file with three channels, red of file row 1 has its start at 516 and its length at
// 516 + 4 * 2 * 3 = 540. A channel count of 0 is treated as 1 here and in BuildSgi.
std::size_t LengthEntry(const SgiLayout& s, int r, int k) {
    return StartEntry(s, r, k) + 4 * std::size_t(s.Height) * std::size_t(std::max(s.Channels, 1));
}

// After the 512-byte header come either the raw samples, plane after plane, or the two tables and
// the encoded rows. The 2 x 2 run-length file with three channels has 2 * 3 * 8 = 48 bytes of
// tables, so its first row starts at 560; six rows of 4 bytes (82, two samples, 00) end it at 584.
Bytes BuildSgi(const SgiLayout& s) {
    Bytes b(512, 0);
    SetBe16(b, 0, 474);
    b[2] = s.Rle ? 1 : 0;
    b[3] = std::uint8_t(s.Bpc);
    SetBe16(b, 4, 3);
    SetBe16(b, 6, unsigned(s.Width));
    SetBe16(b, 8, unsigned(s.Height));
    SetBe16(b, 10, unsigned(s.Channels));
    const std::size_t w = std::size_t(s.Width);
    if (!s.Rle) {
        for (const auto& plane : s.Planes)
            for (unsigned v : plane) PutSample(b, v, s.Bpc);
        return b;
    }
    const std::size_t entries = std::size_t(s.Height) * std::size_t(std::max(s.Channels, 1));
    b.resize(512 + 8 * entries, 0);
    for (std::size_t k = 0; k < s.Planes.size(); ++k)
        for (int r = 0; r < s.Height; ++r) {
            // Literal runs of up to 127 samples, then the terminating zero.
            Bytes row;
            // The high bit of a count marks a literal run and the low 7 bits hold its length,
            // hence the limit: a row of 130 is split into 127 and 3. With the bit clear, the next
            // sample is repeated.
            for (std::size_t x = 0; x < w; x += 127) {
                const std::size_t n = std::min<std::size_t>(127, w - x);
                PutSample(row, unsigned(0x80 | n), s.Bpc);
                for (std::size_t i = 0; i < n; ++i) PutSample(row, s.Planes[k][std::size_t(r) * w + x + i], s.Bpc);
            }
            PutSample(row, 0, s.Bpc);
            const std::size_t at = StartEntry(s, r, int(k)), len = LengthEntry(s, r, int(k));
            const std::uint32_t start = std::uint32_t(b.size());
            SetBe16(b, at, start >> 16);
            SetBe16(b, at + 2, start & 0xFFFF);
            const std::uint32_t samples = std::uint32_t(row.size()) / std::uint32_t(s.Bpc);
            SetBe16(b, len, samples >> 16);
            SetBe16(b, len + 2, samples & 0xFFFF);
            b.insert(b.end(), row.begin(), row.end());
        }
    return b;
}

void SetBe32At(Bytes& b, std::size_t at, std::uint32_t v) {
    SetBe16(b, at, v >> 16);
    SetBe16(b, at + 2, v & 0xFFFF);
}

// Each is one plane of a 2 x 2 picture in file order: 10, 20 is the bottom row of red and 30, 40
// the top.
const std::vector<unsigned> kRed = {10, 20, 30, 40}, kGreen = {1, 2, 3, 4}, kBlue = {100, 110, 120, 130},
                            kAlpha = {200, 201, 202, 203};
// The picture of kRed, kGreen, kBlue, top row (file row 1) first.
const std::vector<TColor> kRgb = {RGBColor(30, 3, 120), RGBColor(40, 4, 130), RGBColor(10, 1, 100),
                                  RGBColor(20, 2, 110)};

TColor Gray(std::uint8_t v) { return RGBColor(v, v, v); }

// Widens samples to two bytes with a chosen low byte. 10 with low 0xFF becomes 0x0AFF and must
// decode to 10: the high byte is taken as it is, where rounding to the nearest level would give
// 11.
std::vector<unsigned> Wide(const std::vector<unsigned>& p, unsigned low) {
    std::vector<unsigned> out;
    for (unsigned v : p) out.push_back((v << 8) | low);
    return out;
}

TEST(TSGIGraphic, DecodesTheLayouts) {
    struct Case {
        const char* Name;
        SgiLayout Layout;
        TPixelFormat Format;
        std::vector<TColor> Expected;
        std::vector<std::uint8_t> Alpha;  // fourth bytes, top row first
    };
    const std::vector<TColor> gray = {Gray(30), Gray(40), Gray(10), Gray(20)};
    const Case cases[] = {
        {"one channel: gray, first file row at the bottom", {false, 1, 2, 2, 1, {kRed}}, TPixelFormat::pf8bit, gray, {}},
        {"one channel run-length", {true, 1, 2, 2, 1, {kRed}}, TPixelFormat::pf8bit, gray, {}},
        {"three channels", {false, 1, 2, 2, 3, {kRed, kGreen, kBlue}}, TPixelFormat::pf24bit, kRgb, {}},
        {"three channels run-length", {true, 1, 2, 2, 3, {kRed, kGreen, kBlue}}, TPixelFormat::pf24bit, kRgb, {}},
        {"four channels keep alpha", {true, 1, 2, 2, 4, {kRed, kGreen, kBlue, kAlpha}}, TPixelFormat::pf32bit,
         kRgb, {202, 203, 200, 201}},
        {"2-byte samples give their high byte", {false, 2, 2, 2, 3, {Wide(kRed, 0xFF), Wide(kGreen, 0x80), Wide(kBlue, 1)}},
         TPixelFormat::pf24bit, kRgb, {}},
        {"2-byte samples run-length", {true, 2, 2, 2, 3, {Wide(kRed, 0xFF), Wide(kGreen, 0x80), Wide(kBlue, 1)}},
         TPixelFormat::pf24bit, kRgb, {}},
        {"two channels: gray of the first", {false, 1, 2, 2, 2, {kRed, kBlue}}, TPixelFormat::pf8bit, gray, {}},
        {"channel count 0: one gray channel", {true, 1, 2, 2, 0, {kRed}}, TPixelFormat::pf8bit, gray, {}},
        {"zero height", {false, 1, 5, 0, 3, {}}, TPixelFormat::pf24bit, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSGIGraphic sgi;
        Load(sgi, BuildSgi(c.Layout));
        EXPECT_EQ(sgi.PixelFormat(), c.Format);
        EXPECT_EQ(sgi.Width(), c.Layout.Width);
        EXPECT_EQ(sgi.Height(), c.Layout.Height);
        EXPECT_EQ(Colours(sgi), c.Expected);
        // An 8-bit picture gets its colours through its palette, so the gray ramp has to be right
        // as well as the pixel values.
        if (c.Format == TPixelFormat::pf8bit) {
            EXPECT_EQ(sgi.Palette(), GrayRampPalette());
        }
        // Stays empty for the other formats, which matches the empty Alpha of their cases.
        std::vector<std::uint8_t> alpha;
        if (c.Format == TPixelFormat::pf32bit)
            for (int y = 0; y < sgi.Height(); ++y)
                for (int x = 0; x < sgi.Width(); ++x) alpha.push_back(sgi.ScanLine(y)[4 * x + 3]);
        EXPECT_EQ(alpha, c.Alpha);
    }
}

TEST(TSGIGraphic, RejectsWhatItCannotRead) {
    const SgiLayout rle{true, 1, 2, 2, 3, {kRed, kGreen, kBlue}};
    const Bytes good = BuildSgi(rle);
    Bytes badMagic = good;
    SetBe16(badMagic, 0, 475);
    Bytes bpc3 = good;
    bpc3[3] = 3;
    Bytes bpc0 = good;
    bpc0[3] = 0;
    // 65535 rows of 65535 channels: 34 GB of tables the file does not hold.
    Bytes hugeTables(512, 0);
    // Width stays 4, so the picture itself is small and the tables are what fails. Their size,
    // 65535 * 65535 * 8 bytes, does not fit in 32 bits.
    SetBe16(hugeTables, 0, 474);
    hugeTables[2] = 1;
    hugeTables[3] = 1;
    SetBe16(hugeTables, 6, 4);
    SetBe16(hugeTables, 8, 65535);
    SetBe16(hugeTables, 10, 65535);
    // Without run-length storage there are no tables to miss, so the picture size decides: 65535 x
    // 65535 at 4 bytes per pixel is about 17 GB.
    Bytes huge = hugeTables;
    huge[2] = 0;
    SetBe16(huge, 6, 65535);
    SetBe16(huge, 10, 4);

    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
    };
    // 300 bytes end inside the 512-byte header; 542 bytes end inside the 48 bytes of tables that
    // follow it.
    const Case cases[] = {
        {"bad magic", badMagic, kNotSgi},
        {"3-byte samples", bpc3, kNotSgi},
        {"0-byte samples", bpc0, kNotSgi},
        {"empty file", {}, "read error"},
        {"header cut short", Bytes(good.begin(), good.begin() + 300), "read error"},
        {"tables cut short", Bytes(good.begin(), good.begin() + 512 + 30), "read error"},
        {"tables far beyond the file", hugeTables, "read error"},
        {"65535 x 65535 with four channels", huge, "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSGIGraphic sgi;
        EXPECT_EQ(ErrorOf([&] { Load(sgi, c.File); }), c.Error);
    }
}

// Damaged rows take what the file holds, never more than the row.
TEST(TSGIGraphic, DamagedRowsStayInsideTheirRow) {
    const SgiLayout rle{true, 1, 2, 2, 3, {kRed, kGreen, kBlue}};
    const Bytes good = BuildSgi(rle);

    Bytes offsetPastEnd = good;  // red of file row 1 (the top row)
    // Only the start of red is changed, so green and blue of the same row must still arrive
    // through their own entries.
    SetBe32At(offsetPastEnd, StartEntry(rle, 1, 0), 0xFFFFFFF0u);
    // The stored lengths are no help here: a row has to end at its terminating zero or when its 2
    // pixels are full.
    Bytes hugeLength = good;
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 2; ++r) SetBe32At(hugeLength, LengthEntry(rle, r, k), 0xFFFFFFFFu);
    // Green of file row 0 repeats 9 for 127 samples in a 2-pixel row.
    Bytes longRun = good;
    // The new row is appended, so the other offsets stay valid and only green's table entries have
    // to change. Its two runs ask for 254 samples where 2 fit.
    const std::uint32_t runAt = std::uint32_t(longRun.size());
    longRun.insert(longRun.end(), {0x7F, 9, 0x7F, 9, 0});
    SetBe32At(longRun, StartEntry(rle, 0, 1), runAt);
    SetBe32At(longRun, LengthEntry(rle, 0, 1), 5);
    // Blue of file row 0 points into the middle of the tables.
    Bytes intoTables = good;
    // 512 is the start entry for red of file row 0. It holds 560 = 0x230, and its first three
    // bytes are what gets read as packets.
    SetBe32At(intoTables, StartEntry(rle, 0, 2), 512);
    SetBe32At(intoTables, LengthEntry(rle, 0, 2), 3);
    const SgiLayout raw{false, 1, 2, 2, 3, {kRed, kGreen, kBlue}};
    const Bytes rawGood = BuildSgi(raw);
    // Planes are stored one after the other, so the last byte of the file is blue of the top right
    // pixel, the one sample lost.
    const Bytes rawShort(rawGood.begin(), rawGood.end() - 1);  // blue of file row 1 cut after 1 sample

    struct Case {
        const char* Name;
        Bytes File;
        std::vector<TColor> Expected;
    };
    const Case cases[] = {
        {"row offset past the end: that channel is 0", offsetPastEnd,
         {RGBColor(0, 3, 120), RGBColor(0, 4, 130), kRgb[2], kRgb[3]}},
        {"row lengths beyond the file", hugeLength, kRgb},
        {"a run past the row end is cut at the row end", longRun,
         {kRgb[0], kRgb[1], RGBColor(10, 9, 100), RGBColor(20, 9, 110)}},
        // The table bytes there are 00 00 02 ..: a run of 0 ends the row at once.
        {"row offset into the tables", intoTables, {kRgb[0], kRgb[1], RGBColor(10, 1, 0), RGBColor(20, 2, 0)}},
        {"uncompressed data cut short", rawShort, {RGBColor(30, 3, 120), RGBColor(40, 4, 0), kRgb[2], kRgb[3]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSGIGraphic sgi;
        Load(sgi, c.File);
        EXPECT_EQ(Colours(sgi), c.Expected);
    }
}

TEST(TSGIGraphic, ReadsFilesWrittenByPublicTools) {
    // TPicture has to find the reader by itself, so the formats are registered before
    // LoadFromFile.
    InitializeFormats();
    struct Case {
        const char* File;  // ImageMagick, except rgb16_rle.sgi (netpbm)
        const char* Reference;
        TPixelFormat Format;
    };
    const Case cases[] = {
        {"sgi/rgb_rle.sgi", "sgi/reference.ppm", TPixelFormat::pf24bit},
        {"sgi/rgb_raw.sgi", "sgi/reference.ppm", TPixelFormat::pf24bit},
        {"sgi/rgb16_raw.rgb", "sgi/reference.ppm", TPixelFormat::pf24bit},
        {"sgi/rgb16_rle.sgi", "sgi/reference.ppm", TPixelFormat::pf24bit},
        {"sgi/rgba_rle.rgba", "sgi/reference.ppm", TPixelFormat::pf32bit},
        {"sgi/gray_rle.bw", "sgi/gray_reference.ppm", TPixelFormat::pf8bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TPicture picture;
        picture.LoadFromFile(vxtest::DataPath(c.File));
        // No class is named to the picture, so the cast shows that the file went to the SGI
        // reader. ASSERT ends the test on null because sgi is dereferenced right after.
        const auto* sgi = dynamic_cast<const TSGIGraphic*>(picture.Graphic());
        ASSERT_NE(sgi, nullptr);
        EXPECT_EQ(sgi->PixelFormat(), c.Format);
        EXPECT_EQ(vxtest::CountDifferences(*sgi, vxtest::ReadNetpbm(vxtest::DataPath(c.Reference))), 0);
        LoadDamagedCopies(TSGIGraphic::StaticClass(), vxtest::ReadFileBytes(vxtest::DataPath(c.File)), 100);
    }
    // The alpha channel (a vertical ramp) as the fourth byte.
    TSGIGraphic sgi;
    sgi.LoadFromFile(vxtest::DataPath("sgi/rgba_rle.rgba"));
    const vxtest::RgbPicture alpha = vxtest::ReadNetpbm(vxtest::DataPath("sgi/rgba_alpha.ppm"));
    long differences = 0;
    for (int y = 0; y < alpha.Height; ++y)
        for (int x = 0; x < alpha.Width; ++x)
            if (sgi.ScanLine(y)[4 * x + 3] != (alpha.At(x, y) & 0xFF)) ++differences;
    EXPECT_EQ(differences, 0);
}

TEST(TSGIGraphic, DecodesThroughTheCliUnderEachExtension) {
    vxtest::TempDir dir;
    const vxtest::RgbPicture ref = vxtest::ReadNetpbm(vxtest::DataPath("sgi/reference.ppm"));
    // The same three-channel file is used under each name, bw and rgba included: the picture must
    // follow the header, and the extension only has to lead to the reader.
    for (const char* ext : {"sgi", "rgb", "rgba", "bw", "SGI"}) {
        SCOPED_TRACE(ext);
        const std::string in = dir.File(std::string("picture.") + ext);
        // On a file system that ignores case, picture.SGI is the picture.sgi of the first round,
        // and the copy would fail without overwrite_existing.
        std::filesystem::copy_file(vxtest::DataPath("sgi/rgb_rle.sgi"), in,
                                   std::filesystem::copy_options::overwrite_existing);
        const vxtest::RgbPicture got = DecodeWithCli(dir, in);
        EXPECT_EQ(got.Width, ref.Width);
        EXPECT_EQ(got.Rgb, ref.Rgb);
    }
}

TEST(TSGIGraphic, FourChannelsAreCompositedOverWhite) {
    // The fourth channel is straight alpha: against ImageMagick's compositing
    // within one level, and a file's alpha of 0 everywhere stays opaque.
    TSGIGraphic sgi;
    sgi.LoadFromFile(vxtest::DataPath("sgi/rgba_rle.rgba"));
    EXPECT_EQ(sgi.AlphaFormat(), TAlphaFormat::afDefined);
    EXPECT_LE(MaxDifference(sgi, vxtest::ReadNetpbm(vxtest::DataPath("sgi/rgba_over_white_reference.ppm"))), 1);
    TSGIGraphic clear;
    // Blended over white, alpha 0 would turn all four pixels white; the stored colours are
    // expected instead because no pixel has any alpha.
    Load(clear, BuildSgi({false, 1, 2, 2, 4, {kRed, kGreen, kBlue, {0, 0, 0, 0}}}));
    EXPECT_EQ(Colours(To24Bit(clear)), kRgb);
}

TEST(TSGIGraphic, CheckJudgesHeadersWithoutAFile) {
    // remaining is the number of bytes after the header. It matters for run-length files, whose
    // tables take 8 bytes per row and channel: 5 rows of 4 channels need 160, so 159 is a read
    // error. Raw files pass with 0, since missing samples are not an error of the header.
    auto header = [](bool rle, unsigned bpc, unsigned w, unsigned h, unsigned channels, std::uint64_t remaining) {
        TSgiHeader hd;
        hd.Magic = 474, hd.Storage = rle ? 1 : 0, hd.BytesPerSample = std::uint8_t(bpc);
        hd.Width = std::uint16_t(w), hd.Height = std::uint16_t(h), hd.Channels = std::uint16_t(channels);
        hd.Remaining = remaining;
        return hd;
    };
    TSgiHeader wrongMagic = header(false, 1, 2, 2, 3, 100);
    wrongMagic.Magic = 475;
    struct Case {
        const char* Name;
        TSgiHeader Header;
        std::string Error;
        TPixelFormat Format = TPixelFormat::pf8bit;
        unsigned Channels = 0;
        std::size_t TableEntries = 0;
    };
    const Case cases[] = {
        {"RGB", header(false, 1, 2, 2, 3, 0), "no error", TPixelFormat::pf24bit, 3, 0},
        {"RGBA, run-length: tables of height x channels", header(true, 2, 2, 5, 4, 160), "no error",
         TPixelFormat::pf32bit, 4, 20},
        {"two channels: the first one as gray", header(false, 1, 2, 2, 2, 0), "no error", TPixelFormat::pf8bit, 1, 0},
        {"no channel count: one channel's tables", header(true, 1, 2, 3, 0, 24), "no error", TPixelFormat::pf8bit, 1, 3},
        {"another magic", wrongMagic, kNotSgi},
        {"3-byte samples", header(false, 3, 2, 2, 3, 100), kNotSgi},
        {"run-length tables beyond the file", header(true, 1, 2, 5, 4, 159), "read error"},
        {"a picture above the limit", header(false, 1, 65535, 65535, 4, 0), "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSgiLayout lay;
        ASSERT_EQ(ErrorOf([&] { lay = CheckSgiHeader(c.Header); }), c.Error);
        // For a rejected header lay keeps its initial values, so the error text is all there is to
        // compare.
        if (c.Error != "no error") continue;
        EXPECT_EQ(lay.Format, c.Format);
        EXPECT_EQ(lay.Channels, c.Channels);
        EXPECT_EQ(lay.TableEntries, c.TableEntries);
        EXPECT_EQ(lay.Alpha, c.Channels == 4);
    }
}

// ReadInfo of every reader of this part of the family gives what its load gives.
TEST(ReaderFamily, ReadInfoOfTheLaterReadersGivesWhatTheLoadGives) {
    struct Case {
        const TGraphicClass* Class;
        const char* File;
    };
    const Case cases[] = {
        {&TSGIGraphic::StaticClass(), "sgi/rgba_rle.rgba"},   {&TSGIGraphic::StaticClass(), "sgi/gray_rle.bw"},
        {&TSGIGraphic::StaticClass(), "sgi/rgb16_raw.rgb"},   {&TPPMGraphic::StaticClass(), "netpbm/raw.pbm"},
        {&TPPMGraphic::StaticClass(), "netpbm/plain.ppm"},    {&TPPMGraphic::StaticClass(), "netpbm/rgb_alpha.pam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const Bytes file = vxtest::ReadFileBytes(vxtest::DataPath(c.File));
        auto loaded = c.Class->Create();
        Load(*loaded, file);
        // The reference form of dynamic_cast throws std::bad_cast if the loaded object is not a
        // TBitmap, so b needs no null check.
        const auto& b = dynamic_cast<const TBitmap&>(*loaded);
        TMemoryStream s(file.data(), file.size());
        TPictureInfo info;
        // A fresh object reads the info from its own stream, so nothing can be left over from the
        // load above.
        ASSERT_TRUE(c.Class->Create()->ReadInfo(s, info));
        EXPECT_EQ(info.Width, b.Width());
        EXPECT_EQ(info.Height, b.Height());
        EXPECT_EQ(info.BitsPerPixel, int(b.Bpp()));
        EXPECT_EQ(info.HasAlpha, b.AlphaFormat() != TAlphaFormat::afIgnored);
    }
}

}  // namespace
