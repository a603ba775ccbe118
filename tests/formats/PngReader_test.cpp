// The PNG reader's file structure: signature, chunk sequence and CRC checks,
// the chunk parsers, the error texts, assignment and the writer.
#include <gtest/gtest.h>

#include <functional>

#include "common/TestUtil.h"
#include "formats/PngBuilder.h"
#include "formats/png/PngReader.h"
#include "formats/Registry.h"
#include "platform/SafeMath.h"

using namespace vx;
using namespace pngtest;

namespace {

Samples Gray8(std::uint32_t w = 4, std::uint32_t h = 3) { return MakeSamples(w, h, 8, 0); }

template <class E>
std::function<void(const Bytes&)> Raises() {
    return [](const Bytes& b) { EXPECT_THROW(LoadPng(b), E); };
}

Bytes WithByteFlipped(Bytes b, std::size_t offset) {
    b[offset] ^= 0x40;
    return b;
}

// Offset of the data of the n-th chunk named name.
std::size_t ChunkData(const Bytes& b, const std::string& name, int n = 0) {
    std::size_t p = 8;
    while (p + 8 <= b.size()) {
        const std::uint32_t len = (std::uint32_t(b[p]) << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3];
        if (std::string(b.begin() + std::ptrdiff_t(p + 4), b.begin() + std::ptrdiff_t(p + 8)) == name && n-- == 0)
            return p + 8;
        p += 12 + len;
    }
    return 0;
}

Bytes ZlibWithDictionary(const Bytes& raw) {
    z_stream z{};
    deflateInit(&z, 6);
    const Bytes dict = {1, 2, 3, 4};
    deflateSetDictionary(&z, dict.data(), uInt(dict.size()));
    Bytes out(raw.size() + 64);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

TEST(PngReader, RefusesDamagedStructure) {
    const Samples s = Gray8();
    const Bytes good = SimplePng(s);
    const Bytes rows = EncodeRows(s, false);
    const Bytes packed = Deflate(rows);
    struct Case {
        const char* name;
        Bytes file;
        std::function<void(const Bytes&)> check;
    } cases[] = {
        {"bad signature", WithByteFlipped(good, 1), Raises<EPNGInvalidFileHeader>()},
        {"short signature", Bytes(good.begin(), good.begin() + 5), Raises<EPNGInvalidFileHeader>()},
        {"gAMA before IHDR", PngBuilder().Gama(45455).Ihdr(4, 3, 8, 0).Image(s, false).Iend().Build(),
         Raises<EPNGIHDRNotFirst>()},
        {"unknown critical chunk",
         PngBuilder().Ihdr(4, 3, 8, 0).Chunk("ABCD", {1, 2}).Image(s, false).Iend().Build(),
         Raises<EPNGUnknownCriticalChunk>()},
        {"ends after IDAT", PngBuilder().Ihdr(4, 3, 8, 0).Image(s, false).Build(), Raises<EPngUnexpectedEnd>()},
        {"chunk longer than the file", Bytes(good.begin(), good.end() - 20), Raises<EPngUnexpectedEnd>()},
        {"no IDAT", PngBuilder().Ihdr(4, 3, 8, 0).Iend().Build(), Raises<EPNGNoImageData>()},
        {"IHDR byte changed", WithByteFlipped(good, ChunkData(good, "IHDR") + 9), Raises<EPngInvalidCRC>()},
        {"IDAT byte changed", WithByteFlipped(good, ChunkData(good, "IDAT") + 3), Raises<EPngInvalidCRC>()},
        {"IEND CRC wrong", PngBuilder().Ihdr(4, 3, 8, 0).Image(s, false).Chunk("IEND", {}, true).Build(),
         Raises<EPngInvalidCRC>()},
        {"second IDAT CRC wrong",
         PngBuilder().Ihdr(4, 3, 8, 0).Chunk("IDAT", Bytes(packed.begin(), packed.begin() + 5))
             .Chunk("IDAT", Bytes(packed.begin() + 5, packed.end()), true).Iend().Build(),
         Raises<EPngInvalidCRC>()},
        {"tEXt CRC wrong", PngBuilder().Ihdr(4, 3, 8, 0).Chunk("tEXt", {'a', 0, 'b'}, true).Image(s, false).Iend().Build(),
         Raises<EPngInvalidCRC>()},
        {"IHDR of 12 bytes", PngBuilder().Chunk("IHDR", Bytes(12, 1)).Image(s, false).Iend().Build(),
         Raises<EPngInvalidIHDR>()},
        {"width 65536", PngBuilder().Ihdr(65536, 3, 8, 0).Image(s, false).Iend().Build(), Raises<EPNGSizeExceeds>()},
        {"height with top bit", PngBuilder().Ihdr(4, 0x80000003u, 8, 0).Image(s, false).Iend().Build(),
         Raises<EPNGSizeExceeds>()},
        {"compression 1", PngBuilder().Ihdr(4, 3, 8, 0, 0, 1).Image(s, false).Iend().Build(),
         Raises<EPNGUnknownCompression>()},
        {"interlace 2", PngBuilder().Ihdr(4, 3, 8, 0, 2).Image(s, false).Iend().Build(), Raises<EPNGUnknownInterlace>()},
        // Pairs the PNG standard forbids, and empty pictures.
        {"RGB 4 bits", PngBuilder().Ihdr(4, 3, 4, 2).Image(s, false).Iend().Build(), Raises<EPngInvalidIHDR>()},
        {"palette 16 bits", PngBuilder().Ihdr(4, 3, 16, 3).Image(s, false).Iend().Build(), Raises<EPngInvalidIHDR>()},
        {"gray+alpha 4 bits", PngBuilder().Ihdr(4, 3, 4, 4).Image(s, false).Iend().Build(), Raises<EPngInvalidIHDR>()},
        {"gray 3 bits", PngBuilder().Ihdr(4, 3, 3, 0).Image(s, false).Iend().Build(), Raises<EPngInvalidIHDR>()},
        {"colour type 5", PngBuilder().Ihdr(4, 3, 8, 5).Image(s, false).Iend().Build(), Raises<EPngInvalidIHDR>()},
        {"width 0", PngBuilder().Ihdr(0, 3, 8, 0).Image(s, false).Iend().Build(), Raises<EPngInvalidIHDR>()},
        {"PLTE of 770 bytes", PngBuilder().Ihdr(4, 3, 8, 3).Chunk("PLTE", Bytes(770, 0)).Image(s, false).Iend().Build(),
         Raises<EPNGInvalidPalette>()},
        {"PLTE of 257 entries",
         PngBuilder().Ihdr(4, 3, 8, 3).Chunk("PLTE", Bytes(771, 0)).Image(s, false).Iend().Build(),
         Raises<EPNGInvalidPalette>()},
        {"tRNS of 257 bytes",
         PngBuilder().Ihdr(4, 3, 8, 3).Chunk("PLTE", Bytes(768, 0)).Chunk("tRNS", Bytes(257, 0)).Image(s, false).Iend().Build(),
         Raises<EPNGInvalidPalette>()},
        {"image data continues in tEXt",
         PngBuilder().Ihdr(4, 3, 8, 0).Chunk("IDAT", Bytes(packed.begin(), packed.begin() + 6))
             .Chunk("tEXt", {'a', 0, 'b'}).Iend().Build(),
         Raises<EPNGMissingMultipleIDAT>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(c.file);
    }
}

TEST(PngReader, CompressedDataErrorsNameTheZlibResult) {
    const Samples s = Gray8();
    const Bytes rows = EncodeRows(s, false);
    Bytes garbage = Deflate(rows);
    garbage[2] ^= 0xFF;  // breaks the first deflate block header
    const Bytes shortStream = Deflate(Bytes(rows.begin(), rows.begin() + 6));  // ends after one row
    struct Case {
        const char* name;
        Bytes idat;
        const char* description;
    } cases[] = {
        {"damaged stream", garbage, "data error (-3)"},
        {"stream ends before the last row", shortStream, "stream end (1)"},
        {"preset dictionary", ZlibWithDictionary(rows), "need dictionary (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = PngBuilder().Ihdr(4, 3, 8, 0).Idat(c.idat).Iend().Build();
        try {
            LoadPng(file);
            ADD_FAILURE() << "no error";
        } catch (const EPNGZLIBError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Could not decompress the image because it contains invalid compressed data.\r\n "
                                  "Description: ") + c.description);
        }
    }
}

TEST(PngReader, TruncatedImageDataIsAnError) {
    // The IDAT chunk declares more bytes than the file holds.
    const Samples s = MakeSamples(64, 64, 8, 2);
    const Bytes file = PngBuilder().Ihdr(64, 64, 8, 2).Image(s, false).Iend().Build();
    const std::size_t idat = ChunkData(file, "IDAT");
    EXPECT_THROW(LoadPng(Bytes(file.begin(), file.begin() + std::ptrdiff_t(idat + 40))), EPngUnexpectedEnd);
}

TEST(PngReader, ErrorTextsAreExact) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {EPNGInvalidFileHeader().what(),
         "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
         "header. This file may be corruped, try obtaining it again."},
        {EPngUnexpectedEnd().what(),
         "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the "
         "file."},
        {EPNGIHDRNotFirst().what(),
         "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not "
         "the first)"},
        {EPNGUnknownCriticalChunk().what(),
         "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded."},
        {EPngInvalidCRC().what(),
         "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc "
         "error)"},
        {EPNGNoImageData().what(), "This \"Portable Network Graphics\" image contains no data."},
        {EPngInvalidIHDR().what(),
         "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
         "might be corrupted"},
        {EPNGSizeExceeds().what(),
         "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds "
         "the maximum size, which is 65535 pixels length."},
        {EPNGUnknownCompression().what(),
         "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not "
         "be decoded."},
        {EPNGUnknownInterlace().what(),
         "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded."},
        {EPNGInvalidPalette().what(), "The \"Portable Network Graphics\" image contains an invalid palette."},
        {EPNGMissingMultipleIDAT().what(),
         "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
        {EPNGOutMemory().what(),
         "Some operation could not be performed because the system is out of resources. Close some windows and "
         "try again."},
        {EPNGHeaderNotPresent().what(),
         "This operation is not valid because the current image contains no valid header."},
        {EPNGInvalidNewSize().what(), "The new size provided for image resizing is invalid."},
        {EPNGZLIBError(-3).what(),
         "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error "
         "(-3)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
    // None of them is an invalid-picture error.
    EXPECT_EQ(dynamic_cast<const EInvalidGraphic*>(static_cast<const Exception*>(nullptr)), nullptr);
    try {
        throw EPngInvalidCRC();
    } catch (const EInvalidGraphic&) {
        ADD_FAILURE() << "a PNG error must not be an invalid-graphic error";
    } catch (const Exception&) {
    }
}

TEST(PngReader, KeepsChunksInFileOrderAndParsesThem) {
    const Samples s = Gray8();
    Bytes ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const std::string comment = "made by a test";
    const Bytes packedComment = Deflate(Bytes(comment.begin(), comment.end()));
    ztxt.insert(ztxt.end(), packedComment.begin(), packedComment.end());
    const Bytes file = PngBuilder()
                           .Ihdr(4, 3, 8, 0)
                           .Chunk("cHRM", Bytes(32, 1))
                           .Gama(45455)
                           .Chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'a', 'b', 'c'})
                           .Chunk("zTXt", ztxt)
                           .Chunk("tIME", {0x07, 0xE8, 2, 29, 13, 45, 59})
                           .Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1})
                           .Chunk("prVt", {9, 8, 7})
                           .Image(s, false, 3)
                           .Iend()
                           .Build();
    auto png = LoadPng(file);
    std::vector<std::string> names;
    for (const auto& c : png->Chunks()) names.push_back(c->Name());
    // cHRM is skipped; the three IDAT chunks leave one entry.
    EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "gAMA", "tEXt", "zTXt", "tIME", "pHYs", "prVt", "IDAT", "IEND"}));
    EXPECT_STREQ(png->Chunks()[1]->ClassName(), "TChunkgAMA");
    EXPECT_EQ(png->Chunks()[1]->ChunkType(), "gAMA");
    EXPECT_EQ(static_cast<TChunkgAMA&>(*png->Chunks()[1]).Gamma, 45455u);
    auto& text = static_cast<TChunktEXt&>(*png->Chunks()[2]);
    EXPECT_EQ(text.Keyword, "Title");
    EXPECT_EQ(text.Text, "abc");
    auto& z = static_cast<TChunkzTXt&>(*png->Chunks()[3]);
    EXPECT_EQ(z.Keyword, "Comment");
    EXPECT_EQ(z.Text, comment);
    auto& t = static_cast<TChunktIME&>(*png->Chunks()[4]);
    EXPECT_EQ(t.Year, 2024);
    EXPECT_EQ(t.Month, 2);
    EXPECT_EQ(t.Second, 59);
    auto& p = static_cast<TChunkpHYs&>(*png->Chunks()[5]);
    EXPECT_EQ(p.PPUnitX, 2835u);
    EXPECT_EQ(p.UnitType, 1);
    const TChunk& unknown = *png->Chunks()[6];
    EXPECT_STREQ(unknown.ClassName(), "TChunk");
    ASSERT_EQ(unknown.DataSize(), 3u);
    EXPECT_EQ(unknown.Data()[2], 7);
    EXPECT_EQ(png->Width(), 4);
    EXPECT_EQ(png->Height(), 3);
}

