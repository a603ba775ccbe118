/*
 * Checks the run-length and LZW decoders against hand-made byte tables, streams packed by a test
 * encoder, a stored TIFF strip and pseudo-random junk. Most tests go through RunDecoder, which
 * hands the decoder a span shorter than the real buffer and returns the bytes written together
 * with the counts the decoder reported. The row and piece tests drive the stateful stream decoders
 * directly instead: the caller drops the consumed bytes, keeps the rest for the next call and goes
 * on with the same decoder object. LZW errors are told apart by exception type and message.
 */
#include "formats/Decompressors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "formats/PictureFixtures.h"

using namespace vx;
using vxtest::Bytes;

namespace {

// Runs a decoder over source into a destination of destSize bytes followed
// by guard bytes, and checks that the guard is intact.
struct Outcome {
    Bytes Out;
    TDecodeResult Result;
};

// The decoder sees only the first destSize bytes, while the buffer goes on for another 64 that
// must still hold the fill value afterwards. Bounds on both counts are checked here too, so a test
// that compares only Out still covers them.
Outcome RunDecoder(const std::function<TDecodeResult(std::span<const std::uint8_t>, std::span<std::uint8_t>)>& decode,
                   const Bytes& source, std::size_t destSize) {
    constexpr std::size_t kGuard = 64;
    Bytes buffer(destSize + kGuard, 0xEE);
    const TDecodeResult r = decode(source, std::span<std::uint8_t>(buffer.data(), destSize));
    for (std::size_t i = destSize; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "written past the end at " << i;
    EXPECT_LE(r.Consumed, source.size());
    EXPECT_LE(r.Produced, destSize);
    // Trimming to Produced makes a comparison of Out test the count as well as the contents: a
    // three-byte run decoded into 16 bytes comes back as a vector of three, not as 16 bytes with
    // filler.
    buffer.resize(r.Produced);
    return {buffer, r};
}

// One row of the table for the decoders behind TDecoder. Make is a factory rather than an instance
// because the table entries are copied by the test framework, which a unique_ptr member would
// forbid, and because each test then starts with a fresh decoder.
struct RleCase {
    const char* Name;
    std::function<std::unique_ptr<TDecoder>()> Make;
    Bytes Source;
    std::size_t DestSize;
    Bytes Expected;
    // Source bytes used up, which may include bytes that gave no output, such as a run byte whose
    // value is missing.
    std::size_t Consumed;
};

// SampleSize is the number of bytes per sample and has to be set before decoding. With 2, counts
// and samples are both two bytes wide and only the first, high byte of each sample is written.
std::unique_ptr<TDecoder> Sgi(int sampleSize) {
    auto d = std::make_unique<TSGIRLE>();
    d->SampleSize = sampleSize;
    return d;
}

// The count bytes differ by format. PackBits 0xFE is -2 and repeats 1 + 2 = 3 times; RLA turns the
// sign round, so 0x02 repeats three times and 0xFE copies two bytes. In SGI a set top bit means
// copy, in CUT it means repeat, and zero ends both. PCX takes the low six bits of a byte from 0xC0
// up. A full destination does not stop PackBits or RLA, which read on and drop the output (four
// bytes consumed in both cases), while PCX stops there and leaves the rest unread.
const RleCase kRleCases[] = {
    // PackBits
    {"packbits run", [] { return std::make_unique<TPackbitsRLE>(); }, {0xFE, 0xAA}, 16, {0xAA, 0xAA, 0xAA}, 2},
    {"packbits -128 is a no-op", [] { return std::make_unique<TPackbitsRLE>(); }, {0x80}, 16, {}, 1},
    {"packbits literal then run", [] { return std::make_unique<TPackbitsRLE>(); },
     {0x02, 1, 2, 3, 0xFF, 9}, 16, {1, 2, 3, 9, 9}, 6},
    {"packbits run past the destination", [] { return std::make_unique<TPackbitsRLE>(); },
     {0x81, 7, 0x00, 8}, 4, {7, 7, 7, 7}, 4},
    {"packbits literal cut by the source end", [] { return std::make_unique<TPackbitsRLE>(); },
     {0x05, 1, 2}, 16, {1, 2}, 3},
    {"packbits run without its value", [] { return std::make_unique<TPackbitsRLE>(); }, {0xFD}, 16, {}, 1},
    // PCX
    {"pcx run", [] { return std::make_unique<TPCXRLE>(); }, {0xC3, 0x07}, 16, {7, 7, 7}, 2},
    {"pcx empty run consumes both bytes", [] { return std::make_unique<TPCXRLE>(); }, {0xC0, 0x07}, 16, {}, 2},
    {"pcx literal below 192", [] { return std::make_unique<TPCXRLE>(); }, {0x05, 0xBF}, 16, {5, 0xBF}, 2},
    {"pcx run cut to the bytes still wanted", [] { return std::make_unique<TPCXRLE>(); },
     {0x01, 0xCA, 5, 0x09}, 4, {1, 5, 5, 5}, 3},
    {"pcx stops when the destination is full", [] { return std::make_unique<TPCXRLE>(); }, {1, 2, 3}, 2, {1, 2}, 2},
    {"pcx run byte at the source end", [] { return std::make_unique<TPCXRLE>(); }, {0x01, 0xC5}, 16, {1}, 2},
    // SGI
    {"sgi copy and repeat", [] { return Sgi(1); }, {0x83, 1, 2, 3, 0x02, 9, 0x00, 0x81, 4}, 16, {1, 2, 3, 9, 9}, 7},
    {"sgi zero count ends at once", [] { return Sgi(1); }, {0x00, 0x81, 5}, 16, {}, 1},
    {"sgi 16-bit copy keeps the high bytes", [] { return Sgi(2); },
     {0x00, 0x82, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00}, 16, {0x12, 0x56}, 8},
    {"sgi 16-bit repeat", [] { return Sgi(2); }, {0x00, 0x03, 0xAB, 0xCD, 0x00, 0x00}, 16, {0xAB, 0xAB, 0xAB}, 6},
    {"sgi repeat past the destination", [] { return Sgi(1); }, {0x7F, 6, 0x00}, 5, {6, 6, 6, 6, 6}, 3},
    {"sgi copy cut by the source end", [] { return Sgi(1); }, {0x85, 1, 2}, 16, {1, 2}, 3},
    // CUT
    {"cut row", [] { return std::make_unique<TCUTRLE>(); }, {8, 0, 0x83, 7, 0x02, 1, 2, 0x00, 0xEE}, 16,
     {7, 7, 7, 1, 2}, 8},
    {"cut row longer than the destination", [] { return std::make_unique<TCUTRLE>(); },
     {5, 0, 0xFF, 1, 0x00, 0x42}, 3, {1, 1, 1}, 5},
    {"cut without terminator", [] { return std::make_unique<TCUTRLE>(); }, {4, 0, 0x03, 1}, 16, {1}, 4},
    {"cut shorter than its length field", [] { return std::make_unique<TCUTRLE>(); }, {4}, 16, {}, 1},
    // RLA
    {"rla repeat and copy", [] { return std::make_unique<TRLADecoder>(); }, {0x02, 9, 0xFE, 1, 2}, 16, {9, 9, 9, 1, 2},
     5},
    {"rla repeat past the destination", [] { return std::make_unique<TRLADecoder>(); }, {0x7F, 3, 0xFF, 4}, 2, {3, 3},
     4},
    {"rla copy cut by the source end", [] { return std::make_unique<TRLADecoder>(); }, {0x80, 1, 2}, 16, {1, 2}, 3},
};

class RleDecoders : public ::testing::TestWithParam<RleCase> {};

TEST_P(RleDecoders, DecodeWithinBounds) {
    const RleCase& c = GetParam();
    auto decoder = c.Make();
    // The decoder is captured by reference and outlives the call; the generic lambda only adapts
    // its span overload to the function type RunDecoder takes.
    const Outcome o = RunDecoder([&](auto s, auto d) { return decoder->Decode(s, d); }, c.Source, c.DestSize);
    EXPECT_EQ(o.Out, c.Expected);
    EXPECT_EQ(o.Result.Consumed, c.Consumed);
}

INSTANTIATE_TEST_SUITE_P(All, RleDecoders, ::testing::ValuesIn(kRleCases),
                         [](const auto& info) {
                             // The framework accepts only letters, digits and underscores in a
                             // parameter's name and needs each name to be unique, so two case
                             // names must not differ in punctuation alone. "pcx run" becomes
                             // pcx_run.
                             std::string n = info.param.Name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The CUT decoder moves the caller's pointer to the next row, so rows can be read one after
// another. With PackBits the pointer stays put and the caller has to add Consumed itself.
TEST(Decoders, PointerFormAdvancesOnlyTheCutDecoder) {
    const Bytes cutRows = {3, 0, 0x81, 5, 0x00, 3, 0, 0x81, 6, 0x00};
    const std::uint8_t* p = cutRows.data();
    std::uint8_t row[4] = {};
    TCUTRLE cut;
    cut.Decode(p, row, std::int32_t(cutRows.size()), 4);
    EXPECT_EQ(p, cutRows.data() + 5);
    // The size must shrink by what the first call used: ten bytes less five leaves five, exactly
    // the second row. Passing the full size again would let the decoder read past the data.
    cut.Decode(p, row, std::int32_t(cutRows.data() + cutRows.size() - p), 4);
    EXPECT_EQ(p, cutRows.data() + cutRows.size());
    EXPECT_EQ(row[0], 6);

    const Bytes packed = {0xFE, 0xAA};
    const std::uint8_t* q = packed.data();
    TPackbitsRLE packbits;
    const TDecodeResult r = packbits.Decode(q, row, 2, 4);
    EXPECT_EQ(q, packed.data());
    EXPECT_EQ(r.Produced, 3u);
    // Negative sizes count as nothing.
    EXPECT_EQ(packbits.Decode(q, row, -5, -1).Produced, 0u);
}

// Decoded a row at a time, from data handed over in pieces, the stream form
// gives the bytes the one-call decoder gives for all rows: a run cut by a row
// end goes on in the next row, a run byte at a piece's end waits for its value.
TEST(PcxRleStream, RowsAndPiecesDecodeAsTheWhole) {
    // Each of the 40 groups is a run byte, its value and a literal, 120 source bytes in all. The
    // counts i * 7 % 64 go 0, 7, 14 up to 63 and then 6, so empty and longest runs both occur.
    // Literals stay between 0x10 and 0x37, below 0xC0, or they would be read as run bytes.
    Bytes source, whole;
    for (int i = 0; i < 40; ++i) {
        const std::size_t count = std::size_t(i * 7) % 64;  // runs of 0 to 63
        source.push_back(std::uint8_t(0xC0 + count));
        source.push_back(std::uint8_t(i));
        whole.insert(whole.end(), count, std::uint8_t(i));
        source.push_back(std::uint8_t(0x10 + i % 0x30));  // a literal
        whole.push_back(source.back());
    }
    const std::size_t total = 1000;
    // The runs add up to 1236 bytes and the literals to 40, so 1276 are cut to 1000. Were there
    // fewer than total, the resize would pad with zeros that no decoder produces.
    ASSERT_GT(whole.size(), total);
    whole.resize(total);
    Bytes all(total);
    EXPECT_EQ(TPCXRLE().Decode(source, all).Produced, total);
    EXPECT_EQ(all, whole);
    // A piece of 1 parts each run byte from its value, and 4096 hands over the whole source at
    // once. Rows of 1 and 7 bytes cut most of the longer runs several times, while a row of 100
    // holds even the longest whole.
    for (std::size_t row : {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(100)})
        for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(5), std::size_t(4096)}) {
            SCOPED_TRACE("row " + std::to_string(row) + ", piece " + std::to_string(piece));
            TPCXRLEStream rle;
            Bytes out(total, 0xEE);
            std::size_t produced = 0, fed = 0;
            Bytes pending;
            while (produced < total) {
                // The next row boundary after what has been produced, capped at the total. With
                // rows of 64 and 960 bytes done, (15 + 1) * 64 = 1024 becomes 1000.
                const std::size_t rowEnd = std::min(total, (produced / row + 1) * row);
                const TDecodeResult r =
                    rle.Decode(pending, std::span<std::uint8_t>(out.data() + produced, rowEnd - produced));
                // Bytes the decoder did not take stay at the front, so a run byte still waiting
                // for its value is offered again together with the next piece.
                pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(r.Consumed));
                produced += r.Produced;
                // New data is fed only when the row came up short. A run carried over inside the
                // decoder can fill whole rows with nothing pending, and these need no input.
                if (produced < rowEnd) {
                    // Ends the test if the source is used up and output is still missing; the loop
                    // would otherwise never finish.
                    ASSERT_LT(fed, source.size()) << "no progress";
                    const std::size_t n = std::min(piece, source.size() - fed);
                    pending.insert(pending.end(), source.begin() + std::ptrdiff_t(fed),
                                   source.begin() + std::ptrdiff_t(fed + n));
                    fed += n;
                }
            }
            EXPECT_EQ(out, whole);
        }
}

struct TargaRleCase {
    const char* Name;
    int PixelBits;
    Bytes Source;
    std::size_t DestSize;
    Bytes Expected;
    std::size_t Consumed;
};

// The low seven bits of a header plus one give the pixel count, and the top bit marks a run: 0x83
// is a run of four, 0x02 three literal pixels. Decoding ends with the packet that fills the
// destination, so in the case with dropped pixels the 0x00 packet behind it is not touched. An
// unsupported depth consumes nothing, unlike a run with a cut pixel, which uses up the source
// without writing.
const TargaRleCase kTargaCases[] = {
    {"run of four 24-bit pixels", 24, {0x83, 1, 2, 3}, 12, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, 4},
    {"literal 8-bit pixels", 8, {0x02, 7, 8, 9}, 3, {7, 8, 9}, 4},
    {"15-bit pixels are two bytes", 15, {0x81, 0xFF, 0x7F, 0x00, 0x01, 0x02}, 6, {0xFF, 0x7F, 0xFF, 0x7F, 1, 2}, 6},
    {"32-bit run", 32, {0x80, 1, 2, 3, 4}, 4, {1, 2, 3, 4}, 5},
    {"a packet is consumed whole, pixels past the end dropped", 24, {0x83, 1, 2, 3, 0x00, 9, 9, 9}, 6,
     {1, 2, 3, 1, 2, 3}, 4},
    {"long literal packet past the end", 8, {0x7F, 1, 2, 3}, 2, {1, 2}, 4},
    {"run without a whole pixel", 24, {0x85, 1, 2}, 12, {}, 3},
    {"unknown depth decodes nothing", 7, {0x83, 1, 2, 3}, 12, {}, 0},
};

class TargaRle : public ::testing::TestWithParam<TargaRleCase> {};

TEST_P(TargaRle, Decode) {
    const TargaRleCase& c = GetParam();
    const Outcome o =
        RunDecoder([&](auto s, auto d) { return DecodeTargaRLE(s, d, c.PixelBits); }, c.Source, c.DestSize);
    EXPECT_EQ(o.Out, c.Expected);
    EXPECT_EQ(o.Result.Consumed, c.Consumed);
}

INSTANTIATE_TEST_SUITE_P(All, TargaRle, ::testing::ValuesIn(kTargaCases));

// Rows decoded one call each: a packet that runs past the end of a row goes
// on into the next one.
TEST(TargaRleRows, PacketsCarryOverRowEnds) {
    struct Case {
        const char* Name;
        int PixelBits;
        Bytes Source;
        std::size_t RowBytes;
        std::vector<Bytes> Rows;
        std::size_t Pending;  // pixels of the last packet left over
    };
    const Case cases[] = {
        {"one run of eight over two rows of four", 24, {0x87, 0, 0, 0xFF}, 12,
         {{0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF}, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF}}, 0},
        {"a literal packet across a row end", 8, {0x04, 1, 2, 3, 4, 5, 0x81, 9}, 3, {{1, 2, 3}, {4, 5, 9}}, 1},
        {"a run longer than the picture", 8, {0x89, 7}, 2, {{7, 7}, {7, 7}}, 6},
        {"packets ending at row ends", 16, {0x80, 1, 2, 0x00, 3, 4}, 2, {{1, 2}, {3, 4}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // One decoder serves all rows because it remembers how much of the packet is left. A new
        // one per row would take the literal 4 in the second case for a packet header.
        TTargaRLE rle(c.PixelBits);
        std::size_t at = 0;
        for (const Bytes& want : c.Rows) {
            Bytes row(c.RowBytes);
            const TDecodeResult r =
                rle.Decode(std::span<const std::uint8_t>(c.Source).subspan(at), std::span<std::uint8_t>(row));
            EXPECT_EQ(r.Produced, c.RowBytes);
            EXPECT_EQ(row, want);
            at += r.Consumed;
        }
        // In the second case 5 literals and a run of 2 make 7 pixels for two rows of 3, leaving 1;
        // in the third, 0x89 announces 10 and the rows take 4, leaving 6.
        EXPECT_EQ(rle.PendingPixels(), c.Pending);
    }
}

// Data handed over in pieces of any size decodes as when handed over whole:
// a call stops short of a packet header whose pixel is not all there, and
// of a literal pixel cut by the piece's end, and takes them with the next.
TEST(TargaRleRows, PiecesOfAnySizeDecodeAsTheWhole) {
    // Runs of three and one pixels around four literal ones: 21 source bytes give 8 * 3 = 24. No
    // value is zero, so output that was never written shows up as a difference from the
    // zero-filled buffer.
    const Bytes source = {0x82, 1, 2, 3, 0x03, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x80, 16, 17, 18};
    Bytes whole(24);
    ASSERT_EQ(DecodeTargaRLE(source, whole, 24).Produced, 24u);
    for (std::size_t piece = 1; piece <= 8; ++piece) {
        SCOPED_TRACE(piece);
        TTargaRLE rle(24);
        Bytes out(24);
        std::size_t produced = 0, fed = 0;
        Bytes pending;
        while (produced < out.size() && fed <= source.size()) {
            const std::size_t n = std::min(piece, source.size() - fed);
            pending.insert(pending.end(), source.begin() + std::ptrdiff_t(fed),
                           source.begin() + std::ptrdiff_t(fed + n));
            fed += n;
            const TDecodeResult r = rle.Decode(pending, std::span<std::uint8_t>(out).subspan(produced));
            produced += r.Produced;
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(r.Consumed));
            // Once the source is used up, the decoder gets one last call with what is pending.
            // Stopping here lets a short decode fail in the comparison below rather than loop for
            // ever.
            if (n == 0) break;
        }
        EXPECT_EQ(out, whole);
    }
    // At the end of the data, a literal pixel cut short is written as far as it goes.
    TTargaRLE rle(24);
    Bytes out(6, 0xEE);
    const Bytes cut = {0x01, 1, 2, 3, 4, 5};
    // Two literal pixels are announced but the second has only two of its three bytes. Without the
    // end flag the call stops after the first pixel, having used the header and three bytes, which
    // is why the next call starts at offset 4.
    EXPECT_EQ(rle.Decode(cut, out).Produced, 3u);
    EXPECT_EQ(rle.Decode(std::span<const std::uint8_t>(cut).subspan(4), std::span<std::uint8_t>(out).subspan(3), true)
                  .Produced,
              2u);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 0xEE}));
}

