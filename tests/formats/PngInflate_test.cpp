// The two ways the image data is inflated give the same result: the same
// image buffer for every file, or the same error. The whole-buffer path must
// hand over to the streaming path whenever zlib could see something else.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <typeinfo>

#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "formats/PngBuilder.h"
#include "formats/png/PngReader.h"

using namespace vx;
using namespace pngtest;

namespace {

// Sets the inflation path for the lifetime of the object.
class InflatePath {
public:
    explicit InflatePath(TPngInflatePath path) : saved_(PngInflatePath()) { SetPngInflatePath(path); }
    ~InflatePath() { SetPngInflatePath(saved_); }
    InflatePath(const InflatePath&) = delete;
    InflatePath& operator=(const InflatePath&) = delete;

private:
    TPngInflatePath saved_;
};

// Everything a load leaves behind that the picture is made of.
struct Decoded {
    std::string error;  // error type and message, empty when loaded
    Bytes bits, alpha, low, mask;
    TPalette palette;
    bool operator==(const Decoded&) const = default;
};

Decoded Decode(const Bytes& file, TPngInflatePath path) {
    const InflatePath use(path);
    Decoded d;
    try {
        auto png = LoadPng(file);
        const TChunkIHDR& h = *png->Header();
        d.bits.assign(h.ImageData().Bits(), h.ImageData().Bits() + h.ImageData().BitsSize());
        d.palette = h.ImageData().Palette();
        for (std::uint32_t y = 0; y < h.Height; ++y) {
            if (h.HasAlpha()) d.alpha.insert(d.alpha.end(), h.AlphaRow(y), h.AlphaRow(y) + h.Width);
            if (h.HasLowBytes()) d.low.insert(d.low.end(), h.LowByteRow(y), h.LowByteRow(y) + h.ImageData().RowBytes());
            if (h.HasKeyMask()) d.mask.insert(d.mask.end(), h.KeyMaskRow(y), h.KeyMaskRow(y) + h.Width);
        }
    } catch (const Exception& e) {
        d.error = std::string(typeid(e).name()) + ": " + e.what();
    }
    return d;
}

void ExpectSameBothWays(const Bytes& file) {
    const Decoded whole = Decode(file, TPngInflatePath::pngWholeBuffer);
    const Decoded streaming = Decode(file, TPngInflatePath::pngStreaming);
    EXPECT_EQ(whole.error, streaming.error);
    EXPECT_TRUE(whole == streaming);
}

std::vector<std::string> Fixtures() {
    std::vector<std::string> files;
    const std::pair<std::string, std::string> folders[] = {{VX_TEST_DATA, "pngsuite"},
                                                           {VX_TEST_DATA, "png"},
                                                           {VX_FUZZ_CORPUS, "png"}};
    for (const auto& [root, folder] : folders)
        for (const std::string& f : vxtest::ListDir(root + "/" + folder))
            if (f.size() > 4 && f.substr(f.size() - 4) == ".png") files.push_back(root + "/" + folder + "/" + f);
    return files;
}

Bytes ZlibOf(const Bytes& raw) { return Deflate(raw, 9); }

}  // namespace

TEST(PngInflate, EveryFixtureDecodesTheSameBothWays) {
    const auto files = Fixtures();
    ASSERT_GT(files.size(), 70u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Bytes file = vxtest::ReadFileBytes(path);
        const std::uint64_t before = PngWholeBufferDecodes();
        const Decoded whole = Decode(file, TPngInflatePath::pngWholeBuffer);
        // A sound file goes through the whole-buffer path, not its fallback.
        EXPECT_EQ(PngWholeBufferDecodes() - before, 1u);
        EXPECT_EQ(whole.error, "");
        EXPECT_TRUE(whole == Decode(file, TPngInflatePath::pngStreaming));
    }
}

