// Reading GIF files into the TGIFImage model: decoding, tolerant reading with
// warnings, errors, extensions, progress, registration and real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <random>

#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "formats/GifBuilder.h"
#include "formats/gif/GifDecoder.h"
#include "formats/gif/GifReader.h"
#include "formats/PictureFixtures.h"
#include "formats/Registry.h"
#include "platform/SafeMath.h"

using namespace vx;
using namespace giftest;

namespace vx {
// A frame's indices against the expected ones (found by argument lookup
// through the buffer's allocator).
bool operator==(const TPixelBytes& a, const std::vector<std::uint8_t>& b) {
    // The four-iterator form of std::equal compares the lengths as well, so a buffer of the wrong
    // size is unequal and is not read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
}  // namespace vx

namespace {

// EXPECT_EQ cannot deduce a type from a bare {}, so the empty warning list gets its type here.
std::vector<std::string> None() { return {}; }

// Turns the outcome of a load into a string, so that a table of cases can compare whole messages.
// Only GIFException is caught; another exception, such as EOutOfMemory where it is no
// GIFException, leaves through here and fails the test. A load that succeeds gives a text that
// matches no expected message.
std::string ErrorOf(const Bytes& bytes) {
    try {
        Load(bytes);
    } catch (const GIFException& e) {
        return e.Message();
    }
    return "(no error)";
}

// Pixels in 0 to colors - 1. The modulus is used on the raw mt19937 output, whose sequence the
// standard fixes, so one seed gives the same picture on every platform. colors must be from 1 to
// 256: 0 would divide by zero, and larger values would be cut to a byte.
Bytes RandomPixels(std::size_t n, int colors, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes p(n);
    for (auto& v : p) v = std::uint8_t(rng() % unsigned(colors));
    return p;
}

// A frame whose pixels never take the value 0, so the fill index shows where
// decoding stopped.
FrameRecipe NonZeroFrame(int w, int h) {
    // The generator is captured by reference, so its state moves on with each pixel, while the
    // fixed seed makes every call return the same picture. The values run from 1 to 7, so the
    // frame needs a colour table of 8 entries.
    std::mt19937 rng(11);
    return MakeFrame(w, h, [&rng](int, int) { return 1 + int(rng() % 7); });
}

}  // namespace

// --- Decoding -----------------------------------------------------------

struct DecodeCase {
    const char* name;
    int width, height;
    // Used twice: as the size of the grey global table and as the bound of the random pixel
    // values, so no index lies outside the table.
    int colors;
    int minCodeSize;  // -1: automatic
    bool interlaced;
    // From 1 to 255, as the length is written in one byte. With 0 the splitting loop of SubBlocks
    // would not advance.
    int blockSize;
    // Written positionally as end code, clear at end, deferred clear; {} keeps the defaults, which
    // are an end code and a clear whenever the table is full.
    LzwOptions lzw;
};

TEST(GifReader, DecodesPixelsExactly) {
    // The sizes are picked for what they do to the code table. With 256 colours new entries start
    // at 258, leaving room for 3838; 120 x 90 gives 10800 random pixels whose pairs seldom repeat,
    // so the table fills and is cleared. With code size 11 the codes start at 12 bits, the widest,
    // and cannot grow.
    const DecodeCase cases[] = {
        {"1x1", 1, 1, 2, -1, false, 255, {}},
        {"2 colours", 4, 3, 2, -1, false, 255, {}},
        {"code size 8 for 2 colours", 9, 4, 2, 8, false, 255, {}},
        {"16 colours, one-byte sub-blocks", 16, 16, 16, -1, false, 1, {}},
        {"three-byte sub-blocks", 31, 9, 8, -1, false, 3, {}},
        {"interlaced", 7, 13, 4, -1, true, 255, {}},
        {"256 colours, table refilled", 120, 90, 256, -1, false, 255, {}},
        {"table full without clear", 160, 120, 256, -1, false, 255, {true, false, true}},
        {"code size 11", 40, 30, 256, 11, false, 255, {}},
        {"clear before end code", 10, 10, 4, -1, false, 255, {true, true, false}},
        {"no end code", 10, 10, 4, -1, false, 255, {false, false, false}},
    };
    unsigned seed = 1;
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRecipe f;
        f.width = c.width;
        f.height = c.height;
        // Each case gets its own seed from its place in the table, so inserting a case changes the
        // pixels of those after it.
        f.pixels = RandomPixels(std::size_t(c.width * c.height), c.colors, seed++);
        f.minCodeSize = c.minCodeSize;
        f.interlaced = c.interlaced;
        f.blockSize = c.blockSize;
        f.lzw = c.lzw;
        const Bytes gif = GifBuilder().Screen(c.width, c.height, Gray(c.colors)).Frame(f).Trailer().Build();
        Loaded l = Load(gif);
        // An ASSERT, because the lines below index the first image.
        ASSERT_EQ(l.image->Images().Count(), 1);
        const TGIFSubImage& frame = l.image->Images()[0];
        EXPECT_EQ(frame.Width(), c.width);
        EXPECT_EQ(frame.Height(), c.height);
        EXPECT_EQ(frame.Interlaced(), c.interlaced);
        // f.pixels stays in rows from top to bottom, as the builder reorders only the copy it
        // encodes. The interlaced case therefore passes only if the reader puts the rows back in
        // place.
        EXPECT_EQ(frame.Data(), f.pixels);
        // Without an end code the decoder runs dry at the terminator.
        if (c.lzw.endCode) {
            EXPECT_EQ(l.warnings(), None());
        }
    }
}

