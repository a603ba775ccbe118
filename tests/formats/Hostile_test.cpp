// Hostile files for the platform's readers (bitmap, JPEG, icon, metafile
// header), the content sniffer and the registry: each damaged or crafted
// file loads or fails with the reader's own error, never crashes or hangs,
// and a failed load through the registry leaves the caller's picture as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <string>

#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "convert/Engine.h"
#include "formats/ole/OleGraphic.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/Metafile.h"

using namespace vx;
using namespace vxtest;

namespace {

const std::string kCorpus = std::string(VX_FUZZ_CORPUS) + "/";

// A seed of a fuzz target; the icon and metafile ones are the tests'
// fixtures in tests/data.
Bytes CorpusFile(const std::string& name) {
    const bool fixture = name.compare(0, 4, "ico/") == 0 || name.compare(0, 9, "metafile/") == 0;
    Bytes b = ReadFileBytes((fixture ? std::string(VX_TEST_DATA) + "/" : kCorpus) + name);
    EXPECT_FALSE(b.empty()) << "missing file " << name;
    return b;
}

void Put16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// A Windows bitmap file: 14-byte file header, 40-byte info header, colour
// table, then the pixel bytes as given.
struct Bmp {
    std::int32_t width = 4, height = 2;
    unsigned bpp = 8;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;  // 0: the full table for bpp <= 8 is written
    std::vector<TPaletteEntry> palette;
    Bytes bits;
    std::int64_t bitsOffset = -1;  // -1: right after the table

    Bytes Build() const {
        Bytes out(54, 0);
        std::size_t entries = palette.size();
        if (bpp <= 8 && entries == 0) entries = std::size_t(1) << bpp;
        out[0] = 'B';
        out[1] = 'M';
        const std::size_t off = 54 + 4 * entries;
        Put32(out, 2, std::uint32_t(off + bits.size()));
        Put32(out, 10, std::uint32_t(bitsOffset < 0 ? off : std::uint32_t(bitsOffset)));
        Put32(out, 14, 40);
        Put32(out, 18, std::uint32_t(width));
        Put32(out, 22, std::uint32_t(height));
        Put16(out, 26, 1);
        Put16(out, 28, bpp);
        Put32(out, 30, compression);
        Put32(out, 34, std::uint32_t(bits.size()));
        Put32(out, 46, colorsUsed ? colorsUsed : std::uint32_t(palette.size()));
        for (std::size_t i = 0; i < entries; ++i) {
            const TPaletteEntry e = i < palette.size() ? palette[i] : TPaletteEntry{std::uint8_t(i), 0, 0, 0};
            out.insert(out.end(), {e.Blue, e.Green, e.Red, 0});
        }
        out.insert(out.end(), bits.begin(), bits.end());
        return out;
    }
};

Bmp Rle8(int w, int h, Bytes codes) {
    Bmp b;
    b.width = w;
    b.height = h;
    b.compression = 1;
    b.palette = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    b.bits = std::move(codes);
    return b;
}

// Limit for the tests of damaged seeds: a flipped size byte can declare
// pictures of hundreds of megabytes, which would only slow the test down.
constexpr std::size_t kDamagedLimit = std::size_t(16) << 20;

enum class Expect { Loads, Invalid, OutOfMemory };

struct CraftedCase {
    const char* name;
    Bytes bytes;
    Expect expect;
};

void RunCrafted(const TGraphicClass& cls, const std::vector<CraftedCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadOutcome r = LoadBytes(cls, c.bytes);
        switch (c.expect) {
            case Expect::Loads: EXPECT_TRUE(r.loaded) << r.errorType << ": " << r.message; break;
            case Expect::Invalid:
                EXPECT_FALSE(r.loaded);
                EXPECT_FALSE(r.errorType.empty());
                break;
            case Expect::OutOfMemory: EXPECT_EQ(r.message, msg::OutOfMemory); break;
        }
        if (c.expect != Expect::Loads) ExpectCleanLoads(cls, {{c.name, c.bytes}}, InvalidOrOutOfMemory);
    }
}