// --- LZW -------------------------------------------------------------------

Bytes DecodeAll(TDecoder& d, const Bytes& packed, std::size_t size) {
    // Drops the counts but keeps RunDecoder's bounds checks.
    return RunDecoder([&](auto s, auto o) { return d.Decode(s, o); }, packed, size).Out;
}

TEST(TiffLzw, DecodesAStripWrittenByImageMagick) {
    // A 48 x 32 RGB strip of about 4500 codes: the width grows at 511, 1023 and
    // 2047, and the writer clears the full table (tests/data/decompressors/make.sh).
    const Bytes packed = vxtest::ReadFileBytes(vxtest::DataPath("decompressors/tiff_lzw_strip.bin"));
    const Bytes raw = vxtest::ReadFileBytes(vxtest::DataPath("decompressors/tiff_lzw_strip.raw"));
    // Two empty results would compare equal, so the test insists on having input.
    ASSERT_FALSE(packed.empty());
    TTIFFLZW lzw;
    EXPECT_EQ(DecodeAll(lzw, packed, raw.size()), raw);
}

TEST(TiffLzw, RoundTripsAndKeepsTheBound) {
    struct Case {
        const char* Name;
        std::size_t Size;
        bool LeadingClear;
        bool ClearWhenFull;
    };
    const Case cases[] = {
        {"short", 40, true, true},
        {"several clears", 30000, true, true},
        {"no leading clear", 3000, false, true},
        {"table full without clear", 30000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes data = vxtest::SampleBytes(c.Size, 3);
        vxtest::LzwOptions o;
        // The TIFF flavour: codes are packed from the high bit down, and the code width grows one
        // entry early.
        o.MsbFirst = true;
        o.EarlyChange = 1;
        o.LeadingClear = c.LeadingClear;
        o.ClearWhenFull = c.ClearWhenFull;
        const Bytes packed = vxtest::LzwEncode(data, o);
        TTIFFLZW lzw;
        EXPECT_EQ(DecodeAll(lzw, packed, data.size()), data);
        // A smaller destination stops the decoder at its end.
        const Bytes part = DecodeAll(lzw, packed, data.size() / 3);
        EXPECT_EQ(part, Bytes(data.begin(), data.begin() + std::ptrdiff_t(data.size() / 3)));
    }
}

// Either outcome passes, an error or wrong bytes; after an error, out is still empty and so
// differs from data. The sample has to be long enough for the table to reach the first change of
// width, since up to there both variants are the same.
TEST(TiffLzw, LateWideningVariantDoesNotDecode) {
    // Streams that widen at 512 rather than 511 (the old variant) are not this format.
    const Bytes data = vxtest::SampleBytes(3000, 5);
    vxtest::LzwOptions o;
    o.MsbFirst = true;
    o.EarlyChange = 0;
    const Bytes packed = vxtest::LzwEncode(data, o);
    TTIFFLZW lzw;
    Bytes out;
    try {
        out = DecodeAll(lzw, packed, data.size());
    } catch (const Exception&) {
    }
    EXPECT_NE(out, data);
}

TEST(GifLzw, RoundTripsForEveryCodeSize) {
    for (unsigned size : {2u, 3u, 4u, 7u, 8u}) {
        for (bool deferred : {false, true}) {
            SCOPED_TRACE(testing::Message() << "code size " << size << (deferred ? " deferred clear" : ""));
            // The last argument is the number of byte values with a literal code of their own, 4
            // for code size 2; larger values could not be encoded.
            const Bytes data = vxtest::SampleBytes(20000, size, 1u << size);
            vxtest::LzwOptions o;
            o.MinCodeSize = size;
            // With a deferred clear the encoder goes on after the table is full, and the decoder
            // must keep reading at the greatest width without adding entries.
            o.ClearWhenFull = !deferred;
            const Bytes packed = vxtest::LzwEncode(data, o);
            TGIFLZW lzw;
            // The code size is not part of the packed data, so the decoder has to be told the same
            // value the encoder used.
            lzw.InitialCodeSize = std::uint8_t(size);
            EXPECT_EQ(DecodeAll(lzw, packed, data.size()), data);
        }
    }
}

// Packs 9-bit codes in the flavour's bit order.
Bytes PackCodes9(const std::vector<unsigned>& codes, bool msbFirst) {
    // For the codes 256 and 65 the first two bytes are 0x80 0x10 with the high bit first and 0x00
    // 0x83 with the low bit first.
    Bytes packed;
    std::uint64_t acc = 0;
    unsigned bits = 0;
    for (unsigned code : codes) {
        if (msbFirst) {
            acc = (acc << 9) | code;
            bits += 9;
            while (bits >= 8) {
                // Bits already written stay in acc above the current ones; the cast to a byte cuts
                // them off.
                packed.push_back(std::uint8_t(acc >> (bits - 8)));
                bits -= 8;
            }
        } else {
            acc |= std::uint64_t(code) << bits;
            bits += 9;
            while (bits >= 8) {
                packed.push_back(std::uint8_t(acc));
                acc >>= 8;
                bits -= 8;
            }
        }
    }
    // Leftover bits are padded with zeros: below them when the high bit comes first, above them
    // otherwise.
    if (bits) packed.push_back(msbFirst ? std::uint8_t(acc << (8 - bits)) : std::uint8_t(acc));
    packed.push_back(0);
    return packed;
}

TEST(Lzw, CodesThatReferToNoEntryRaiseTheFlavoursError) {
    struct Case {
        const char* Name;
        bool Gif;
        std::vector<unsigned> Codes;  // 9-bit codes; clear is 256 in both (GIF code size 8)
    };
    // Code 257 is the end code, so 258 is the first free entry. After 256 and 65 the table holds
    // nothing up to 300. Right after a clear, 258 is just as invalid, because there is no previous
    // string it could extend.
    const Case cases[] = {
        {"tiff code above next free", false, {256, 65, 300}},
        {"gif code above next free", true, {256, 65, 300}},
        {"tiff table code right after clear", false, {256, 258}},
        {"gif table code right after clear", true, {256, 258}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes packed = PackCodes9(c.Codes, !c.Gif);
        std::uint8_t out[16];
        // The error has to be an Exception with the flavour's own text and not an EInvalidGraphic.
        // The narrower handler stands first, as a handler for a base class would also take the
        // types derived from it.
        try {
            if (c.Gif) {
                // InitialCodeSize is left at its default, which must be 8 for the 9-bit codes and
                // the clear code 256 to fit.
                TGIFLZW lzw;
                lzw.Decode(packed, out);
            } else {
                TTIFFLZW lzw;
                lzw.Decode(packed, out);
            }
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic&) {
            ADD_FAILURE() << "raised as an invalid-graphic error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.Gif ? "GIF LZW: invalid opcode." : "TIF LZW: invalid opcode.");
        }
    }
}

TEST(Lzw, EndCodeStopsAndReportsWhatWasUsed) {
    // clear, 'A', 'B', end, then bytes that are never read
    Bytes packed = PackCodes9({256, 65, 66, 257}, false);
    // Four codes make 36 bits, or five bytes; with the zero PackCodes9 appends and this one there
    // are seven, so a decoder that stops at code 257 reports fewer than it was given.
    packed.push_back(0xFF);
    TGIFLZW lzw;
    std::uint8_t out[8] = {};
    const TDecodeResult r = lzw.Decode(packed, out);
    EXPECT_EQ(r.Produced, 2u);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out[1], 'B');
    EXPECT_LT(r.Consumed, packed.size());
}

TEST(GifLzw, CodeSizeAboveElevenIsRefused) {
    TGIFLZW lzw;
    // The first codes would be 13 bits wide, beyond the 12 bits GIF allows; a code size of 11 just
    // fits.
    lzw.InitialCodeSize = 12;
    const Bytes packed = {0, 0, 0, 0};
    std::uint8_t out[4];
    try {
        lzw.Decode(packed, out);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "GIF LZW: invalid opcode.");
    }
}