TEST(PngInflate, StreamsZlibJudgesAlikeBothWays) {
    const Samples s = MakeSamples(7, 5, 8, 2);
    const Bytes rows = EncodeRows(s, false);
    const Bytes packed = ZlibOf(rows);
    Bytes longer = rows;
    longer.insert(longer.end(), rows.begin(), rows.begin() + 22);  // one row too many
    Bytes window = packed;
    window[0] = 0x88;  // a 64 KiB window, which zlib refuses
    window[1] = std::uint8_t(31 - (0x88 * 256) % 31);
    Bytes trailing = packed;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    const Bytes body(packed.begin(), packed.end() - 4), check(packed.end() - 4, packed.end());
    const Bytes badCheckBytes = {std::uint8_t(check[0] ^ 1), check[1], check[2], check[3]};
    Bytes badCheck = body;
    badCheck.insert(badCheck.end(), badCheckBytes.begin(), badCheckBytes.end());
    auto file = [&](const std::function<void(PngBuilder&)>& idat) {
        PngBuilder b;
        b.Ihdr(7, 5, 8, 2);
        idat(b);
        return b.Iend().Build();
    };
    struct Case {
        const char* name;
        Bytes file;
        bool loads;
    } cases[] = {
        {"sound", file([&](PngBuilder& b) { b.Idat(packed, 4); }), true},
        {"more data than rows", file([&](PngBuilder& b) { b.Idat(ZlibOf(longer)); }), true},
        {"fewer rows", file([&](PngBuilder& b) { b.Idat(ZlibOf(Bytes(rows.begin(), rows.end() - 3))); }), false},
        // zlib reaches the check value right after the last row: an error.
        {"check value wrong", file([&](PngBuilder& b) { b.Idat(badCheck); }), false},
        // In a chunk of its own the check value is never reached.
        {"check value wrong, own chunk",
         file([&](PngBuilder& b) { b.Chunk("IDAT", body).Chunk("IDAT", badCheckBytes); }), true},
        {"no check value", file([&](PngBuilder& b) { b.Idat(body); }), true},
        {"bytes after the stream", file([&](PngBuilder& b) { b.Idat(trailing); }), true},
        {"window too large", file([&](PngBuilder& b) { b.Idat(window); }), false},
        {"preset dictionary", file([&](PngBuilder& b) {
             Bytes d = packed;
             d[1] = std::uint8_t((d[1] | 0x20) & 0xE0);
             d[1] = std::uint8_t(d[1] + (31 - (d[0] * 256 + d[1]) % 31) % 31);
             b.Idat(d);
         }), false},
        // The rows end in the first chunk: later ones are skipped unread.
        {"damaged chunk after the data",
         file([&](PngBuilder& b) { b.Idat(packed).Chunk("IDAT", {1, 2, 3}, true); }), true},
        {"chunk after the data cut short", [&] {
             Bytes f = PngBuilder().Ihdr(7, 5, 8, 2).Idat(packed).Build();
             const Bytes cut = {0, 0, 0x10, 0, 'I', 'D', 'A', 'T', 1, 2};
             f.insert(f.end(), cut.begin(), cut.end());
             return f;
         }(), false},
        {"damaged chunk inside the data",
         file([&](PngBuilder& b) {
             b.Chunk("IDAT", Bytes(packed.begin(), packed.begin() + 9))
                 .Chunk("IDAT", Bytes(packed.begin() + 9, packed.end()), true);
         }), false},
        {"other chunk inside the data",
         file([&](PngBuilder& b) {
             b.Chunk("IDAT", Bytes(packed.begin(), packed.begin() + 9)).Chunk("tEXt", {'a', 0, 'b'})
                 .Chunk("IDAT", Bytes(packed.begin() + 9, packed.end()));
         }), false},
        // zlib's crc32 takes a null buffer for a request for its initial value.
        {"empty first chunk", file([&](PngBuilder& b) { b.Chunk("IDAT", {}).Idat(packed); }), true},
        {"bytes of one each", file([&](PngBuilder& b) {
             for (std::uint8_t v : packed) b.Chunk("IDAT", {v}).Chunk("IDAT", {});
         }), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameBothWays(c.file);
        EXPECT_EQ(Decode(c.file, TPngInflatePath::pngWholeBuffer).error.empty(), c.loads)
            << Decode(c.file, TPngInflatePath::pngWholeBuffer).error;
    }
}

TEST(PngInflate, DamagedFilesFailAlikeBothWays) {
    // The fuzz seeds cut and with their header bytes flipped, and random
    // changes to the image data with every CRC made right again, so that
    // the damage reaches the decompressors.
    const vxtest::PictureLimit limit(std::size_t(16) << 20);
    std::mt19937 rng(19);
    for (const std::string& path : Fixtures()) {
        if (path.find("/pngsuite/") != std::string::npos && rng() % 4 != 0) continue;
        SCOPED_TRACE(path);
        const Bytes original = vxtest::ReadFileBytes(path);
        std::vector<vxtest::HostileCase> cases = vxtest::Truncations(original, 16, 24);
        for (auto& h : vxtest::HeaderFlips(original, 40)) cases.push_back(std::move(h));
        for (int round = 0; round < 40; ++round) {
            Bytes b = original;
            const ChunkPlace idat = FindChunkData(b, "IDAT");
            if (idat.length == 0) break;
            b[idat.offset + rng() % std::min<std::size_t>(idat.length, 64)] = std::uint8_t(rng());
            RecomputeCrcs(b);
            cases.push_back({"image data byte changed, round " + std::to_string(round), b});
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ExpectSameBothWays(c.bytes);
        }
    }
}