// Cuts and header flips of a valid file.
std::vector<HostileCase> Damaged(const Bytes& file, std::size_t headerBytes) {
    std::vector<HostileCase> all = Truncations(file);
    for (auto& c : HeaderFlips(file, headerBytes)) all.push_back(std::move(c));
    return all;
}

}  // namespace

// --- Windows bitmaps -------------------------------------------------------

TEST(HostileBitmap, CraftedFiles) {
    Bmp tall;
    tall.height = 1000;  // 4 x 1000 at 8 bits declared, one row present
    tall.bits = Bytes(4, 1);
    Bmp wide;
    wide.width = 0x7FFFFFFF;
    wide.height = 1;
    wide.bpp = 24;
    wide.bits = Bytes(16, 0);
    Bmp farOffset;
    farOffset.bits = Bytes(8, 1);
    farOffset.bitsOffset = 100000;
    Bmp depth2;
    depth2.bpp = 2;
    depth2.bits = Bytes(8, 0);
    Bmp depth64 = depth2;
    depth64.bpp = 64;
    Bmp jpegInBmp;
    jpegInBmp.bpp = 24;
    jpegInBmp.compression = 4;
    jpegInBmp.bits = Bytes(32, 0);
    Bmp hugeTable;  // a colour count far beyond the file: the table ends with the file
    hugeTable.colorsUsed = 0xFFFFFFFF;
    hugeTable.bits = Bytes(8, 3);
    Bmp zeroMasks;  // bit fields whose masks are all zero
    zeroMasks.bpp = 16;
    zeroMasks.compression = 3;
    zeroMasks.bits = Bytes(12, 0);  // three zero masks, then 4 x 2 pixels? no: masks come first
    zeroMasks.bits.resize(12 + 2 * 8, 0x5A);
    Bmp topDownRle = Rle8(4, 2, {0, 1});
    topDownRle.height = -2;

    Bytes headerTooBig = Bmp().Build();
    Put32(headerTooBig, 14, 4000);

    const std::vector<CraftedCase> cases = {
        {"declared height larger than the data", tall.Build(), Expect::Invalid},
        {"width 0x7FFFFFFF", wide.Build(), Expect::Invalid},
        {"pixel offset beyond the file", farOffset.Build(), Expect::Invalid},
        {"header size beyond the file", headerTooBig, Expect::Invalid},
        {"2 bits per pixel", depth2.Build(), Expect::Invalid},
        {"64 bits per pixel", depth64.Build(), Expect::Invalid},
        {"embedded JPEG compression", jpegInBmp.Build(), Expect::Invalid},
        {"RLE8 top-down", topDownRle.Build(), Expect::Invalid},
        {"RLE8 declaring 65535 x 65535", Rle8(65535, 65535, {0, 1}).Build(), Expect::OutOfMemory},
        {"RLE8 run past the row end", Rle8(4, 2, {200, 1, 0, 0, 2, 2, 0, 1}).Build(), Expect::Loads},
        {"RLE8 absolute run past the row end", Rle8(4, 2, {0, 6, 1, 2, 3, 1, 2, 3, 0, 1}).Build(), Expect::Loads},
        {"RLE8 absolute run beyond the data", Rle8(4, 2, {0, 200, 1, 2, 3}).Build(), Expect::Invalid},
        {"RLE8 delta beyond the picture", Rle8(4, 2, {0, 2, 255, 255, 1, 1, 0, 1}).Build(), Expect::Loads},
        {"RLE8 zero deltas only", Rle8(4, 2, {0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0}).Build(), Expect::Loads},
        {"RLE8 without end of bitmap", Rle8(4, 2, {4, 1}).Build(), Expect::Loads},
        {"RLE8 cut inside a delta", Rle8(4, 2, {0, 2, 1}).Build(), Expect::Invalid},
        {"colour count 0xFFFFFFFF", hugeTable.Build(), Expect::Loads},
        {"bit fields with zero masks", zeroMasks.Build(), Expect::Loads},
    };
    RunCrafted(TBitmap::StaticClass(), cases);
}