TEST(Decoders, GarbageNeverRunsOutOfBounds) {
    // Pseudo-random input through every decoder: an error of the decoder's
    // own or a clean stop, and never a write past the destination.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        // Sizes follow from the seed, so a failure can be repeated: seed 1 gives 8 source bytes
        // and 13 of destination. The source runs from 1 to 694 bytes and is never empty.
        const Bytes junk = vxtest::SampleBytes(1 + seed * 7 % 700, seed);
        const std::size_t dest = seed * 13 % 900;
        std::vector<std::unique_ptr<TDecoder>> decoders;
        decoders.push_back(std::make_unique<TTIFFLZW>());
        auto gif = std::make_unique<TGIFLZW>();
        // Stays between 0 and 11, because a larger code size is refused before any data is
        // decoded.
        gif->InitialCodeSize = std::uint8_t(seed % 12);
        decoders.push_back(std::move(gif));
        decoders.push_back(std::make_unique<TPackbitsRLE>());
        decoders.push_back(std::make_unique<TPCXRLE>());
        decoders.push_back(Sgi(1 + int(seed % 2)));
        decoders.push_back(std::make_unique<TCUTRLE>());
        decoders.push_back(std::make_unique<TRLADecoder>());
        for (auto& d : decoders) {
            // Only Exception is an accepted outcome here; any other type escapes and fails the
            // test.
            try {
                RunDecoder([&](auto s, auto o) { return d->Decode(s, o); }, junk, dest);
            } catch (const Exception&) {
            }
        }
        // Runs outside the try block, since the Targa decoder is expected to stop without raising
        // an error. The depth cycles through 16, 24, 32 and 8 bits.
        RunDecoder([&](auto s, auto o) { return DecodeTargaRLE(s, o, int(8 * (1 + seed % 4))); }, junk, dest);
    }
}

}  // namespace