// The decoder's row path (a string written straight into the row when it
// fits) against its pixel-by-pixel path over the same code stream: the same
// values, the same end, the same error, the same warnings and the same bytes
// consumed. Valid streams of every minimum code size, with strings longer
// than the rows, codes one past the table and a full table kept without a
// clear; random streams, whose tables hold entries that refer to themselves
// or to later entries, cycles and codes far past the table.
TEST(GifDecoder, RowsEqualPixelByPixel) {
    // Decodes one stream to the end and packs all that can be observed into one string: pixels,
    // the value after the end, the error, the warnings and the stream position. Two runs agree
    // exactly when their strings do. Every call makes its own image, frame, stream and decoder, so
    // nothing carries over from one path to the other.
    auto decode = [](const Bytes& blocks, int minCodeSize, std::size_t width, bool rows) {
        TGIFImage image;
        std::string log;
        image.OnWarning = [&log](TGIFImage&, TGIFPersistent*, int, const std::string& m) { log += " warning " + m; };
        TGIFSubImage frame(&image);
        TMemoryStream s(blocks);
        // The constructor stands outside the try block, so an exception from it would end the test
        // instead of being compared. The sizes passed in stop at 11 for that reason: a load with
        // size 12 is expected to fail.
        TGIFDecoder d(s, frame, minCodeSize);
        std::string out;
        try {
            // A full row asks for another and a short one ends the loop. A stream whose pixels
            // exactly fill the last row thus gets one more pass that yields nothing. The width
            // must be above 0, or an empty row would count as full for ever.
            for (bool more = true; more;) {
                Bytes row(width);
                std::size_t n = 0;
                if (rows) {
                    n = d.ReadPixels(row.data(), width);
                } else {
                    // The room in the row is tested before the pixel is read; the other way round,
                    // one pixel would be taken from the decoder and lost at the end of each row. A
                    // negative value marks the end.
                    for (int v; n < width && (v = d.ReadPixel()) >= 0; ++n) row[n] = std::uint8_t(v);
                }
                // Reached only when the row was read without an exception. If a GIFException cuts
                // a row short, its values are left out on both paths, so the comparison does not
                // depend on how much of the row was already written.
                out.append(row.begin(), row.begin() + std::ptrdiff_t(n));
                more = n == width;
            }
            // Asks once more after the end, so both paths must also agree on what a finished
            // decoder answers.
            out += " end " + std::to_string(d.ReadPixel());
        } catch (const GIFException& e) {
            out += " error " + e.Message();
        }
        return out + log + " at " + std::to_string(s.Position());
    };
    std::mt19937 rng(23);
    std::vector<std::pair<Bytes, int>> streams;
    for (int size = 1; size <= 8; ++size) {
        const int colors = 1 << size;
        // smooth has long repeats, so its strings outgrow the narrow rows and have to be split
        // across them. noisy has short strings and, at the larger code sizes, fills the table
        // quickly, which gives the deferred clear something to do.
        Bytes smooth(20000), noisy = RandomPixels(20000, colors, unsigned(size));
        // The value rises by one every 300 pixels, with a bump at each multiple of 7: pixel 299 is
        // 0, pixel 300 is 1 and pixel 301, being 7 x 43, is 2. The modulus keeps it within the
        // colours of small code sizes.
        for (std::size_t i = 0; i < smooth.size(); ++i) smooth[i] = std::uint8_t((i / 300 + (i % 7 == 0)) % unsigned(colors));
        for (const Bytes* pixels : {&smooth, &noisy})
            for (bool deferred : {false, true})
                streams.emplace_back(SubBlocks(LzwEncode(*pixels, size, {true, false, deferred}), 1 + int(rng() % 255)),
                                     size);
    }
    // 720 random streams, 60 for each size, join the 32 valid ones made above.
    for (int size = 0; size <= 11; ++size)
        for (int i = 0; i < 60; ++i) {
            Bytes codes(std::size_t(1 + rng() % 3000));
            // About a quarter of the bytes are 0xFF. Runs of set bits read as the highest codes of
            // the current width, which often lie past the end of the table.
            for (auto& c : codes) c = std::uint8_t(rng() % 4 ? rng() : 0xFF);
            // Half of the streams lack the zero terminator, so the decoder also meets the end of
            // the stream where it expects another sub-block.
            streams.emplace_back(SubBlocks(codes, 1 + int(rng() % 255), rng() % 2 == 0), size);
        }
    int errors = 0;
    for (const auto& [blocks, size] : streams)
        for (std::size_t width : {1, 3, 17, 640}) {
            // The pixel-by-pixel result is the reference. The width matters only to the row path:
            // at 1 a string longer than one pixel cannot fit, while at 640 most of the short ones
            // do.
            const std::string one = decode(blocks, size, width, false);
            ASSERT_EQ(decode(blocks, size, width, true), one) << "minimum code size " << size << ", rows of " << width;
            // Counts runs, not streams: a stream that fails can add one for each of the four
            // widths.
            errors += one.find(" error ") != std::string::npos;
        }
    EXPECT_GT(errors, 0);  // the random streams reach the decoder's own checks
}

TEST(GifReader, InterlacedFramesOfSmallHeightsFillEveryRowOnce) {
    for (int h = 1; h <= 17; ++h) {
        SCOPED_TRACE(h);
        // Each pixel holds its row number, so a misplaced row shows where it came from. At height
        // 1 only the first pass has a row; at 17 the passes have 3, 2, 4 and 8 rows, which add up
        // to 17. Row 16 needs a 17th colour, hence the table of 32.
        FrameRecipe f = MakeFrame(3, h, [](int, int y) { return y; });
        f.interlaced = true;
        Loaded l = Load(GifBuilder().Screen(3, h, Gray(32)).Frame(f).Trailer().Build());
        EXPECT_EQ(l.image->Images()[0].Data(), f.pixels);
        EXPECT_EQ(l.warnings(), None());
    }
}

TEST(GifReader, ReadsHeaderAndScreen) {
    FrameRecipe f = MakeFrame(3, 2, [](int x, int) { return x; });
    // The screen is 5 x 4 and the frame 3 x 2, so the sizes checked below can only come from the
    // screen descriptor.
    const Bytes gif = GifBuilder().Screen(5, 4, Gray(4), 2).Frame(f).Trailer().Build();
    Loaded l = Load(gif);
    EXPECT_EQ(l.image->Width(), 5);
    EXPECT_EQ(l.image->Height(), 4);
    EXPECT_FALSE(l.image->Empty());
    EXPECT_EQ(l.image->Header().BackgroundColorIndex(), 2);
    const TGIFColorMap& global = l.image->Header().ColorMap();
    ASSERT_EQ(global.Count(), 4);
    // Gray(4) steps by 255 / 3 = 85, so its last entry is 3 x 85 = 255, which shows that the table
    // was read through to its end.
    EXPECT_EQ(global[3], (TGIFColor{255, 255, 255}));
    EXPECT_TRUE(l.image->Images()[0].ColorMap().Empty());

    TGIFImage empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.Width(), 0);
}