TEST(HostileBitmap, RunsStopAtTheRowEnd) {
    // A run of 200 red pixels in a 4-pixel row must not spill into the next
    // row: the second row (green) stays as its own codes set it.
    const Bytes file = Rle8(4, 2, {200, 1, 0, 0, 4, 2, 0, 1}).Build();
    TBitmap b;
    TMemoryStream s(file.data(), file.size());
    b.LoadFromStream(s);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(b.GetPixelColor(x, 1), RGBColor(255, 0, 0)) << x;  // bottom row, first in the file
        EXPECT_EQ(b.GetPixelColor(x, 0), RGBColor(0, 255, 0)) << x;
    }
}

TEST(HostileBitmap, IndicesBeyondTheColourTable) {
    // Two colours in the table, pixel values up to 255: those beyond the
    // table show black, in the bitmap and in the working picture.
    Bmp b;
    b.palette = {{255, 255, 255, 0}, {0, 0, 255, 0}};
    b.bits = {0, 1, 2, 255, 200, 1, 0, 77};
    const Bytes file = b.Build();
    TBitmap bmp;
    TMemoryStream s(file.data(), file.size());
    bmp.LoadFromStream(s);
    const TBitmap working = MakeWorkingBitmap(bmp);
    EXPECT_EQ(working.GetPixelColor(0, 1), RGBColor(255, 255, 255));
    EXPECT_EQ(working.GetPixelColor(1, 1), RGBColor(0, 0, 255));
    EXPECT_EQ(working.GetPixelColor(2, 1), clBlack);
    EXPECT_EQ(working.GetPixelColor(3, 1), clBlack);
    EXPECT_EQ(working.GetPixelColor(3, 0), clBlack);
}

TEST(HostileBitmap, DamagedSeeds) {
    const PictureLimit limit(kDamagedLimit);
    for (const char* name : {"rgb24.bmp", "mono1.bmp", "pal4.bmp", "pal8.bmp", "rle8.bmp", "rle4.bmp",
                             "rgb565.bmp", "argb32.bmp", "os2.bmp", "topdown.bmp"}) {
        SCOPED_TRACE(name);
        ExpectCleanLoads(TBitmap::StaticClass(), Damaged(CorpusFile(std::string("bmp/") + name), 70),
                         InvalidOrOutOfMemory);
    }
}

// --- JPEG ------------------------------------------------------------------

namespace {

// Offset of the first byte after the marker FF <code>, or npos.
std::size_t FindMarker(const Bytes& b, std::uint8_t code) {
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code) return i + 2;
    return std::string::npos;
}

// The file with the frame header's height and width replaced.
Bytes WithFrameSize(Bytes jpeg, unsigned width, unsigned height) {
    std::size_t sof = FindMarker(jpeg, 0xC0);
    if (sof == std::string::npos) sof = FindMarker(jpeg, 0xC2);
    EXPECT_NE(sof, std::string::npos);
    // Length (2), precision (1), then height and width, big endian.
    jpeg[sof + 3] = std::uint8_t(height >> 8);
    jpeg[sof + 4] = std::uint8_t(height);
    jpeg[sof + 5] = std::uint8_t(width >> 8);
    jpeg[sof + 6] = std::uint8_t(width);
    return jpeg;
}

Bytes SmallJpeg() { return EncodeJpeg(PatternBitmap(40, 30), 75); }

}  // namespace

TEST(HostileJpeg, CraftedFiles) {
    const Bytes jpeg = SmallJpeg();
    Bytes noEnd(jpeg.begin(), jpeg.end() - 2);  // no end-of-image marker
    // A large frame whose data ends early: refused at the end of the data,
    // without decoding the missing rows.
    Bytes largeCut = WithFrameSize(noEnd, 12000, 8000);
    const std::vector<CraftedCase> cases = {
        {"frame of 65500 x 65500", WithFrameSize(jpeg, 65500, 65500), Expect::OutOfMemory},
        {"frame of width 0", WithFrameSize(jpeg, 0, 30), Expect::Invalid},
        {"frame of 12000 x 8000, data for 40 x 30, no end", largeCut, Expect::Invalid},
        // Complete but for its end marker, as cameras and downloads leave them.
        {"no end-of-image marker", noEnd, Expect::Loads},
        {"only the start marker", {0xFF, 0xD8}, Expect::Invalid},
        {"empty", {}, Expect::Invalid},
    };
    RunCrafted(TJPEGImage::StaticClass(), cases);
}