TEST(PngReader, LenientChunkContent) {
    const Samples s = Gray8();
    // Wrong sizes leave pHYs and tIME unparsed; damaged zTXt gives an empty
    // text; a gAMA of the wrong size counts as gamma 1 (value 1).
    const Bytes file = PngBuilder()
                           .Ihdr(4, 3, 8, 0)
                           .Chunk("pHYs", Bytes(8, 1))
                           .Chunk("tIME", Bytes(6, 1))
                           .Chunk("zTXt", {'k', 0, 0, 1, 2, 3, 4})
                           .Chunk("tEXt", {'k', 0})
                           .Image(s, false)
                           .Iend()
                           .Build();
    auto png = LoadPng(file);
    EXPECT_EQ(static_cast<TChunkpHYs&>(*png->FindChunk("pHYs")).PPUnitX, 0u);
    EXPECT_EQ(static_cast<TChunktIME&>(*png->FindChunk("tIME")).Year, 0);
    EXPECT_EQ(static_cast<TChunkzTXt&>(*png->FindChunk("zTXt")).Keyword, "k");
    EXPECT_EQ(static_cast<TChunkzTXt&>(*png->FindChunk("zTXt")).Text, "");
    EXPECT_EQ(static_cast<TChunktEXt&>(*png->FindChunk("tEXt")).Keyword, "");  // 2 bytes: not parsed
}

