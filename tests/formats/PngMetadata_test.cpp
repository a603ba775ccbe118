// Metadata a PNG file carries (ICC profile, EXIF block, XMP packet) and the
// limits on what its chunks may make the reader hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/TestUtil.h"
#include "formats/PngBuilder.h"
#include "formats/png/PngMetadata.h"
#include "formats/png/PngReader.h"

using namespace vx;
using namespace pngtest;

namespace {

// Checks which ICC, EXIF and XMP blocks the reader keeps, which malformed ones it drops without
// failing the load, and how much text a file may make it hold. Most cases build a small PNG with
// WithChunks, which puts the chunks under test before the image data; Text, Concat and Exif make
// the chunk contents. The table of blocks runs both LoadPng and Probe on the same bytes, and their
// blocks must agree. The limit cases measure a text budget that the chunks of one file share.
const std::string kData = std::string(VX_TEST_DATA) + "/png/";

// The result has no terminating zero, and a literal passed in ends at its first zero. Callers
// therefore add the zero bytes of a chunk as separate parts.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in order. A braced part such as {0, 0} becomes a Bytes holding those two values,
// which is how separators and flags are written in the cases.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A file with the chunks before its image data.
Bytes WithChunks(const std::function<void(PngBuilder&)>& chunks) {
    const Samples s = MakeSamples(3, 2, 8, 2);
    PngBuilder b;
    // Must repeat the arguments of MakeSamples: with another size or format the rows would not fit
    // the header, and a case could fail for a reason unrelated to its chunks.
    b.Ihdr(3, 2, 8, 2);
    chunks(b);
    return b.Image(s, false).Iend().Build();
}

// Uses a new object for each call, so the metadata returned can only come from this file.
TPictureInfo Probe(const Bytes& file) {
    TPNGObject png;
    TMemoryStream stream(file);
    TPictureInfo info;
    png.ReadInfo(stream, info);
    return info;
}

// An EXIF block (TIFF structure) with one IFD of the given entries, each
// (tag, type, count, value in the first two bytes of the value field).
Bytes Exif(bool little, std::initializer_list<std::array<std::uint32_t, 4>> entries) {
    Bytes b;
    // Writes the low 16 bits in the chosen byte order: 0x0112 becomes 12 01 for little-endian and
    // 01 12 for big-endian.
    auto u16 = [&](std::uint32_t v) {
        if (little) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    auto u32 = [&](std::uint32_t v) {
        if (little) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
        else b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    const Bytes order = little ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    b.insert(b.end(), order.begin(), order.end());
    u16(42);
    // Offset of the IFD from the start of the block: 2 bytes of order mark, 2 for the number 42
    // and 4 for this field make 8. The entry count follows at 8 and the first 12-byte entry at 10.
    u32(8);
    u16(std::uint32_t(entries.size()));
    for (const auto& e : entries) {
        u16(e[0]);
        u16(e[1]);
        u32(e[2]);
        // A SHORT sits in the first two bytes of the 4-byte value field in either byte order.
        // Writing the value with u32 would put a big-endian 6 into the last two bytes, and a
        // reader would see 0.
        u16(e[3]);
        u16(0);
    }
    u32(0);  // no next IFD
    return b;
}

}  // namespace

TEST(PngMetadata, BlocksOfAFileWrittenByExiftool) {
    // tests/data/png/make.sh: lcms2's sRGB profile, orientation 6, a title.
    TPNGObject png;
    png.LoadFromFile(kData + "meta.png");
    EXPECT_EQ(png.Metadata.Icc, vxtest::ReadFileBytes(kData + "srgb.icc"));
    // ASSERT, because the next check reads the first four bytes and must not run on a shorter
    // block.
    ASSERT_GE(png.Metadata.Exif.size(), 8u);
    // The length is given because the text holds a zero byte. '*' is 42, so these are the
    // big-endian order mark and the TIFF number.
    EXPECT_EQ(std::string(png.Metadata.Exif.begin(), png.Metadata.Exif.begin() + 4), std::string("MM\0*", 4));
    EXPECT_EQ(png.Metadata.Orientation, 6);
    const std::string xmp(png.Metadata.Xmp.begin(), png.Metadata.Xmp.end());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(xmp.rfind("<?xpacket", 0), 0u);
    EXPECT_NE(xmp.find("Essai de métadonnées"), std::string::npos);
    // The pixels are not turned: the orientation is what the file declares.
    EXPECT_EQ(png.Width(), 3);
    // Orientation 6 stands for a quarter turn; had it been applied, the size would be 2 x 3.
    EXPECT_EQ(png.Height(), 2);
    // A picture without any has none, and a new load forgets the last one's.
    png.LoadFromStream(*std::make_unique<TMemoryStream>(SimplePng(MakeSamples(2, 2, 8, 0))));
    EXPECT_TRUE(png.Metadata.Empty());
    EXPECT_EQ(png.Metadata.Orientation, 0);
}

TEST(PngMetadata, MalformedOrOversizedBlocksAreDropped) {
    const Bytes profile = vxtest::ReadFileBytes(kData + "srgb.icc");
    auto iccp = [](const Bytes& keywordAndMethod, const Bytes& zlibData) { return Concat({keywordAndMethod, zlibData}); };
    // The keyword "icm", its terminating zero, and compression method 0, which is deflate.
    const Bytes icm = {'i', 'c', 'm', 0, 0};
    Bytes wrongSize = profile;
    // An ICC profile starts with its own size as a big-endian number. Flipping this bit changes it
    // by 4 while the data keeps its length.
    wrongSize[3] ^= 4;
    Bytes noSignature = profile;
    // Bytes 36 to 39 of an ICC header hold the signature "acsp".
    noSignature[36] = 'x';
    Bytes tagOutside = profile;
    // The tag table follows the 128-byte header: a 4-byte count, then a 4-byte signature and the
    // offset at 136. Setting its third byte to 0x7F makes the offset at least 0x7F00 = 32512.
    tagOutside[128 + 4 + 4 + 2] = 0x7F;  // first tag's offset
    const Bytes xmp = Text("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    // Keyword and its zero. The cases append the compression flag, the method, the language tag
    // and the translated keyword, the last two each ended by a zero, so {0, 0, 0, 0} means
    // uncompressed with both texts empty.
    const Bytes xmpHead = Concat({Text("XML:com.adobe.xmp"), {0}});
    struct Case {
        const char* name;
        Bytes file;
        // Which blocks must survive. A kept EXIF block can still give orientation 0: the value 9
        // is outside 1 to 8, and the block stays while the orientation is not taken over.
        bool icc, exif, xmp;
        int orientation;
    } cases[] = {
        {"profile", WithChunks([&](PngBuilder& b) { b.Chunk("iCCP", iccp(icm, Deflate(profile))); }), true, false, false, 0},
        {"profile, second one ignored", WithChunks([&](PngBuilder& b) {
             // The second chunk holds 200 bytes that are no profile; it must neither replace nor
             // clear the first.
             b.Chunk("iCCP", iccp(icm, Deflate(profile))).Chunk("iCCP", iccp(icm, Deflate(Bytes(200, 1))));
         }), true, false, false, 0},
        // The PNG standard allows one: only the first is examined.
        {"profile after a damaged one", WithChunks([&](PngBuilder& b) {
             b.Chunk("iCCP", iccp(icm, Deflate(wrongSize))).Chunk("iCCP", iccp(icm, Deflate(profile)));
         }), false, false, false, 0},
        {"profile, method 1", WithChunks([&](PngBuilder& b) { b.Chunk("iCCP", iccp({'i', 0, 1}, Deflate(profile))); }),
         false, false, false, 0},
        {"profile, empty keyword", WithChunks([&](PngBuilder& b) { b.Chunk("iCCP", iccp({0, 0}, Deflate(profile))); }),
         false, false, false, 0},
        {"profile, keyword of 80 bytes",
         WithChunks([&](PngBuilder& b) { b.Chunk("iCCP", iccp(Concat({Bytes(80, 'k'), {0, 0}}), Deflate(profile))); }),
         false, false, false, 0},
        {"profile, not zlib", WithChunks([&](PngBuilder& b) { b.Chunk("iCCP", iccp(icm, profile)); }), false, false,
         false, 0},
        {"profile, cut", WithChunks([&](PngBuilder& b) {
             // The stream loses its last 30 bytes, so inflating never reaches its end and the part
             // already produced is not kept.
             const Bytes z = Deflate(profile);
             b.Chunk("iCCP", iccp(icm, Bytes(z.begin(), z.end() - 30)));
         }), false, false, false, 0},
        {"profile, size field wrong", WithChunks([&](PngBuilder& b) { b.Chunk("iCCP", iccp(icm, Deflate(wrongSize))); }),
         false, false, false, 0},
        {"profile, no signature", WithChunks([&](PngBuilder& b) { b.Chunk("iCCP", iccp(icm, Deflate(noSignature))); }),
         false, false, false, 0},
        {"profile, tag outside", WithChunks([&](PngBuilder& b) { b.Chunk("iCCP", iccp(icm, Deflate(tagOutside))); }),
         false, false, false, 0},
        // 17 MiB from 17 KiB: past the profile limit.
        {"profile, inflating too far",
         WithChunks([&](PngBuilder& b) { b.Chunk("iCCP", iccp(icm, Deflate(Bytes(std::size_t(17) << 20, 0), 9))); }),
         false, false, false, 0},
        {"EXIF, Intel order, orientation 3",
         WithChunks([&](PngBuilder& b) { b.Chunk("eXIf", Exif(true, {{0x010F, 2, 4, 0}, {0x0112, 3, 1, 3}})); }), false,
         true, false, 3},
        {"EXIF, orientation 9", WithChunks([&](PngBuilder& b) { b.Chunk("eXIf", Exif(false, {{0x0112, 3, 1, 9}})); }),
         false, true, false, 0},
        {"EXIF, orientation as a LONG",
         WithChunks([&](PngBuilder& b) { b.Chunk("eXIf", Exif(false, {{0x0112, 4, 1, 0}})); }), false, true, false, 0},
        {"EXIF, no orientation", WithChunks([&](PngBuilder& b) { b.Chunk("eXIf", Exif(false, {{0x010F, 2, 4, 0}})); }),
         false, true, false, 0},
        {"EXIF, no byte order", WithChunks([&](PngBuilder& b) {
             Bytes e = Exif(false, {{0x0112, 3, 1, 6}});
             // The entry itself stays a valid orientation 6 in this and the next cases, so an
             // orientation of 0 shows that the whole block was refused.
             e[0] = 'X';
             b.Chunk("eXIf", e);
         }), false, false, false, 0},
        {"EXIF, not 42", WithChunks([&](PngBuilder& b) {
             Bytes e = Exif(true, {{0x0112, 3, 1, 6}});
             // In little-endian order byte 2 is the low byte of the number 42.
             e[2] = 43;
             b.Chunk("eXIf", e);
         }), false, false, false, 0},
        {"EXIF, IFD outside", WithChunks([&](PngBuilder& b) {
             Bytes e = Exif(false, {{0x0112, 3, 1, 6}});
             // The IFD offset is big-endian in bytes 4 to 7, so it becomes 0x7F08 = 32520 in a
             // block of 26 bytes.
             e[6] = 0x7F;
             b.Chunk("eXIf", e);
         }), false, false, false, 0},
        {"EXIF, entries cut", WithChunks([&](PngBuilder& b) {
             const Bytes e = Exif(false, {{0x010F, 2, 4, 0}, {0x0112, 3, 1, 6}});
             // The count still says two entries, which need 10 + 2 * 12 = 34 bytes; the cut at 20
             // falls inside the first.
             b.Chunk("eXIf", Bytes(e.begin(), e.begin() + 20));
         }), false, false, false, 0},
        {"EXIF, over 1 MiB", WithChunks([&](PngBuilder& b) {
             Bytes e = Exif(false, {{0x0112, 3, 1, 6}});
             // Zeros are appended after a complete structure, so only the size, one byte over 1
             // MiB, is left as a reason to drop the block.
             e.resize((std::size_t(1) << 20) + 1);
             b.Chunk("eXIf", e);
         }), false, false, false, 0},
        {"XMP", WithChunks([&](PngBuilder& b) { b.Chunk("iTXt", Concat({xmpHead, {0, 0, 0, 0}, xmp})); }), false,
         false, true, 0},
        {"XMP compressed",
         WithChunks([&](PngBuilder& b) { b.Chunk("iTXt", Concat({xmpHead, {1, 0}, Text("fr"), {0, 0}, Deflate(xmp)})); }),
         false, false, true, 0},
        {"XMP, other keyword",
         WithChunks([&](PngBuilder& b) { b.Chunk("iTXt", Concat({Text("Comment"), {0, 0, 0, 0, 0}, xmp})); }), false,
         false, false, 0},
        {"XMP, compression flag 2",
         WithChunks([&](PngBuilder& b) { b.Chunk("iTXt", Concat({xmpHead, {2, 0, 0, 0}, xmp})); }), false, false,
         false, 0},
        {"XMP, compression method 1",
         WithChunks([&](PngBuilder& b) { b.Chunk("iTXt", Concat({xmpHead, {1, 1, 0, 0}, Deflate(xmp)})); }), false,
         false, false, 0},
        {"XMP, damaged compressed text",
         WithChunks([&](PngBuilder& b) { b.Chunk("iTXt", Concat({xmpHead, {1, 0, 0, 0}, xmp})); }), false, false,
         false, 0},
        {"XMP, no translated keyword",
         WithChunks([&](PngBuilder& b) { b.Chunk("iTXt", Concat({xmpHead, {0, 0, 'f', 'r', 0}})); }), false, false,
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = LoadPng(c.file);  // a block never makes the load fail
        EXPECT_EQ(png->Metadata.Icc.empty(), !c.icc);
        if (c.icc) {
            EXPECT_EQ(png->Metadata.Icc, profile);
        }
        EXPECT_EQ(png->Metadata.Exif.empty(), !c.exif);
        EXPECT_EQ(png->Metadata.Xmp.empty(), !c.xmp);
        if (c.xmp) {
            EXPECT_EQ(png->Metadata.Xmp, xmp);
        }
        EXPECT_EQ(png->Metadata.Orientation, c.orientation);
        // The chunks stand before the image data, so the probe has to come to the same decision on
        // each block as the load.
        const TPictureInfo info = Probe(c.file);
        EXPECT_EQ(info.Metadata.Icc, png->Metadata.Icc);
        EXPECT_EQ(info.Metadata.Exif, png->Metadata.Exif);
        EXPECT_EQ(info.Metadata.Xmp, png->Metadata.Xmp);
    }
}

TEST(PngMetadata, BlocksAfterTheImageDataAreReadByTheLoadOnly) {
    const Bytes e = Exif(false, {{0x0112, 3, 1, 5}});
    const Samples s = MakeSamples(3, 2, 8, 2);
    const Bytes file = PngBuilder().Ihdr(3, 2, 8, 2).Image(s, false).Chunk("eXIf", e).Iend().Build();
    EXPECT_EQ(LoadPng(file)->Metadata.Orientation, 5);
    // The probe does not read past the start of the image data, so it cannot see this block
    // although the load does.
    EXPECT_TRUE(Probe(file).Metadata.Exif.empty());
}

// ---------------------------------------------------------------------------
// Limits

TEST(PngMetadata, TextOfAllChunksTogetherIsCapped) {
    // fuzz/regressions/png/ztxt-total.png (tests/data/png/make.sh): 48 zTXt
    // chunks of 8 MiB each in a file of 400 KB, 384 MiB of text in all.
    TPNGObject png;
    png.LoadFromFile(std::string(VX_FUZZ_CORPUS) + "/../regressions/png/ztxt-total.png");
    std::size_t total = 0, kept = 0, chunks = 0;
    for (const auto& c : png.Chunks())
        if (const auto* z = dynamic_cast<const TChunkzTXt*>(c.get())) {
            // Counts the chunk whether or not its text was kept, as a dropped text leaves its
            // chunk object in the list.
            ++chunks;
            total += z->Text.size();
            if (!z->Text.empty()) ++kept;
        }
    EXPECT_EQ(chunks, 48u);
    // The budget may be used up to its last byte: two texts of 8 MiB fill it exactly, and the
    // other 46 are empty.
    EXPECT_EQ(total, kPngMaxTextBytes);
    EXPECT_EQ(kept, 2u);

    // tEXt and the XMP packet take their shares of the same budget: past it
    // a text is dropped, its keyword kept.
    const Bytes big(std::size_t(6) << 20, 'a');
    // The five zeros are the end of the keyword, the compression flag, the method, and the ends of
    // an empty language tag and an empty translated keyword.
    const Bytes xmp = Concat({Text("XML:com.adobe.xmp"), {0, 0, 0, 0, 0}, Bytes(std::size_t(6) << 20, 'x')});
    const Bytes file = WithChunks([&](PngBuilder& b) {
        // With a budget of 16 MiB, A and the XMP packet take 12. B needs 6 and finds 4, so it is
        // dropped without spending anything, and the 10 bytes of C still fit.
        b.Chunk("tEXt", Concat({Text("A"), {0}, big}))
            .Chunk("iTXt", xmp)
            .Chunk("tEXt", Concat({Text("B"), {0}, big}))
            .Chunk("tEXt", Concat({Text("C"), {0}, Bytes(10, 'c')}));
    });
    auto p = LoadPng(file);
    std::vector<std::pair<std::string, std::size_t>> texts;
    for (const auto& c : p->Chunks())
        if (const auto* t = dynamic_cast<const TChunktEXt*>(c.get())) texts.push_back({t->Keyword, t->Text.size()});
    // Comparing whole vectors also fixes the order of the chunks, which must be that of the file.
    EXPECT_EQ(texts, (std::vector<std::pair<std::string, std::size_t>>{{"A", big.size()}, {"B", 0}, {"C", 10}}));
    EXPECT_EQ(p->Metadata.Xmp.size(), std::size_t(6) << 20);
    // 16 MiB less 12 MiB less 10 bytes leaves 4194294.
    EXPECT_EQ(p->TextRoom(), kPngMaxTextBytes - 2 * (std::size_t(6) << 20) - 10);

    // Text too long to keep still spends what was inflated: after one such
    // chunk nothing more is inflated, however many follow.
    const Bytes tooLong = Concat({Text("Comment"), {0, 0}, Deflate(Bytes(kPngMaxTextBytes + 1, ' '), 9)});
    auto q = LoadPng(WithChunks([&](PngBuilder& b) {
        for (int i = 0; i < 3; ++i) b.Chunk("zTXt", tooLong);
        // A text of one byte, the least that could still fit if anything of the budget were left.
        b.Chunk("tEXt", Concat({Text("D"), {0, 'd'}}));
    }));
    EXPECT_EQ(q->TextRoom(), 0u);
    for (const auto& c : q->Chunks()) {
        if (const auto* z = dynamic_cast<const TChunkzTXt*>(c.get())) {
            EXPECT_TRUE(z->Text.empty());
        }
        if (const auto* t = dynamic_cast<const TChunktEXt*>(c.get())) {
            EXPECT_TRUE(t->Text.empty());
        }
    }
}