TEST(HostileJpeg, EndlessScansAreRefused) {
    // A progressive file whose last scan is repeated: a few repeats still
    // decode, hundreds are refused before they cost minutes on a large frame.
    const Bytes file = CorpusFile("jpeg/progressive.jpg");
    std::size_t last = std::string::npos;
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) last = i;
    ASSERT_NE(last, std::string::npos);
    const Bytes scan(file.begin() + std::ptrdiff_t(last), file.end() - 2);
    auto repeated = [&](int times) {
        Bytes b(file.begin(), file.end() - 2);
        for (int i = 0; i < times; ++i) b.insert(b.end(), scan.begin(), scan.end());
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    EXPECT_TRUE(LoadBytes(TJPEGImage::StaticClass(), repeated(3)).loaded);
    const LoadOutcome many = LoadBytes(TJPEGImage::StaticClass(), repeated(600));
    EXPECT_FALSE(many.loaded);
    EXPECT_EQ(many.errorType, typeid(EJPEG).name());
}

TEST(HostileJpeg, DamagedSeeds) {
    const PictureLimit limit(kDamagedLimit);
    for (const char* name : {"baseline.jpg", "progressive.jpg", "gray.jpg", "cmyk.jpg", "arith.jpg", "restart.jpg"}) {
        SCOPED_TRACE(name);
        ExpectCleanLoads(TJPEGImage::StaticClass(), Damaged(CorpusFile(std::string("jpeg/") + name), 180),
                         InvalidOrOutOfMemory);
    }
}

// --- Icons -----------------------------------------------------------------

namespace {

// An icon file with one 8 x 8, 4-bit image; the directory entry's fields
// and the image's header fields can be overwritten by the caller.
Bytes Icon(bool withMask = true) {
    Bytes dib(40, 0);
    Put32(dib, 0, 40);
    Put32(dib, 4, 8);
    Put32(dib, 8, 16);  // twice the height: image and mask
    Put16(dib, 12, 1);
    Put16(dib, 14, 4);
    for (int i = 0; i < 16; ++i) dib.insert(dib.end(), {std::uint8_t(i * 16), 0, 0, 0});
    for (int i = 0; i < 8 * 4; ++i) dib.push_back(std::uint8_t(i));
    if (withMask)
        for (int i = 0; i < 8; ++i) dib.insert(dib.end(), {0xF0, 0, 0, 0});
    Bytes f = {0, 0, 1, 0, 1, 0, 8, 8, 16, 0, 1, 0, 4, 0};
    f.resize(22, 0);
    Put32(f, 14, std::uint32_t(dib.size()));
    Put32(f, 18, 22);
    f.insert(f.end(), dib.begin(), dib.end());
    return f;
}

}  // namespace

TEST(HostileIcon, CraftedFiles) {
    Bytes manyEntries = Icon();
    Put16(manyEntries, 4, 1000);
    Bytes farOffset = Icon();
    Put32(farOffset, 18, 1u << 30);
    Bytes bigSize = Icon();
    Put32(bigSize, 14, 0xFFFFFFF0);
    Bytes headerBeyond = Icon();
    Put32(headerBeyond, 22, 5000);
    Bytes zeroHeight = Icon();
    Put32(zeroHeight, 22 + 8, 0);
    Bytes hugeWidth = Icon();
    Put32(hugeWidth, 22 + 4, 0x7FFFFFFF);
    Bytes png = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 20, 0, 0, 0, 22, 0, 0, 0};
    const Bytes pngStart = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 16};
    png.insert(png.end(), pngStart.begin(), pngStart.end());
    const std::vector<CraftedCase> cases = {
        {"valid", Icon(), Expect::Loads},
        {"no mask", Icon(false), Expect::Loads},
        {"1000 directory entries, one present", manyEntries, Expect::Invalid},
        {"image offset beyond the file", farOffset, Expect::Invalid},
        {"image size beyond the file", bigSize, Expect::Loads},
        {"image header size beyond the image", headerBeyond, Expect::Invalid},
        {"image height 0", zeroHeight, Expect::Invalid},
        {"image width 0x7FFFFFFF", hugeWidth, Expect::Invalid},
    };
    RunCrafted(TIcon::StaticClass(), cases);
    // A PNG image cut short: the PNG reader's error, or the icon's own when
    // no PNG reader is registered.
    ExpectCleanLoads(TIcon::StaticClass(), {{"PNG image cut short", png}}, AnyButReadError);
}