TEST(PngReader, ImageDataAcrossManyChunksIncludingEmptyOnes) {
    const Samples s = MakeSamples(9, 7, 8, 2);
    const Bytes packed = Deflate(EncodeRows(s, false));
    PngBuilder b;
    b.Ihdr(9, 7, 8, 2);
    for (std::size_t i = 0; i < packed.size(); ++i) {
        b.Chunk("IDAT", {packed[i]});
        if (i % 5 == 0) b.Chunk("IDAT", {});
    }
    auto png = LoadPng(b.Iend().Build());
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::uint32_t x = 0; x < 9; ++x)
            ASSERT_EQ(png->Pixel(int(x), int(y)), RGBColor(std::uint8_t(s.At(x, y, 0)), std::uint8_t(s.At(x, y, 1)),
                                                        std::uint8_t(s.At(x, y, 2))));
}

TEST(PngReader, PaletteTransparencyFlag) {
    struct Case {
        Bytes trns;
        TPNGTransparencyMode mode;
    } cases[] = {
        {{0, 255, 255}, TPNGTransparencyMode::ptmBit},
        {{255, 255, 0}, TPNGTransparencyMode::ptmBit},
        {{0, 0}, TPNGTransparencyMode::ptmPartial},
        {{0, 128}, TPNGTransparencyMode::ptmPartial},
        // A single half-transparent entry needs blending: a colour key would
        // draw it opaque and hide other pixels of the key colour.
        {{128}, TPNGTransparencyMode::ptmPartial},
        {{255, 255}, TPNGTransparencyMode::ptmPartial},
    };
    const Samples s = MakeSamples(4, 4, 8, 3, 3);
    for (const Case& c : cases) {
        const Bytes file = PngBuilder()
                               .Ihdr(4, 4, 8, 3)
                               .Chunk("PLTE", {0, 0, 0, 255, 0, 0, 0, 255, 0})
                               .Chunk("tRNS", c.trns)
                               .Image(s, false)
                               .Iend()
                               .Build();
        auto png = LoadPng(file);
        EXPECT_EQ(png->TransparencyMode(), c.mode);
        EXPECT_TRUE(png->Transparent());
    }
    auto plain = LoadPng(PngBuilder().Ihdr(4, 4, 8, 3).Chunk("PLTE", {0, 0, 0, 255, 0, 0, 0, 255, 0}).Image(s, false).Iend().Build());
    EXPECT_EQ(plain->TransparencyMode(), TPNGTransparencyMode::ptmNone);
    EXPECT_FALSE(plain->Transparent());
}