TEST(GifReader, SignatureVariants) {
    const Bytes body = [] {
        Bytes b = GifBuilder().Screen(1, 1, Gray(2)).Frame(MakeFrame(1, 1, [](int, int) { return 1; })).Trailer().Build();
        // The signature takes the first 6 bytes. Each case puts its own prefix before the rest, so
        // the cases differ in nothing else.
        return Bytes(b.begin() + 6, b.end());  // without the signature
    }();
    // The reader tries offsets 0 and 4 only. Four leading bytes put the signature on the second of
    // these and the file loads; five put it at offset 5, where it is not found. The three version
    // characters are not judged, so "GIFxy!" loads.
    struct Case {
        const char* name;
        std::string prefix;
        const char* error;  // null: loads
    } cases[] = {
        {"89a", "GIF89a", nullptr},
        {"87a", "GIF87a", nullptr},
        {"lower case", "gif89a", nullptr},
        {"any version text", "GIFxy!", nullptr},
        {"four leading bytes", std::string("\x01\x02\x03\x04", 4) + "GIF89a", nullptr},
        {"five leading bytes", "ABCDEGIF89a", "Invalid GIF signature"},
        {"not a GIF", "BM6\x01\x02\x03\x04\x05\x06\x07", "Invalid GIF signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes gif(c.prefix.begin(), c.prefix.end());
        gif.insert(gif.end(), body.begin(), body.end());
        if (c.error) {
            EXPECT_EQ(ErrorOf(gif), c.error);
        } else {
            Loaded l = Load(gif);
            EXPECT_EQ(l.image->Images().Count(), 1);
        }
    }
}

// --- Errors ------------------------------------------------------------

// Hand-made LZW data: codes of the given widths, in sub-blocks.
Bytes Codes(std::initializer_list<std::pair<int, int>> codes) {
    // The bits are packed from the low end: {4,3}, {0,3}, {7,3}, {1,3}, {7,4} fill 16 bits as 0xC4
    // 0x73, and the result is 02 C4 73 00 with the count and the terminator.
    BitWriter bw;
    // The widths must be those the decoder will use at that point. For minimum code size 2 the
    // clear code is 4 and entries start at 6. The first code after the clear adds none, the second
    // adds 6 and the third adds 7, which fills the 3-bit range, so the fourth is written with 4
    // bits.
    for (auto [code, bits] : codes) bw.Put(code, bits);
    return SubBlocks(bw.Finish());
}

TEST(GifReader, ErrorsOnDamagedRecords) {
    // 25 bytes: 6 of signature, 7 of screen descriptor and 12 for four colours. Taking 2 off the
    // end therefore cuts the last colour.
    const Bytes screen = GifBuilder().Screen(8, 1, Gray(4)).Build();
    auto with = [&](const Bytes& tail) {
        Bytes b = screen;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // The ten bytes are the separator, left 0, top 0, width 8, height 1 and no flags, each number
    // with its low byte first.
    const Bytes descriptor = {0x2C, 0, 0, 0, 0, 8, 0, 1, 0, 0};
    // Adds minimum code size 2 and the given sub-blocks to the descriptor. No trailer follows,
    // since the cases built with it must fail inside the pixel data.
    auto image = [&](Bytes data) {
        Bytes b = descriptor;
        b.push_back(2);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    // Where a cut falls decides the message. Without a label no extension class can be chosen, so
    // the file is reported as an unknown extension and not as a premature end. With the label,
    // size 11 and only "NET" a general application class is chosen, and reading its identifier
    // then runs out of data.
    struct Case {
        const char* name;
        Bytes gif;
        const char* error;
    } cases[] = {
        {"empty file", {}, "Premature end of data"},
        {"cut in the screen descriptor", {'G', 'I', 'F', '8', '9', 'a', 8, 0, 1}, "Premature end of data"},
        {"cut in the global table", Bytes(screen.begin(), screen.end() - 2), "Premature end of data"},
        {"cut in the image descriptor", with({0x2C, 0, 0, 0, 0, 8}), "Premature end of data"},
        {"cut in the local table", with({0x2C, 0, 0, 0, 0, 8, 0, 1, 0, 0x81, 1, 2, 3}), "Premature end of data"},
        {"unknown extension label", with({0x21, 0x77, 0}), "Unknown extension type"},
        {"extension cut at its label", with({0x21}), "Unknown extension type"},
        {"application block size below 10", with({0x21, 0xFF, 5, 1, 2, 3, 4, 5, 0}),
         "Unsupported Application Extension block size"},
        {"application identifier cut", with({0x21, 0xFF, 11, 'N', 'E', 'T'}), "Premature end of data"},
        {"loop sub-block too short", with({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 2, 1, 5, 0}),
         "Invalid GIF data"},
        {"buffer sub-block too short",
         with({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 2, 1, 2, 0}), "Invalid GIF data"},
        {"loop count cut", with({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 5}),
         "Premature end of data"},
        {"plain text fields cut", with({0x21, 0x01, 12, 0, 0, 0}), "Premature end of data"},
        {"comment sub-block cut", with({0x21, 0xFE, 5, 'a', 'b'}), "Premature end of data"},
        // clear, 0, 7 (beyond the table), 1, 7: entry 7 becomes its own prefix.
        {"entry that is its own prefix", with(image(Codes({{4, 3}, {0, 3}, {7, 3}, {1, 3}, {7, 4}}))),
         "Circular decoder table entry"},
        // clear, 7, 6, 0, 6: entries 6 and 7 name each other as prefix.
        {"two entries in a cycle", with(image(Codes({{4, 3}, {7, 3}, {6, 3}, {0, 3}, {6, 4}}))),
         "Circular decoder table entry"},
        {"minimum code size 12", with({0x2C, 0, 0, 0, 0, 8, 0, 1, 0, 0, 12, 2, 0xFF, 0xFF, 0, 0x3B}),
         "Invalid LZW code size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf(c.gif), c.error);
    }
}

TEST(GifReader, ErrorRestoresStreamAndKeepsEarlierFrames) {
    FrameRecipe f = MakeFrame(2, 2, [](int x, int y) { return x + y; });
    Bytes gif = GifBuilder().Screen(2, 2, Gray(4)).Frame(f).Raw({0x21, 0x77, 0}).Build();
    Bytes data = {9, 9, 9};  // the GIF starts at offset 3 of the stream
    data.insert(data.end(), gif.begin(), gif.end());
    TMemoryStream s(data);
    s.SetPosition(3);
    TGIFImage image;
    EXPECT_THROW(image.LoadFromStream(s), GIFException);
    // A failed load returns the stream to where it started, here 3 and not 0, so a caller can try
    // another reader on the same data.
    EXPECT_EQ(s.Position(), 3);
    ASSERT_EQ(image.Images().Count(), 1);
    EXPECT_EQ(image.Images()[0].Data(), f.pixels);

    // EInvalidGraphic is what callers that may meet a non-picture catch.
    TMemoryStream junk(Bytes{'n', 'o', 'p', 'e', '!', '!', '!', '!', '!', '!', '!'});
    // Eleven bytes cover the second place for a signature, which ends at byte 10. The data is thus
    // refused for what it holds and not for being short.
    EXPECT_THROW(image.LoadFromStream(junk), EInvalidGraphic);
    // The frame kept from the previous load is gone: loading drops the old contents even when the
    // new data is refused.
    EXPECT_TRUE(image.Empty());
}

TEST(GifReader, PixelBufferAboveTheMemoryLimitIsRefused) {
    // 60000 x 60000 pixels declared by a few bytes.
    const Bytes gif = GifBuilder()
                          .Screen(60000, 60000, Gray(2))
                          .Raw({0x2C, 0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA, 0, 2, 2, 0x44, 0x01, 0, 0x3B})
                          .Build();
    TGIFImage image;
    TMemoryStream s(gif);
    // 60000 is 0xEA60, stored as 0x60 0xEA. At one byte a pixel the frame would take 3600000000
    // bytes, while its image data is a single sub-block of two bytes, so only the declared size
    // can cause the refusal.
    EXPECT_THROW(image.LoadFromStream(s), EOutOfMemory);
}

// --- Warnings and tolerated damage ----------------------------------------

TEST(GifReader, WarnsAndKeepsWhatItRead) {
    const FrameRecipe f = MakeFrame(4, 4, [](int x, int y) { return (x + y) % 4; });
    const Bytes screen = GifBuilder().Screen(4, 4, Gray(4)).Build();
    // Starts each case from the same screen and lets the callback append what follows, so a case
    // shows only its own blocks.
    auto file = [&](auto&& more) {
        GifBuilder b;
        b.Raw(screen);
        more(b);
        return b.Build();
    };
    // A descriptor with width 0: the frame takes the screen size.
    FrameRecipe zero = f;
    // Changed after MakeFrame has produced the pixels, so all 16 are still encoded and only the
    // descriptor says 0. This works because the frame is not interlaced; reordering the rows would
    // use the width.
    zero.width = 0;
    Bytes zeroWidth = GifBuilder().Raw(screen).Frame(zero).Trailer().Build();
    // Image data whose sub-block claims more bytes than the file has.
    Bytes longBlock = GifBuilder().Raw(screen).Frame(f).Build();
    longBlock.resize(longBlock.size() - 2);  // drop the terminator and a data byte
    // Codes ending on a byte boundary, then the terminator: the decoder runs dry.
    Bytes underrun = screen;
    // The ten descriptor bytes of a 4 x 4 frame, then minimum code size 2.
    for (std::uint8_t b : {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 2}) underrun.push_back(b);
    // The widths add up to 3 + 3 x 3 + 3 x 4 = 24 bits, exactly three bytes. With padding bits at
    // the end the decoder could still take bits from the last byte instead of running dry.
    const Bytes codes = Codes({{4, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 4}, {1, 4}, {1, 4}});
    underrun.insert(underrun.end(), codes.begin(), codes.end());
    underrun.push_back(0x3B);
    // An extension list ended by a byte that is no introducer: what follows is
    // read as the image descriptor.
    Bytes badIntro = GifBuilder().Raw(screen).Comment({"x"}).Frame(f).Trailer().Build();
    // The comment extension is five bytes, 21 FE 01 'x' 00, so this index is the separator 0x2C of
    // the frame behind it. The other nine descriptor bytes stay intact, which is why the pixels
    // can still be decoded.
    badIntro[screen.size() + 5] = 0x05;

    // The cut graphic control still counts as one frame although no image descriptor follows:
    // extensions are held by the frame they come before, and that frame is kept.
    struct Case {
        const char* name;
        Bytes gif;
        std::vector<std::string> warnings;
        int frames;
    } cases[] = {
        {"one stray byte after the last frame", file([&](GifBuilder& b) { b.Frame(f).Raw({0x99}); }),
         {"Unknown GIF block type"}, 1},
        {"two stray bytes", file([&](GifBuilder& b) { b.Frame(f).Raw({0x99, 0x98}); }),
         {"Unknown GIF block type", "Invalid Image trailer"}, 1},
        {"no trailer", file([&](GifBuilder& b) { b.Frame(f); }), {}, 1},
        {"zero bytes between frames", file([&](GifBuilder& b) { b.Frame(f).Raw({0, 0}).Frame(f).Trailer(); }), {}, 2},
        {"descriptor of width 0", zeroWidth, {"Image exceeds Logical Screen size"}, 1},
        {"graphic control cut", file([&](GifBuilder& b) { b.Raw({0x21, 0xF9, 4, 1}); }), {"Premature end of data"}, 1},
        {"image sub-block longer than the data", longBlock, {"Premature end of data"}, 1},
        // Once when the pixels run out, once more where the end code would follow.
        {"data ends without end code", underrun, {"Decoder bit buffer under-run", "Decoder bit buffer under-run"}, 1},
        {"bad extension introducer", badIntro, {"Invalid extension introducer"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = Load(c.gif);
        // The whole list is compared in order, so an additional, missing or repeated warning fails
        // the case.
        EXPECT_EQ(l.warnings(), c.warnings);
        EXPECT_EQ(l.image->Images().Count(), c.frames);
    }
    Loaded z = Load(zeroWidth);
    EXPECT_EQ(z.image->Images()[0].Width(), 4);
    EXPECT_EQ(z.image->Images()[0].Height(), 4);
    Loaded bi = Load(badIntro);
    EXPECT_EQ(bi.image->Images()[0].Descriptor().Separator, 0x05);
    EXPECT_EQ(bi.image->Images()[0].Data(), f.pixels);
    Loaded u = Load(underrun);
    // Seven codes were written: the clear code gives no pixel and each of the six 1s gives one.
    // The other ten pixels keep the fill index 0.
    EXPECT_EQ(u.image->Images()[0].Data(), Bytes({1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(GifReader, TruncatedFrameKeepsDecodedPixelsAndFillsTheRest) {
    struct Case {
        const char* name;
        bool transparent;
        bool interlaced;
        std::uint8_t fill;
    } cases[] = {
        {"plain", false, false, 0},
        {"transparent frame fills with its transparent index", true, false, 5},
        {"interlaced", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRecipe f = NonZeroFrame(40, 30);
        f.interlaced = c.interlaced;
        GifBuilder b;
        b.Screen(40, 30, Gray(8));
        if (c.transparent) b.Gce(true, 5);
        // Offset of the first sub-block's count byte: the frame adds 10 descriptor bytes and one
        // for the minimum code size. A local colour table would move it, but this frame has none.
        const std::size_t dataStart = b.Size() + 10 + 1;
        // The second frame lies entirely behind the cut, so the count of 1 below also shows that
        // no frame is made up from missing data.
        b.Frame(f).Frame(f).Trailer();
        Bytes gif = b.Build();
        // Keeps the count byte and 59 data bytes: enough for more than one row of 40 pixels, far
        // too little for all 1200.
        gif.resize(dataStart + 60);  // inside the first frame's image data
        Loaded l = Load(gif);
        ASSERT_EQ(l.image->Images().Count(), 1);
        const auto& data = l.image->Images()[0].Data();
        ASSERT_EQ(data.size(), f.pixels.size());
        // Rows in file order: the decoded ones match, all later ones hold the fill.
        std::vector<int> order;
        if (c.interlaced) {
            // The pass order is spelled out here instead of being taken from the builder. For 30
            // rows it begins 0, 8, 16, 24, then 4, 12, 20, 28. Decoding stops in file order, so in
            // the interlaced case the filled rows are spread over the picture.
            for (int pass = 0, starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2}; pass < 4; ++pass)
                for (int y = starts[pass]; y < 30; y += steps[pass]) order.push_back(y);
        } else {
            for (int y = 0; y < 30; ++y) order.push_back(y);
        }
        std::size_t decoded = 0;
        bool cut = false;
        for (int y : order)
            for (int x = 0; x < 40; ++x) {
                const std::size_t i = std::size_t(y) * 40 + std::size_t(x);
                // Once one pixel differs, all later ones must hold the fill. In the transparent
                // case 5 is also a possible pixel value, so a filled pixel that happens to match
                // counts as decoded until the first difference; this can raise the count a little
                // but cannot hide a wrong value.
                if (!cut && data[i] == f.pixels[i]) {
                    ++decoded;
                } else {
                    cut = true;
                    EXPECT_EQ(data[i], c.fill);
                }
            }
        // More than one full row must have been decoded, and the next check wants fewer than all,
        // so a reader that gave up at once or ignored the cut would fail.
        EXPECT_GT(decoded, 40u);
        EXPECT_LT(decoded, f.pixels.size());
    }
}

TEST(GifReader, ClearCodeWithoutEndCodeStillReadsTheNextFrame) {
    FrameRecipe a = MakeFrame(5, 5, [](int x, int y) { return (x * y) % 4; });
    // No end code, a clear code after the last pixel and no deferred clear. Only the sub-block
    // terminator then shows where the data of this frame stops and the next frame begins.
    a.lzw = {false, true, false};
    FrameRecipe b = MakeFrame(5, 5, [](int x, int) { return 3 - x % 4; });
    Loaded l = Load(GifBuilder().Screen(5, 5, Gray(4)).Frame(a).Frame(b).Trailer().Build());
    ASSERT_EQ(l.image->Images().Count(), 2);
    EXPECT_EQ(l.image->Images()[0].Data(), a.pixels);
    EXPECT_EQ(l.image->Images()[1].Data(), b.pixels);
}

// --- Extensions ------------------------------------------------------------

TEST(GifReader, ExtensionsBelongToTheFrameThatFollows) {
    const FrameRecipe f = MakeFrame(2, 2, [](int x, int) { return x; });
    const Bytes gif = GifBuilder()
                          .Screen(2, 2, Gray(4))
                          .Loop(3)
                          .Comment({"hello", std::string("wo\0rld", 6)})
                          .PlainText({"text"})
                          .Gce(false, 1, 10, 2)
                          .Gce(true, 3)
                          .Frame(f)
                          .App("ANIMEXTS1.0", {{1, 7, 0}, {2, 0, 1, 0, 0}})
                          .App("XMP DataXMP", {{1, 2, 3}, {4}})
                          .Frame(f)
                          .Comment({"after the last image"})
                          .Trailer()
                          .Build();
    Loaded l = Load(gif);
    EXPECT_EQ(l.warnings(), None());
    // Two frames and a third entry that holds the comment after the last image.
    ASSERT_EQ(l.image->Images().Count(), 3);

    const TGIFSubImage& first = l.image->Images()[0];
    ASSERT_EQ(first.Extensions().Count(), 5);
    auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(&first.Extensions()[0]);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->Loops, 3);
    EXPECT_EQ(loop->IdentifierText(), "NETSCAPE2.0");
    auto* comment = dynamic_cast<TGIFCommentExtension*>(&first.Extensions()[1]);
    ASSERT_NE(comment, nullptr);
    // The second line was given with its length of 6 and so carries a zero byte after "wo"; the
    // text read back stops at that byte.
    EXPECT_EQ(comment->Text, (std::vector<std::string>{"hello", "wo"}));
    auto* text = dynamic_cast<TGIFTextExtension*>(&first.Extensions()[2]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Text, std::vector<std::string>{"text"});
    // The fixed fields written by PlainText begin 1 0, 2 0, 40 0, 16 0. As numbers with the low
    // byte first they are left 1, top 2, width 40 and height 16.
    EXPECT_EQ(text->Record().Width, 40);
    // The first graphic control is the frame's; a later one still marks it transparent.
    ASSERT_NE(first.GraphicControlExtension(), nullptr);
    EXPECT_EQ(first.GraphicControlExtension(), &first.Extensions()[3]);
    EXPECT_EQ(first.GraphicControlExtension()->Delay(), 10);
    EXPECT_EQ(first.GraphicControlExtension()->Disposal(), 2);
    // The first graphic control has no transparent flag, so this comes from the second one, which
    // otherwise leaves delay and disposal alone.
    EXPECT_TRUE(first.Transparent());
    EXPECT_EQ(first.RequiredVersion(), 2);

    const TGIFSubImage& second = l.image->Images()[1];
    ASSERT_EQ(second.Extensions().Count(), 2);
    auto* anim = dynamic_cast<TGIFAppExtNSLoop*>(&second.Extensions()[0]);
    ASSERT_NE(anim, nullptr);
    // Sub-block {1, 7, 0} is id 1 with the count 7. {2, 0, 1, 0, 0} is id 2 with a four-byte size,
    // 0x00000100 = 256. The identifier ANIMEXTS1.0 leads to the same class as NETSCAPE2.0.
    EXPECT_EQ(anim->Loops, 7);
    EXPECT_EQ(anim->BufferSize, 256u);
    auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(&second.Extensions()[1]);
    ASSERT_NE(unknown, nullptr);
    // The sub-blocks stay separate as they were in the file and are not joined into one run of
    // bytes.
    ASSERT_EQ(unknown->Blocks.size(), 2u);
    EXPECT_EQ(unknown->Blocks[0].Data, Bytes({1, 2, 3}));
    // The transparency of the first frame must not carry over to one without a graphic control.
    EXPECT_FALSE(second.Transparent());
    EXPECT_EQ(second.GraphicControlExtension(), nullptr);

    const TGIFSubImage& last = l.image->Images()[2];
    EXPECT_TRUE(last.Empty());
    ASSERT_EQ(last.Extensions().Count(), 1);
    EXPECT_NE(dynamic_cast<TGIFCommentExtension*>(&last.Extensions()[0]), nullptr);
}

TEST(GifReader, ApplicationExtensionBlockSizes) {
    const FrameRecipe f = MakeFrame(2, 1, [](int x, int) { return x; });
    struct Case {
        const char* name;
        Bytes ext;
        const TGIFExtensionClass* cls;
    } cases[] = {
        {"size 10", {0x21, 0xFF, 10, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', 2, 7, 7, 0},
         &TGIFUnknownAppExtension::StaticClass()},
        {"size 11, unknown identifier", {0x21, 0xFF, 11, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', '3', 1, 7, 0},
         &TGIFUnknownAppExtension::StaticClass()},
        {"size 13", {0x21, 0xFF, 13, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', '3', 'x', 'y', 2, 7, 7, 0},
         &TGIFApplicationExtension::StaticClass()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = Load(GifBuilder().Screen(2, 1, Gray(2)).Raw(c.ext).Frame(f).Trailer().Build());
        EXPECT_EQ(l.warnings(), None());
        ASSERT_EQ(l.image->Images().Count(), 1);
        const TGIFSubImage& frame = l.image->Images()[0];
        ASSERT_EQ(frame.Extensions().Count(), 1);
        // Comparing addresses tests the exact class. A dynamic_cast to TGIFApplicationExtension
        // would also accept the classes derived from it and so could not tell the cases apart.
        EXPECT_EQ(&frame.Extensions()[0].ClassType(), c.cls);
        // The length is given because Identifier is a plain array of bytes and need not end in a
        // zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                                  static_cast<TGIFApplicationExtension&>(frame.Extensions()[0]).Identifier.data()),
                              8),
                  "ABCDEFGH");
        // The frame can only be right if the whole extension was passed over first, including the
        // surplus 'x' and 'y' of the size 13 case.
        EXPECT_EQ(frame.Data(), f.pixels);
    }
}

TEST(GifReader, ResolvesExtensionClassesWithoutMovingTheStream) {
    // The bytes start after the introducer 0x21. A null class means that none can be chosen: the
    // label is missing or unknown, or, for an application extension with too few bytes, the size
    // is 10 or absent.
    struct Case {
        Bytes afterIntroducer;
        const TGIFExtensionClass* cls;
    } cases[] = {
        {{0xF9, 4}, &TGIFGraphicControlExtension::StaticClass()},
        {{0x01, 12}, &TGIFTextExtension::StaticClass()},
        {{0xFE, 0}, &TGIFCommentExtension::StaticClass()},
        {{0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, &TGIFAppExtNSLoop::StaticClass()},
        {{0xFF, 11, 'N', 'E', 'T'}, &TGIFApplicationExtension::StaticClass()},
        {{0xFF, 10, 'N', 'E', 'T'}, nullptr},
        {{0xFF}, nullptr},
        {{0x02}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afterIntroducer.size());
        TMemoryStream s(c.afterIntroducer);
        EXPECT_EQ(ResolveExtensionClass(s), c.cls);
        // The lookup only peeks. The class it returns reads the same bytes again, so the position
        // must be restored even when the data ended early.
        EXPECT_EQ(s.Position(), 0);
    }
}

// --- Progress, colour maps, copies ------------------------------------------

TEST(GifReader, LoadingProgress) {
    struct Note {
        TProgressStage stage;
        int percent;
        std::string message;
        bool redraw;
    };
    const FrameRecipe f = MakeFrame(3, 3, [](int x, int) { return x; });
    const Bytes good = GifBuilder().Screen(3, 3, Gray(4)).Frame(f).Frame(f).Trailer().Build();
    Bytes bad = good;
    // Ten bytes are the signature and four of the seven screen descriptor bytes, so the load fails
    // before it reaches a frame.
    bad.resize(10);
    // The cast makes both elements const Bytes*; without it the braced list would mix two pointer
    // types and the loop would not compile.
    for (const Bytes* gif : {&good, static_cast<const Bytes*>(&bad)}) {
        std::vector<Note> notes;
        TGIFImage image;
        image.OnProgress = [&](void*, TProgressStage st, int pct, bool redraw, const TRect&, const std::string& m) {
            notes.push_back({st, pct, m, redraw});
        };
        TMemoryStream s(*gif);
        try {
            image.LoadFromStream(s);
        } catch (const GIFException&) {
        }
        for (const Note& n : notes) {
            EXPECT_EQ(n.message, "Loading...");
            EXPECT_FALSE(n.redraw);
        }
        // At least two notes are needed before front and back can be read as a start and an end.
        // The failed load must send both as well, so that a progress display gets closed.
        ASSERT_GE(notes.size(), 2u);
        EXPECT_EQ(notes.front().stage, TProgressStage::psStarting);
        EXPECT_EQ(notes.front().percent, 0);
        EXPECT_EQ(notes.back().stage, TProgressStage::psEnding);
        if (gif == &good) {
            // One note at the start, one after each of the two frames and one at the end.
            ASSERT_EQ(notes.size(), 4u);
            EXPECT_EQ(notes[1].stage, TProgressStage::psRunning);
            EXPECT_GT(notes[1].percent, 0);
            EXPECT_LT(notes[1].percent, notes[2].percent);
            // The position after the second frame is one byte short of the end, where the trailer
            // stands. The file has 25 bytes of header, two frames of 17 and the trailer, 60 in
            // all, so this is 59 / 60, rounded to 98.
            EXPECT_EQ(notes[2].percent, int(std::lround(100.0 * double(good.size() - 1) / double(good.size()))));
            EXPECT_EQ(notes[3].percent, 100);
        } else {
            ASSERT_EQ(notes.size(), 2u);
            EXPECT_EQ(notes[1].percent, 0);
        }
    }
}

TEST(GifReader, ColorMapCapacityGrowsInSteps) {
    // Pairs of colours added and capacity expected. It starts at 16, goes to 32 and then rises by
    // 32, so 33 gives 64 and 200 gives 224, which is 7 x 32. It stops at 256 even for 300 colours.
    const std::pair<int, int> cases[] = {{1, 16}, {16, 16}, {17, 32}, {33, 64}, {200, 224}, {256, 256}, {300, 256}};
    for (auto [adds, capacity] : cases) {
        SCOPED_TRACE(adds);
        TGIFColorMap m;
        for (int i = 0; i < adds; ++i) m.Add({std::uint8_t(i), 0, 0});
        EXPECT_EQ(m.Capacity(), capacity);
        EXPECT_EQ(m.Count(), std::min(adds, 256));
        // In the last case colours 256 to 299 have red values 0 to 43. The final entry must still
        // be 255, so adding to a full map neither extends it nor overwrites its end.
        EXPECT_EQ(m[m.Count() - 1].Red, std::uint8_t(m.Count() - 1));
    }
}

TEST(GifReader, CopyOfAnImageIsIndependent) {
    FrameRecipe f = MakeFrame(3, 2, [](int x, int y) { return x + y; });
    f.local = Gray(4);
    Loaded l = Load(GifBuilder().Screen(3, 2).Gce(true, 2).Comment({"c"}).Frame(f).Trailer().Build());
    std::unique_ptr<TGraphic> copy = l.image->Clone();
    // The original is emptied before the copy is looked at, so data still shared between the two
    // would be missing below.
    l.image->Clear();
    auto* gif = dynamic_cast<TGIFImage*>(copy.get());
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(gif->Images().Count(), 1);
    const TGIFSubImage& frame = gif->Images()[0];
    EXPECT_EQ(frame.Data(), f.pixels);
    EXPECT_EQ(frame.ColorMap().Count(), 4);
    EXPECT_TRUE(frame.Transparent());
    ASSERT_NE(frame.GraphicControlExtension(), nullptr);
    // The back pointer must name the copied frame. One copied as it was would lead to the frame
    // that has just been cleared away.
    EXPECT_EQ(frame.GraphicControlExtension()->SubImage(), &frame);
    EXPECT_EQ(frame.GraphicControlExtension()->TransparentColorIndex(), 2);
    EXPECT_EQ(gif->Width(), 3);
}

// --- Registration and the clipboard ------------------------------------------

TEST(GifReader, RegisteredUnderGifAndTheClipboardName) {
    // The registry is searched below, so the formats have to be entered first.
    InitializeFormats();
    const auto& formats = FileFormats();
    auto it = std::find_if(formats.begin(), formats.end(),
                           [](const TFileFormat& f) { return f.GraphicClass == &TGIFImage::StaticClass(); });
    ASSERT_NE(it, formats.end());
    EXPECT_EQ(it->Extension, "gif");
    EXPECT_EQ(it->Description, "GIF Image");
    EXPECT_EQ(FindReaderByClassName("TGIFImage"), &TGIFImage::StaticClass());

    const std::uint16_t cf = RegisterClipboardFormat("GIF Image");
    // Registering the same name again must return the number that CF_GIF already holds, or data
    // placed under one would not be found under the other.
    EXPECT_EQ(CF_GIF, cf);
    EXPECT_EQ(FindReaderByClipboardFormat(cf), &TGIFImage::StaticClass());

    const FrameRecipe f = MakeFrame(2, 2, [](int x, int) { return x; });
    TClipboardData data{GifBuilder().Screen(2, 2, Gray(2)).Frame(f).Trailer().Build()};
    TPicture picture;
    LoadPictureFromClipboard(picture, cf, data, {});
    // No class was named in the call: the picture has to find TGIFImage through the format number
    // alone.
    auto* gif = dynamic_cast<TGIFImage*>(picture.Graphic());
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->Images()[0].Data(), f.pixels);
    TGIFImage other;
    // The bytes are a valid GIF, yet they are refused: the declared format decides, not the
    // content.
    EXPECT_THROW(other.LoadFromClipboardFormat(CF_BITMAP, data, {}), EInvalidGraphic);
}

// --- Files made by a public tool ---------------------------------------------

namespace {

// Reads a binary PPM (P6, maxval 255).
bool ReadPpm(const std::string& path, int& w, int& h, Bytes& rgb) {
    const Bytes b = vxtest::ReadFileBytes(path);
    std::size_t pos = 0;
    // Returns the next word of the text header, skipping white space and comments from '#' to the
    // end of the line. Each call moves pos on, so the calls below must keep the order of the file:
    // magic, width, height, maximum. At the end of the data it returns an empty string.
    auto token = [&]() {
        while (pos < b.size() && (std::isspace(b[pos]) || b[pos] == '#')) {
            if (b[pos] == '#')
                while (pos < b.size() && b[pos] != '\n') ++pos;
            else
                ++pos;
        }
        std::string t;
        while (pos < b.size() && !std::isspace(b[pos])) t += char(b[pos++]);
        return t;
    };
    if (token() != "P6") return false;
    w = std::stoi(token());
    h = std::stoi(token());
    if (token() != "255") return false;
    // Exactly one white-space byte separates the header from the pixels. Skipping more would eat
    // pixel data, since a colour value can be 0x20 or 0x0A too.
    ++pos;
    rgb.assign(b.begin() + std::ptrdiff_t(pos), b.end());
    // Three bytes a pixel and nothing over, so the comparison that follows can index rgb by
    // position without going past its end.
    return rgb.size() == std::size_t(w * h * 3);
}

}  // namespace

TEST(GifReader, FilesMadeByImageMagick) {
    struct Case {
        const char* gif;
        int frames;
        bool interlaced;
        bool transparent;
    } cases[] = {
        {"gradient.gif", 1, false, false},
        {"interlaced.gif", 1, true, false},
        {"transparent.gif", 1, false, true},
        {"animated.gif", 3, false, false},
        {"photo256.gif", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gif);
        const std::string base = std::string(VX_TEST_DATA) + "/gif/";
        TGIFImage image;
        image.LoadFromFile(base + c.gif);
        ASSERT_EQ(image.Images().Count(), c.frames);
        EXPECT_EQ(image.Images()[0].Interlaced(), c.interlaced);
        EXPECT_EQ(image.Images()[0].Transparent(), c.transparent);

        // The first frame, as the tool itself renders it.
        int w = 0, h = 0;
        Bytes rgb;
        // Drops the four characters of ".gif", so "gradient.gif" is compared with "gradient.ppm".
        const std::string ppm = base + std::string(c.gif).substr(0, std::string(c.gif).size() - 4) + ".ppm";
        ASSERT_TRUE(ReadPpm(ppm, w, h, rgb));
        TBitmap bmp;
        bmp.Assign(&image);
        ASSERT_EQ(bmp.Width(), w);
        ASSERT_EQ(bmp.Height(), h);
        // Mismatches are counted and checked once, so a wrong picture gives one failure and not
        // one for each pixel.
        int mismatches = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TColor col = bmp.GetPixelColor(x, y);
                const std::size_t i = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
                if (GetRValue(col) != rgb[i] || GetGValue(col) != rgb[i + 1] || GetBValue(col) != rgb[i + 2])
                    ++mismatches;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// --- Hostile input -------------------------------------------------------------

TEST(GifReader, DamagedFilesFailCleanly) {
    // Every prefix and a few thousand byte mutations of a file with all kinds
    // of blocks: each load either succeeds or raises a GIF or memory error,
    // and whatever loaded renders without fault.
    FrameRecipe a = MakeFrame(12, 9, [](int x, int y) { return (x * 3 + y) % 16; });
    a.interlaced = true;
    FrameRecipe b = MakeFrame(5, 7, [](int x, int y) { return (x ^ y) % 4; });
    b.left = 3;
    b.top = 4;
    b.local = Gray(4);
    b.blockSize = 2;
    const Bytes base = GifBuilder()
                           .Screen(12, 9, Gray(16))
                           .Loop(0)
                           .Comment({"comment"})
                           .Gce(true, 3)
                           .Frame(a)
                           .PlainText({"t"})
                           .App("XMP DataXMP", {{1, 2}})
                           .Frame(b)
                           .Trailer()
                           .Build();
    const vxtest::PictureLimit limit(std::size_t(1) << 20);
    // The model's own refusals; any other text, or another kind of error, is a fault.
    const std::vector<std::string> known = {
        gifmsg::PrematureEnd,    gifmsg::BadSignature,           gifmsg::UnknownExtension,
        gifmsg::AppExtBlockSize, gifmsg::InvalidData,            gifmsg::CircularTable,
        gifmsg::BadExtensionIntroducer, gifmsg::BadCodeSize,     gifmsg::UnknownBlock,
        gifmsg::BadTrailer,      gifmsg::ImageTooLarge,          gifmsg::BitBufferUnderrun,
        gifmsg::NoColorTable,    gifmsg::InvalidDimensions};
    auto isKnown = [&](const std::string& m) { return std::find(known.begin(), known.end(), m) != known.end(); };
    // Loads a damaged file and renders what loaded. Returns the refusal's
    // text ("" when it loaded, "memory" for the memory error); rendering
    // fails only with the model's errors.
    auto attempt = [&](const Bytes& gif) -> std::string {
        TGIFImage image;
        TMemoryStream s(gif);
        std::string refusal;
        try {
            image.LoadFromStream(s);
        } catch (const GIFException& e) {
            refusal = e.what();
            EXPECT_TRUE(isKnown(refusal)) << "unexpected refusal: " << refusal;
        } catch (const EOutOfMemory&) {
            refusal = "memory";
        }
        for (bool dither : {false, true}) {
            ScreenIsPaletted = dither;
            image.FreeRendering();
            try {
                TBitmap bmp;
                bmp.Assign(&image);
                for (int i = 0; i < image.Images().Count(); ++i) image.Images()[i].FrameBitmap();
            } catch (const GIFException& e) {
                EXPECT_TRUE(isKnown(e.what())) << "unexpected rendering error: " << e.what();
            } catch (const EOutOfMemory&) {
            }
        }
        ScreenIsPaletted = false;
        return refusal;
    };
    // A cut inside the signature, the screen or its colour table ends the
    // data early; a later cut keeps what came before it (the model reads a
    // frame cut short) or fails with one of the model's messages.
    const std::size_t headerAndTable = 6 + 7 + 3 * 16;
    for (std::size_t n = 0; n < base.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        const std::string refusal = attempt(Bytes(base.begin(), base.begin() + std::ptrdiff_t(n)));
        if (n < headerAndTable) {
            EXPECT_EQ(refusal, gifmsg::PrematureEnd);
        }
    }
    EXPECT_EQ(attempt(base), "");
    {
        TGIFImage whole;
        TMemoryStream s(base);
        whole.LoadFromStream(s);
        ASSERT_EQ(whole.Images().Count(), 2);
        EXPECT_EQ(whole.Images()[1].Width(), 5);
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        Bytes m = base;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) m[rng() % m.size()] = std::uint8_t(rng());
        SCOPED_TRACE("mutation " + std::to_string(i));
        attempt(m);
    }
    // Random code streams for every minimum code size: invalid codes, cycles
    // and chains that would overrun the output stack.
    for (int size = 0; size <= 12; ++size)
        for (int i = 0; i < 40; ++i) {
            Bytes gif = GifBuilder().Screen(64, 64, Gray(16)).Build();
            for (std::uint8_t b : {0x2C, 0, 0, 0, 0, 64, 0, 64, 0, 0}) gif.push_back(b);
            gif.push_back(std::uint8_t(size));
            Bytes codes(std::size_t(1 + rng() % 700));
            for (auto& c : codes) c = std::uint8_t(rng() % 4 ? rng() : 0xFF);
            const Bytes blocks = SubBlocks(codes, 1 + int(rng() % 255));
            gif.insert(gif.end(), blocks.begin(), blocks.end());
            gif.push_back(0x3B);
            attempt(gif);
        }
}

// --- Header records, judged without a file --------------------------------------

TEST(GifHeader, ChecksOfTheRecords) {
    // Copies exactly six characters, so the text must have that many. The length is not taken from
    // the terminator because one of the bad signatures begins with a zero byte.
    auto sig = [](const char* text) {
        TGIFSignature s;
        std::copy(text, text + 6, s.Bytes.begin());
        return s;
    };
    for (const char* good : {"GIF89a", "gif87a", "GiF???"}) EXPECT_NO_THROW(CheckGIFSignature(sig(good))) << good;
    for (const char* bad : {"GIT89a", "\0GIF89", "PNG\r\n\x1a"}) {
        try {
            CheckGIFSignature(sig(bad));
            ADD_FAILURE() << bad;
        } catch (const GIFException& e) {
            EXPECT_EQ(e.Message(), "Invalid GIF signature");
        }
    }
    // The signature is looked for at the start, then 4 bytes further.
    TMemoryStream fourBefore(Bytes{'a', 'b', 'c', 'd', 'G', 'I', 'F', '8', '7', 'a'});
    const TGIFSignature found = ReadGIFSignature(fourBefore);
    EXPECT_EQ(found.Offset, 4);
    EXPECT_NO_THROW(CheckGIFSignature(found));

    TGIFScreenDescriptor screen;
    screen.ScreenWidth = 320;
    screen.ScreenHeight = 200;
    // The low three bits are the size code N of a table with 2 << N entries, so 5 gives 2 << 5 =
    // 64. Bit 0x80 says that the table is there and 0x08 that it is sorted.
    screen.PackedFields = 0x80 | 0x08 | 5;  // global table of 64 entries, sorted
    const TGIFScreenLayout s = CheckGIFScreen(screen);
    EXPECT_EQ(s.GlobalColors, 64);
    EXPECT_TRUE(s.Sorted);
    screen.PackedFields = 5;  // size code without the table bit
    EXPECT_EQ(CheckGIFScreen(screen).GlobalColors, 0);

    // One missing dimension replaces both: 10 x 0 on a screen of 320 x 200 becomes 320 x 200 and
    // not 10 x 200. For the local table size code 7 gives 2 << 7 = 256 colours.
    const struct {
        const char* name;
        std::uint16_t w, h;
        std::uint8_t packed;
        int width, height;
        bool replaced, interlaced;
        int local;
    } frames[] = {
        {"own size", 10, 4, 0, 10, 4, false, false, 0},
        {"width 0 takes the screen", 0, 4, 0, 320, 200, true, false, 0},
        {"height 0 takes the screen", 10, 0, 0, 320, 200, true, false, 0},
        {"local table of 256, interlaced", 10, 4, 0x80 | 0x40 | 7, 10, 4, false, true, 256},
        {"largest frame", 65535, 65535, 0, 65535, 65535, false, false, 0},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        TGIFImageDescriptor d;
        d.Width = f.w;
        d.Height = f.h;
        d.PackedFields = f.packed;
        const TGIFFrameLayout l = CheckGIFImageDescriptor(d, 320, 200);
        EXPECT_EQ(l.Width, f.width);
        EXPECT_EQ(l.Height, f.height);
        EXPECT_EQ(l.SizeReplaced, f.replaced);
        EXPECT_EQ(l.Interlaced, f.interlaced);
        EXPECT_EQ(l.LocalColors, f.local);
        // Both factors are widened before they are multiplied. The largest frame needs 65535 x
        // 65535 = 4294836225 bytes, more than a 32-bit int can hold.
        EXPECT_EQ(l.PixelBytes, std::size_t(f.width) * std::size_t(f.height));
    }
}

// --- Memory over the whole picture -------------------------------------------------

namespace {

// A frame of w x h pixels declared by 12 bytes: minimum code size 2 and no
// data (the pixels keep the fill index), as a hostile file repeats it.
Bytes EmptyFrame(int w, int h) {
    // Sizes go low byte first, so 1000 becomes 0xE8 0x03. After the flags come code size 2 and at
    // once the zero terminator. Twelve bytes can thus ask for up to 65535 x 65535 pixels.
    return {0x2C, 0, 0, 0, 0, std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8), 0, 2, 0};
}

Bytes ManyFrames(int count, int w, int h) {
    GifBuilder b;
    b.Screen(w, h, Gray(4));
    for (int i = 0; i < count; ++i) b.Raw(EmptyFrame(w, h));
    return b.Trailer().Build();
}

}  // namespace

TEST(GifReader, AllFramesShareOneMemoryLimit) {
    // Each frame alone fits the limit; three of them do not. Under the old
    // per-buffer rule the file loaded and kept all three.
    const vxtest::PictureLimit limit(std::size_t(1) << 20);
    // Each frame takes 400000 bytes and the limit is 1048576. Two make 800000 and fit; the third
    // would bring the pixels alone to 1200000.
    const Bytes gif = ManyFrames(3, 1000, 400);
    TGIFImage image;
    TMemoryStream s(gif);
    EXPECT_THROW(image.LoadFromStream(s), EOutOfMemory);
    EXPECT_EQ(image.Images().Count(), 2);  // the frames read before the refusal stay
    EXPECT_LE(image.ModelBytes(), std::size_t(1) << 20);

    // Extensions count too: 40000 one-character comment lines take far more
    // memory than their 80000 bytes of file.
    GifBuilder comments;
    // The comment extension is opened by hand and closed by the zero byte below, so the lines
    // between them are plain two-byte sub-blocks of one extension.
    comments.Screen(1, 1, Gray(2)).Raw({0x21, 0xFE});
    // 1048576 / 40000 is about 26, so the limit is passed once a line costs more than 26 bytes in
    // memory, though it takes 2 in the file.
    for (int i = 0; i < 40000; ++i) comments.Raw({1, 'x'});
    comments.Raw({0}).Frame(MakeFrame(1, 1, [](int, int) { return 1; })).Trailer();
    TGIFImage commented;
    TMemoryStream cs(comments.Build());
    EXPECT_THROW(commented.LoadFromStream(cs), EOutOfMemory);

    // Loading again starts the count again.
    TMemoryStream small(ManyFrames(2, 100, 100));
    image.LoadFromStream(small);
    EXPECT_EQ(image.Images().Count(), 2);
}

TEST(GifReader, FirstFrameOnlyReadsNoFurther) {
    // The first frame, then a frame beyond the memory limit and a damaged
    // block: a load of the first frame only never reaches them.
    const FrameRecipe first = MakeFrame(4, 3, [](int x, int y) { return (x + 2 * y) % 4; });
    const Bytes head = GifBuilder().Screen(4, 3, Gray(4)).Gce(true, 1).Frame(first).Build();
    Bytes gif = head;
    const Bytes huge = EmptyFrame(65535, 65535);
    gif.insert(gif.end(), huge.begin(), huge.end());
    gif.insert(gif.end(), {0x21, 0x77, 0});  // unknown extension: an error for a full load

    Loaded all;
    // Proves that the data really is bad for a full load. It stops at the huge frame, before the
    // unknown extension, hence a memory error and not a GIF error.
    EXPECT_THROW(LoadInto(all, gif), EOutOfMemory);

    Loaded one;
    // Loaded creates its image at once, which lets the option be set before LoadInto starts
    // reading.
    one.image->Options.FirstFrameOnly = true;
    LoadInto(one, gif);
    ASSERT_EQ(one.image->Images().Count(), 1);
    EXPECT_EQ(one.image->Images()[0].Data(), first.pixels);
    EXPECT_EQ(one.warnings(), None());
    // The image bitmap is the one of the whole file.
    Loaded whole = Load(GifBuilder().Screen(4, 3, Gray(4)).Gce(true, 1).Frame(first).Trailer().Build());
    TBitmap a, b;
    a.Assign(one.image.get());
    b.Assign(whole.image.get());
    EXPECT_EQ(vxtest::Colours(a), vxtest::Colours(b));

    // The option is copied from the process-wide defaults.
    GIFImageDefaults().FirstFrameOnly = true;
    TGIFImage fromDefaults;
    // Reset before the check, for two reasons: later tests get the usual default back, and the
    // image can pass only if it took its own copy when it was constructed.
    GIFImageDefaults().FirstFrameOnly = false;
    EXPECT_TRUE(fromDefaults.Options.FirstFrameOnly);
}

TEST(GifReader, ReadsThroughABuffer) {
    // 2000 one-byte sub-blocks: read piece by piece from the stream they
    // would be 4000 reads.
    FrameRecipe f = MakeFrame(100, 40, [](int x, int y) { return (x * 7 + y * 3) % 16; });
    f.blockSize = 1;
    const Bytes gif = GifBuilder().Screen(100, 40, Gray(16)).Frame(f).Trailer().Build();
    CountingStream s(gif);
    TGIFImage image;
    image.LoadFromStream(s);
    EXPECT_EQ(image.Images()[0].Data(), f.pixels);
    // The count depends on the size of the reader's buffer, so only a generous bound is checked,
    // far below one read for each sub-block.
    EXPECT_LT(s.reads, 10);
    EXPECT_EQ(s.Position(), std::int64_t(gif.size()));  // the caller's stream ends after the trailer
}

TEST(GifReader, HeaderInformationWithoutThePixels) {
    FrameRecipe f = MakeFrame(3, 2, [](int x, int) { return x; });
    const Bytes plain = GifBuilder().Screen(9, 5, Gray(4)).Comment({"c"}).Frame(f).Trailer().Build();
    const Bytes transparent = GifBuilder().Screen(9, 5, Gray(4)).Gce(true, 2).Frame(f).Trailer().Build();
    // Cut right after the first image descriptor: the load fails, the header
    // information does not need what is missing.
    const Bytes cut(transparent.begin(), transparent.begin() + std::ptrdiff_t(13 + 12 + 8 + 5));
    // The cut file keeps 38 bytes: 13 of signature and screen descriptor, 12 of colour table, 8 of
    // graphic control and the first 5 of the ten-byte image descriptor.
    const struct {
        const char* name;
        Bytes gif;
        bool alpha;
    } cases[] = {{"plain", plain, false}, {"transparent", transparent, true}, {"cut in the image", cut, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream s(c.gif);
        TPictureInfo info;
        ASSERT_TRUE(TGIFImage().ReadInfo(s, info));
        // The size reported is that of the screen, 9 x 5, and not that of the 3 x 2 frame.
        EXPECT_EQ(info.Width, 9);
        EXPECT_EQ(info.Height, 5);
        EXPECT_EQ(info.BitsPerPixel, 8);
        // Alpha follows from the transparent flag of the graphic control, which stands before the
        // image, so the cut file can still report it.
        EXPECT_EQ(info.HasAlpha, c.alpha);
    }
    // The same bytes do fail as a full load, which shows that the information was read from an
    // incomplete file.
    EXPECT_EQ(ErrorOf(cut), "Premature end of data");
    TMemoryStream bad(Bytes{'G', 'I', 'T', '8', '9', 'a', 'x', 'x', 'x', 'x'});
    TPictureInfo info;
    // A wrong signature is an exception here and not a false result. The ten bytes reach as far as
    // the second place for a signature, so both can be tried.
    EXPECT_THROW(TGIFImage().ReadInfo(bad, info), GIFException);
}