TEST(HostileIcon, DamagedSeeds) {
    const PictureLimit limit(kDamagedLimit);
    for (const char* name : {"pal.ico", "alpha.ico", "masked.ico"}) {
        SCOPED_TRACE(name);
        ExpectCleanLoads(TIcon::StaticClass(), Damaged(CorpusFile(std::string("ico/") + name), 70), AnyButReadError);
    }
}

// --- Metafile headers ------------------------------------------------------

TEST(HostileMetafile, CraftedFiles) {
    const PictureLimit limit(kDamagedLimit);
    const Bytes wmf = CorpusFile("metafile/placeable.wmf");
    const Bytes emf = CorpusFile("metafile/plain.emf");
    Bytes emptyBox = wmf;
    Put16(emptyBox, 10, 0);  // right = left
    Bytes zeroInch = wmf;
    Put16(zeroInch, 14, 0);  // units per inch 0: the usual 1440
    Bytes hugeFrame = emf;
    Put32(hugeFrame, 32, 0x7FFFFFFF);  // frame right edge
    Put32(hugeFrame, 24, std::uint32_t(-0x7FFFFFFF - 1));
    Bytes badSignature = emf;
    badSignature[41] = 'X';
    const std::vector<CraftedCase> cases = {
        {"placeable, empty box", emptyBox, Expect::Invalid},
        {"placeable, 0 units per inch", zeroInch, Expect::Loads},
        {"enhanced, frame of 2^32 hundredths of mm", hugeFrame, Expect::Loads},
        {"enhanced, wrong signature", badSignature, Expect::Invalid},
        {"enhanced, header record cut", Bytes(emf.begin(), emf.begin() + 60), Expect::Invalid},
    };
    RunCrafted(TMetafile::StaticClass(), cases);
    TMetafile huge;
    TMemoryStream s(hugeFrame.data(), hugeFrame.size());
    huge.LoadFromStream(s);
    EXPECT_THROW(MakeWorkingBitmap(huge), EOutOfMemory);
    ExpectCleanLoads(TMetafile::StaticClass(), Damaged(wmf, 46), InvalidOrOutOfMemory);
    ExpectCleanLoads(TMetafile::StaticClass(), Damaged(emf, 88), InvalidOrOutOfMemory);
}

TEST(HostileMetafile, DamagedRecords) {
    // Files with drawing records, cut and flipped: the header is judged on
    // loading, the records when the picture is drawn (the working picture).
    const PictureLimit limit(kDamagedLimit);
    for (const char* name : {"metafile/shapes.wmf", "metafile/shapes.emf"}) {
        SCOPED_TRACE(name);
        const Bytes file = CorpusFile(name);
        std::vector<HostileCase> cases = Truncations(file, 64, 96);
        for (auto& c : HeaderFlips(file, file.size())) cases.push_back(std::move(c));
        ExpectCleanLoads(TMetafile::StaticClass(), cases, InvalidOrOutOfMemory);
    }
}

// --- Content sniffing ------------------------------------------------------

TEST(HostileSniffing, SignaturesCutShort) {
    InitializeFormats();
    // Every signature the sniffer knows, cut one byte short of what it needs,
    // and every signature of a format whose reader may be missing.
    const std::vector<CraftedCase> cases = {
        {"B", {'B'}, Expect::Invalid},
        {"FF D8", {0xFF, 0xD8}, Expect::Invalid},
        {"GIF", {'G', 'I', 'F'}, Expect::Invalid},
        {"PNG cut", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, Expect::Invalid},
        {"EMF record below 44 bytes", {1, 0, 0, 0, 88, 0, 0, 0}, Expect::Invalid},
        {"P without digit", {'P'}, Expect::Invalid},
        {"empty", {}, Expect::Invalid},
    };
    RunCrafted(TOleGraphic::StaticClass(), cases);
    for (const char* sig : {"GIF89a", "8BPS", "II*", "MM", "P6\n", "\x01\xDA"}) {
        SCOPED_TRACE(sig);
        Bytes b(sig, sig + std::strlen(sig) + 1);
        ExpectCleanLoads(TOleGraphic::StaticClass(), {{sig, b}}, [](const Exception&) { return true; });
    }
}