TEST(PngReader, HugeDeclaredSizesAreDecodedOrRefused) {
    // 65535 x 65535 pixels in a file of a few hundred bytes: the image rows
    // are refused by the memory limit or allocated and then found short.
    struct Case {
        std::uint8_t depth, colorType;
    } cases[] = {{8, 2}, {8, 6}, {16, 0}, {1, 0}, {8, 4}};
    const Bytes tiny = Deflate(Bytes(300, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.colorType));
        const Bytes file = PngBuilder().Ihdr(65535, 65535, c.depth, c.colorType).Idat(tiny).Iend().Build();
        EXPECT_THROW(LoadPng(file), Exception);
    }
}

TEST(PngReader, RegisteredForPngFiles) {
    InitializeFormats();
    const TGraphicClass* cls = FindReaderByExtension("PNG");
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->Name, "TPNGObject");
    bool found = false;
    for (const TFileFormat& f : FileFormats())
        if (f.GraphicClass == &TPNGObject::StaticClass() && f.Extension != "apng") {
            EXPECT_EQ(f.Extension, "png");
            EXPECT_EQ(f.Description, "Portable Network Graphics");
            found = true;
        }
    EXPECT_TRUE(found);

    vxtest::TempDir dir;
    const Samples s = MakeSamples(5, 4, 8, 2);
    vxtest::WriteFileBytes(dir.File("photo.PNG"), SimplePng(s));
    TPicture picture;
    picture.LoadFromFile(dir.File("photo.PNG"));
    ASSERT_NE(dynamic_cast<TPNGObject*>(picture.Graphic()), nullptr);
    EXPECT_EQ(picture.Width(), 5);
    // A failed load leaves the previous graphic in place.
    vxtest::WriteFileBytes(dir.File("broken.png"), Bytes(20, 1));
    EXPECT_THROW(picture.LoadFromFile(dir.File("broken.png")), EPNGInvalidFileHeader);
    EXPECT_EQ(picture.Width(), 5);
}