TEST(HostileSniffing, DamagedSeeds) {
    const PictureLimit limit(kDamagedLimit);
    InitializeFormats();
    for (const char* name : {"bmp/rle8.bmp", "jpeg/baseline.jpg", "ico/masked.ico", "metafile/shapes.emf"}) {
        SCOPED_TRACE(name);
        ExpectCleanLoads(TOleGraphic::StaticClass(), Damaged(CorpusFile(name), 48), InvalidOrOutOfMemory);
    }
}

// --- The registry ----------------------------------------------------------

TEST(HostileRegistry, FailedLoadsKeepThePicture) {
    InitializeFormats();
    // Every registered extension with an empty file and with noise: the
    // reader's error, never a crash, and the picture as it was.
    std::vector<std::string> extensions;
    for (const auto& f : FileFormats())
        if (std::find(extensions.begin(), extensions.end(), f.Extension) == extensions.end())
            extensions.push_back(f.Extension);
    const auto anyError = [](const Exception&) { return true; };
    for (const auto& ext : extensions) {
        SCOPED_TRACE("extension \"" + ext + "\"");
        EXPECT_FALSE(LoadThroughRegistryKeepsPicture(ext, {}, anyError));
        EXPECT_FALSE(LoadThroughRegistryKeepsPicture(ext, Noise(300, 7), anyError));
    }
    // The platform readers, part-way through a valid file.
    const auto cut = [](const Bytes& b) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(b.size() * 2 / 3)); };
    EXPECT_FALSE(LoadThroughRegistryKeepsPicture("bmp", cut(CorpusFile("bmp/rgb24.bmp")), InvalidOrOutOfMemory));
    EXPECT_FALSE(LoadThroughRegistryKeepsPicture("rle", cut(CorpusFile("bmp/rle8.bmp")), InvalidOrOutOfMemory));
    EXPECT_FALSE(LoadThroughRegistryKeepsPicture("jpg", cut(CorpusFile("jpeg/baseline.jpg")), InvalidOrOutOfMemory));
    EXPECT_FALSE(LoadThroughRegistryKeepsPicture("ico", cut(CorpusFile("ico/pal.ico")), InvalidOrOutOfMemory));
    EXPECT_FALSE(LoadThroughRegistryKeepsPicture("", cut(CorpusFile("bmp/rgb24.bmp")), InvalidOrOutOfMemory));
    EXPECT_FALSE(LoadThroughRegistryKeepsPicture("bmp", Rle8(65535, 65535, {0, 1}).Build(), InvalidOrOutOfMemory));
    // A whole file loads and replaces the picture.
    EXPECT_TRUE(LoadThroughRegistryKeepsPicture("bmp", CorpusFile("bmp/rgb24.bmp"), anyError));
}

TEST(HostileRegistry, FilesThatCannotBeRead) {
    InitializeFormats();
    TempDir dir;
    TPicture picture;
    picture.TakeGraphic(std::make_unique<TBitmap>(2, 2));
    const TGraphic* original = picture.Graphic();
    EXPECT_THROW(LoadPictureFromFile(picture, dir.File("absent.bmp")), EFOpenError);
    ASSERT_EQ(::mkdir(dir.File("folder.bmp").c_str(), 0755), 0);
    EXPECT_THROW(LoadPictureFromFile(picture, dir.File("folder.bmp")), EFOpenError);
    try {
        LoadPictureFromFile(picture, dir.File("image.PSP"));
        ADD_FAILURE() << "an unregistered extension loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Extension de fichier image inconnue (.PSP)");
    }
    EXPECT_EQ(picture.Graphic(), original);
}