TEST(PngReader, AssignCopiesDeeplyAndEmpties) {
    const Samples s = MakeSamples(6, 5, 8, 6);
    auto png = LoadPng(PngBuilder().Ihdr(6, 5, 8, 6, 1).Gama(100000).Chunk("tEXt", {'a', 0, 'b', 'c'}).Image(s, true).Iend().Build());
    png->CompressionLevel = 3;
    TPNGObject copy;
    copy.Assign(png.get());
    ASSERT_EQ(copy.Chunks().size(), png->Chunks().size());
    for (std::size_t i = 0; i < copy.Chunks().size(); ++i) {
        EXPECT_STREQ(copy.Chunks()[i]->ClassName(), png->Chunks()[i]->ClassName());
        EXPECT_EQ(copy.Chunks()[i]->Owner(), &copy);
    }
    EXPECT_EQ(copy.InterlaceMethod, 1);
    EXPECT_EQ(copy.CompressionLevel, 3);
    EXPECT_EQ(static_cast<TChunktEXt&>(*copy.FindChunk("tEXt")).Text, "bc");
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            ASSERT_EQ(copy.Pixel(x, y), png->Pixel(x, y));
            ASSERT_EQ(copy.Header()->AlphaRow(std::uint32_t(y))[x], png->Header()->AlphaRow(std::uint32_t(y))[x]);
        }
    // The gamma tables are not copied.
    EXPECT_NE(png->GammaTable()[128], 128);
    EXPECT_EQ(copy.GammaTable()[128], 128);
    // The copy does not share the pixels.
    png->SetPixel(0, 0, clBlack);
    EXPECT_NE(copy.Pixel(0, 0), png->Pixel(0, 0));

    copy.Assign(nullptr);
    EXPECT_TRUE(copy.Empty());
    EXPECT_EQ(copy.Width(), 0);
    EXPECT_THROW(copy.Palette(), EPNGHeaderNotPresent);
    EXPECT_THROW(copy.Pixel(0, 0), EPNGHeaderNotPresent);

    TChunkIHDR ihdr(&copy);
    TChunkgAMA gama(&copy);
    try {
        ihdr.Assign(gama);
        ADD_FAILURE();
    } catch (const EPngError& e) {
        EXPECT_STREQ(e.what(), "The chunks must be compatible to be assigned.");
    }
}

TEST(PngReader, ResizeChecksTheNewSize) {
    const Samples s = MakeSamples(6, 5, 8, 2);
    auto png = LoadPng(SimplePng(s));
    const TColor corner = png->Pixel(1, 1);
    EXPECT_THROW(png->SetWidth(0), EPNGInvalidNewSize);
    EXPECT_THROW(png->SetHeight(65536), EPNGInvalidNewSize);
    png->SetWidth(3);
    png->SetHeight(9);
    EXPECT_EQ(png->Width(), 3);
    EXPECT_EQ(png->Height(), 9);
    EXPECT_EQ(png->Pixel(1, 1), corner);
    TPNGObject empty;
    EXPECT_THROW(empty.SetWidth(3), EPNGHeaderNotPresent);
}

TEST(PngReader, MaxIdatSizeIsAtLeast65535) {
    TPNGObject png;
    png.SetMaxIdatSize(100);
    EXPECT_EQ(png.MaxIdatSize(), 65535u);
    png.SetMaxIdatSize(200000);
    EXPECT_EQ(png.MaxIdatSize(), 200000u);
}

TEST(PngReader, RefusalsSayWhatTheyRefuse) {
    // The reader's message, then on a line of its own what exactly is refused.
    const Samples s = Gray8();
    struct Case {
        const char* name;
        Bytes file;
        const char* detail;
    } cases[] = {
        {"unknown critical chunk", PngBuilder().Ihdr(4, 3, 8, 0).Chunk("ABCD", {1, 2}).Image(s, false).Iend().Build(),
         "chunk ABCD"},
        {"critical chunk of no letters",
         PngBuilder().Ihdr(4, 3, 8, 0).Chunk(std::string("\x01\x9F\0x", 4), {}).Image(s, false).Iend().Build(),
         "chunk 01 9F 00 78"},
        {"RGB 4 bits", PngBuilder().Ihdr(4, 3, 4, 2).Image(s, false).Iend().Build(), "colour type 2 with bit depth 4"},
        {"width 0", PngBuilder().Ihdr(0, 3, 8, 0).Image(s, false).Iend().Build(), "empty picture, 0 x 3"},
        {"IHDR of 12 bytes", PngBuilder().Chunk("IHDR", Bytes(12, 1)).Image(s, false).Iend().Build(), "IHDR of 12 bytes"},
        {"width 65536", PngBuilder().Ihdr(65536, 3, 8, 0).Image(s, false).Iend().Build(), "65536 x 3"},
        {"compression 1", PngBuilder().Ihdr(4, 3, 8, 0, 0, 1).Image(s, false).Iend().Build(), "compression method 1"},
        {"interlace 2", PngBuilder().Ihdr(4, 3, 8, 0, 2).Image(s, false).Iend().Build(), "interlace method 2"},
        {"PLTE of 770 bytes", PngBuilder().Ihdr(4, 3, 8, 3).Chunk("PLTE", Bytes(770, 0)).Image(s, false).Iend().Build(),
         "PLTE of 770 bytes"},
        {"tRNS of 257 bytes", PngBuilder().Ihdr(4, 3, 8, 3).Chunk("tRNS", Bytes(257, 0)).Image(s, false).Iend().Build(),
         "tRNS of 257 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            LoadPng(c.file);
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            const std::string m = e.what(), tail = std::string("\r\n(") + c.detail + ")";
            EXPECT_GT(m.size(), tail.size());
            EXPECT_EQ(m.substr(m.size() - std::min(m.size(), tail.size())), tail);
        }
    }
}

TEST(PngReader, OnlyTheFirstHeaderGetsAnImageBuffer) {
    // Every later IHDR chunk is read and checked, but a buffer for it would
    // never be decoded into: a hundred of them declaring 10000 x 10000 RGB
    // must not take 30 GB.
    const Samples s = Gray8();
    PngBuilder b;
    b.Ihdr(4, 3, 8, 0);
    for (int i = 0; i < 100; ++i) b.Ihdr(10000, 10000, 8, 2, 1);
    auto png = LoadPng(b.Image(s, false).Iend().Build());
    ASSERT_EQ(png->Chunks().size(), 103u);
    for (std::size_t i = 1; i <= 100; ++i) {
        const auto& later = static_cast<const TChunkIHDR&>(*png->Chunks()[i]);
        EXPECT_EQ(later.Width, 10000u);
        EXPECT_FALSE(later.HasImageData());
    }
    EXPECT_EQ(png->Width(), 4);
    EXPECT_EQ(png->InterlaceMethod, 1);  // the last header read sets the writer's method
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(png->Pixel(int(x), 0), RGBColor(std::uint8_t(s.At(x, 0, 0)), std::uint8_t(s.At(x, 0, 0)), std::uint8_t(s.At(x, 0, 0))));
    // A later header is checked like the first one.
    EXPECT_THROW(LoadPng(PngBuilder().Ihdr(4, 3, 8, 0).Ihdr(4, 3, 4, 2).Image(s, false).Iend().Build()), EPngInvalidIHDR);
}

TEST(PngReader, ChunksNameTheirTypeWithoutAVirtualCallInTheirConstructor) {
    TPNGObject owner;
    EXPECT_EQ(TChunkIHDR(&owner).Name(), "IHDR");
    EXPECT_EQ(TChunktEXt(&owner).Name(), "tEXt");
    EXPECT_EQ(TChunk(&owner).Name(), "");
    EXPECT_EQ(CreateChunk(&owner, "prVt")->Name(), "prVt");
    EXPECT_EQ(CreateChunk(&owner, "zTXt")->ChunkType(), "zTXt");
}
