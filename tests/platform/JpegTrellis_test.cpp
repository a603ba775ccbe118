// The smallest-file encoder: the block search against plain rounding and an
// exhaustive search, the rate model's code lengths, and the files it writes
// read back by libjpeg in every decoding mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "common/TestUtil.h"
#include "platform/Jpeg.h"
#include "platform/JpegTrellis.h"

using namespace vx;
using Bytes = std::vector<std::uint8_t>;
using Block = std::array<float, 64>;

namespace {

// Coefficients in quantiser steps, zigzag order, each shaped after a case
// the search must get right.
std::vector<Block> Blocks() {
    std::vector<Block> out;
    auto add = [&](auto fill) {
        Block b{};
        for (int k = 0; k < 64; ++k) b[std::size_t(k)] = fill(k);
        out.push_back(b);
    };
    add([](int) { return 0.1f; });                                      // rounds to nothing
    add([](int k) { return k == 1 ? 7.3f : 0.0f; });                    // one strong coefficient
    add([](int k) { return k % 2 ? 0.55f : -0.52f; });                  // all just above one half
    add([](int k) { return k >= 40 ? (k % 2 ? 0.7f : -0.7f) : 0.0f; });  // a weak tail
    add([](int k) { return k == 17 ? 1.2f : k == 40 ? -0.9f : k == 63 ? 1.6f : 0.0f; });  // runs past 16
    add([](int k) { return k == 63 ? 0.8f : 0.0f; });                   // only the last coefficient
    add([](int k) { return k < 6 ? (k % 2 ? 2.45f : -4.4f) : k < 9 ? 8.45f : 0.0f; });  // r-1 leaves the size class
    add([](int k) { return k == 1 ? 1500.0f : k == 2 ? -800.4f : 0.0f; });  // beyond the 10-bit range
    std::uint32_t seed = 12345;
    for (int i = 0; i < 6; ++i)
        add([&](int k) {  // textured: random, decaying with the frequency
            seed = seed * 1664525u + 1013904223u;
            const float u = float(seed >> 8) / 16777216.0f * 2 - 1;
            return u * 12.0f / (1.0f + float(k) * (0.1f + 0.1f * float(i)));
        });
    return out;
}

// Rate models: a table from no statistics at all, one from the rounded
// blocks, and one in which ending a block early is expensive.
std::vector<rdq::TSymbolBits> Models() {
    std::vector<rdq::TSymbolBits> out;
    out.push_back(rdq::CodeLengths({}));
    rdq::TSymbolCounts counts{};
    std::int16_t q[64];
    for (const Block& b : Blocks()) {
        rdq::RoundAc(b.data(), q);
        rdq::CountAcSymbols(q, counts);
    }
    out.push_back(rdq::CodeLengths(counts));
    counts.fill(1000);
    counts[0x00] = 0;
    out.push_back(rdq::CodeLengths(counts));
    return out;
}

int Rounded(float x) { return std::min(int(std::fabs(x) + 0.5f), 1023); }

// The least cost over every choice the search has (zero, the rounding, one
// step nearer zero) for a block with few nonzero roundings.
double Exhaustive(const Block& x, const rdq::TBlockRd& rd) {
    std::vector<int> positions;
    for (int k = 1; k < 64; ++k)
        if (Rounded(x[std::size_t(k)]) > 0) positions.push_back(k);
    double best = 1e300;
    std::int16_t q[64] = {};
    std::vector<int> choice(positions.size(), 0);
    for (;;) {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const int k = positions[i], r = Rounded(x[std::size_t(k)]);
            const int v = choice[i] == 0 ? 0 : choice[i] == 1 ? r : std::max(r - 1, 0);
            q[k] = std::int16_t(x[std::size_t(k)] < 0 ? -v : v);
        }
        best = std::min(best, rdq::AcCost(x.data(), rd, q));
        std::size_t i = 0;
        while (i < choice.size() && ++choice[i] == 3) choice[i++] = 0;
        if (i == choice.size()) break;
    }
    return best;
}

}  // namespace

// On every block, model and price of a bit, the search's cost is at most
// that of plain rounding (equal when bits are free), every value it picks is
// one it may pick, and on blocks small enough to enumerate it finds the
// least cost there is.
TEST(JpegTrellis, SearchNeverCostsMoreThanRoundingAndFindsTheLeastCost) {
    const std::vector<rdq::TSymbolBits> models = Models();
    int enumerated = 0;
    for (std::size_t m = 0; m < models.size(); ++m)
        for (const float lambda : {0.0f, 0.06f, 0.5f, 4.0f}) {
            const rdq::TBlockRd rd{&models[m], lambda};
            const std::vector<Block> blocks = Blocks();
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                SCOPED_TRACE("model " + std::to_string(m) + ", lambda " + std::to_string(lambda) + ", block " +
                             std::to_string(b));
                const Block& x = blocks[b];
                std::int16_t rounded[64] = {}, searched[64] = {};
                rdq::RoundAc(x.data(), rounded);
                rdq::QuantizeAc(x.data(), rd, searched);
                const double cr = rdq::AcCost(x.data(), rd, rounded), cs = rdq::AcCost(x.data(), rd, searched);
                EXPECT_LE(cs, cr + 1e-5 * (1 + cr));
                if (lambda == 0) {
                    EXPECT_NEAR(cs, cr, 1e-5 * (1 + cr));
                }
                int nonzero = 0;
                for (int k = 1; k < 64; ++k) {
                    const int r = Rounded(x[std::size_t(k)]), v = std::abs(int(searched[k]));
                    EXPECT_TRUE(v == 0 || v == r || v == r - 1) << "coefficient " << k << ": " << searched[k];
                    if (v) {
                        EXPECT_EQ(searched[k] < 0, x[std::size_t(k)] < 0) << "coefficient " << k;
                    }
                    nonzero += r > 0;
                }
                if (nonzero <= 8) {
                    ++enumerated;
                    EXPECT_NEAR(cs, Exhaustive(x, rd), 1e-4 * (1 + cs));
                }
            }
        }
    EXPECT_GT(enumerated, 50);
}

// The DC chain search: on chains shaped after the cases it must get right
// (a flat area whose values straddle a half step, a slow ramp, steps across
// size classes, values at the ends of the range, noise), for every price,
// its cost is at most that of rounding (equal when bits are free), it picks
// only the floor or the ceiling, and on short chains it finds the least
// cost of all 2^n choices.
TEST(JpegTrellis, DcChainSearchNeverCostsMoreThanRoundingAndFindsTheLeastCost) {
    std::vector<std::vector<float>> chains = {
        {3.5f, 3.49f, 3.51f, 3.5f, 3.48f, 3.52f},
        {0.2f, 0.7f, 1.3f, 1.8f, 2.4f, 2.9f, 3.6f},
        {0.4f, 1.6f, 0.4f, 3.5f, 0.5f, 7.5f, 8.5f},
        {-1024.0f, 1023.4f, 1023.6f, -1023.7f, 0.5f},
        {-5.5f},
    };
    std::uint32_t seed = 7;
    for (int n : {8, 12, 300}) {
        std::vector<float> c;
        float level = 40;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            level += float(int(seed >> 28) - 8) * 0.37f;
            c.push_back(level);
        }
        chains.push_back(c);
    }
    rdq::TSymbolCounts counts{};
    counts[0] = 500, counts[1] = 300, counts[2] = 200, counts[3] = 40, counts[4] = 10;
    const rdq::TSymbolBits models[] = {rdq::CodeLengths({}), rdq::CodeLengths(counts)};
    for (std::size_t m = 0; m < 2; ++m)
        for (const float lambda : {0.0f, 0.15f, 1.0f, 10.0f})
            for (std::size_t ci = 0; ci < chains.size(); ++ci) {
                SCOPED_TRACE("model " + std::to_string(m) + ", lambda " + std::to_string(lambda) + ", chain " +
                             std::to_string(ci));
                const std::vector<float>& x = chains[ci];
                const std::size_t n = x.size();
                std::vector<std::int16_t> rounded(n), searched(n);
                rdq::RoundDc(x.data(), n, rounded.data());
                rdq::QuantizeDc(x.data(), n, models[m], lambda, searched.data());
                const double cr = rdq::DcCost(x.data(), n, models[m], lambda, rounded.data());
                const double cs = rdq::DcCost(x.data(), n, models[m], lambda, searched.data());
                EXPECT_LE(cs, cr + 1e-5 * (1 + cr));
                if (lambda == 0) {
                    EXPECT_NEAR(cs, cr, 1e-5 * (1 + cr));
                }
                for (std::size_t i = 0; i < n; ++i) {
                    const float lo = std::max(std::floor(x[i]), -1024.0f), hi = std::min(lo + 1, 1023.0f);
                    EXPECT_TRUE(searched[i] == lo || searched[i] == hi) << i << ": " << searched[i];
                }
                if (n > 12) continue;
                double best = 1e300;
                std::vector<std::int16_t> q(n);
                for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
                    for (std::size_t i = 0; i < n; ++i) {
                        const float lo = std::max(std::floor(x[i]), -1024.0f);
                        q[i] = std::int16_t(std::min(lo + float((mask >> i) & 1), 1023.0f));
                    }
                    best = std::min(best, rdq::DcCost(x.data(), n, models[m], lambda, q.data()));
                }
                EXPECT_NEAR(cs, best, 1e-4 * (1 + cs));
            }
}

// A price of bits that grows never buys more bits.
TEST(JpegTrellis, HigherLambdaNeverSpendsMoreBits) {
    const rdq::TSymbolBits bits = Models()[1];
    for (const Block& x : Blocks()) {
        double previous = 1e300;
        for (const float lambda : {0.01f, 0.06f, 0.2f, 1.0f, 5.0f}) {
            std::int16_t q[64] = {};
            rdq::QuantizeAc(x.data(), {&bits, lambda}, q);
            const double withRate = rdq::AcCost(x.data(), {&bits, 1.0f}, q);
            const double distortionOnly = rdq::AcCost(x.data(), {&bits, 0.0f}, q);
            const double rate = withRate - distortionOnly;
            EXPECT_LE(rate, previous + 1e-6);
            previous = rate;
        }
    }
}

// Code lengths make a prefix code of at most 16 bits for every symbol a
// baseline table holds, even from counts whose optimal code is deeper, and
// a more frequent symbol never gets a longer code.
TEST(JpegTrellis, CodeLengthsFormALimitedPrefixCode) {
    std::vector<rdq::TSymbolCounts> cases(3);
    cases[0].fill(0);
    for (int s = 0; s < 256; ++s) cases[1][std::size_t(s)] = std::uint32_t(s * 37 % 101);
    std::uint32_t a = 1, b = 1;  // Fibonacci counts: an unbounded code 30 deep
    cases[2].fill(0);
    for (int s = 1; s <= 30; ++s) {
        cases[2][std::size_t(s)] = a;
        const std::uint32_t c = a + b;
        a = b;
        b = c;
    }
    auto valid = [](int s) { return s == 0 || s == 0xF0 || ((s & 15) >= 1 && (s & 15) <= 10); };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const rdq::TSymbolBits bits = rdq::CodeLengths(cases[i]);
        double kraft = 0;
        for (int s = 0; s < 256; ++s) {
            if (!valid(s)) continue;
            const float len = bits[std::size_t(s)];
            EXPECT_GE(len, 1);
            EXPECT_LE(len, 16);
            kraft += std::ldexp(1.0, -int(len));
            for (int t = 0; t < 256; ++t)
                if (valid(t) && cases[i][std::size_t(t)] > cases[i][std::size_t(s)]) {
                    EXPECT_LE(bits[std::size_t(t)], len) << t << " against " << s;
                }
        }
        EXPECT_LT(kraft, 1.0);
    }
}

namespace {

// A picture with smooth areas, edges and fine noise.
TBitmap Photo(int w, int h) {
    TBitmap b = vxtest::PatternBitmap(w, h);
    std::uint32_t seed = 99;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w * 3; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int edge = (x / 3 > w / 3 && y > h / 2) ? 60 : 0;
            row[x] = std::uint8_t(std::clamp(int(row[x]) / 2 + edge + int(seed >> 28) - 8, 0, 255));
        }
    }
    return b;
}

struct Decoded {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    bool progressive = false;
    std::vector<std::uint8_t> pixels;  // RGB or gray rows
};

struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's decoding with the DCT and upsampling asked for.
Decoded Decode(const Bytes& data, J_DCT_METHOD dct, bool fancy) {
    Decoded d;
    jpeg_decompress_struct cinfo;
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); };
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        d.ok = false;
        return d;
    }
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = dct;
    cinfo.do_fancy_upsampling = fancy ? TRUE : FALSE;
    jpeg_start_decompress(&cinfo);
    d.width = int(cinfo.output_width);
    d.height = int(cinfo.output_height);
    d.components = cinfo.output_components;
    d.progressive = cinfo.progressive_mode;
    d.pixels.resize(std::size_t(d.width) * std::size_t(d.height) * std::size_t(d.components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &d.pixels[std::size_t(cinfo.output_scanline) * std::size_t(d.width) * std::size_t(d.components)];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    d.ok = true;
    return d;
}

// The mean squared error of decoded pixels against the source (its gray
// when the decode has one component).
double Mse(const Decoded& d, const TBitmap& source) {
    double sum = 0;
    for (int y = 0; y < d.height; ++y) {
        const std::uint8_t* s = source.ScanLine(y);
        for (int x = 0; x < d.width; ++x) {
            const int b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
            const std::uint8_t* p = &d.pixels[(std::size_t(y) * std::size_t(d.width) + std::size_t(x)) *
                                              std::size_t(d.components)];
            if (d.components == 1) {
                const double e = p[0] - (0.299 * r + 0.587 * g + 0.114 * b);
                sum += e * e;
            } else {
                sum += double((p[0] - r) * (p[0] - r) + (p[1] - g) * (p[1] - g) + (p[2] - b) * (p[2] - b)) / 3;
            }
        }
    }
    return sum / (double(d.width) * double(d.height));
}

// The payloads of a file's segments with the marker, in order.
std::vector<Bytes> Segments(const Bytes& jpeg, std::uint8_t marker) {
    std::vector<Bytes> out;
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        const std::size_t len = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == marker) out.emplace_back(jpeg.begin() + long(i) + 4, jpeg.begin() + long(i + 2 + len));
        i += 2 + len;
    }
    return out;
}

}  // namespace

// Both smallest-file encoders, every sampling, grayscale and odd sizes: the
// file is progressive, has the standard encoder's quantisation tables at the
// same quality (tables of its own for the perceptual one), decodes with
// every DCT and upsampling of libjpeg to the picture's size, and its pixels
// stay within a small multiple of the standard encoding's error.
TEST(JpegSmallest, DecodesEverywhereWithTheirTables) {
    struct Mode {
        const char* name;
        bool gray;
        TChromaSubsampling sampling;
    };
    const Mode modes[] = {{"420", false, TChromaSubsampling::cs420},
                          {"422", false, TChromaSubsampling::cs422},
                          {"444", false, TChromaSubsampling::cs444},
                          {"gray", true, TChromaSubsampling::cs420}};
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 5}, {17, 9}, {64, 48}, {130, 67}, {33, 300}};
    for (const TJpegEncoder encoder : {TJpegEncoder::Smallest, TJpegEncoder::SmallestPerceptual})
    for (const Mode& mode : modes)
        for (const auto& [w, h] : sizes)
            for (const int quality : {10, 75, 95}) {
                SCOPED_TRACE(std::string(encoder == TJpegEncoder::Smallest ? "smallest " : "perceptual ") +
                             mode.name + " " + std::to_string(w) + "x" + std::to_string(h) + " q" +
                             std::to_string(quality));
                const TBitmap picture = Photo(w, h);
                TJpegEncodeSettings standard;
                standard.Grayscale = mode.gray;
                standard.Subsampling = mode.sampling;
                TJpegEncodeSettings smallest = standard;
                smallest.Encoder = encoder;
                const Bytes a = EncodeJpeg(picture, quality, standard), b = EncodeJpeg(picture, quality, smallest);
                if (encoder == TJpegEncoder::Smallest) {
                    EXPECT_EQ(Segments(b, 0xDB), Segments(a, 0xDB));
                } else {
                    EXPECT_NE(Segments(b, 0xDB), Segments(a, 0xDB));
                }
                for (const J_DCT_METHOD dct : {JDCT_ISLOW, JDCT_IFAST, JDCT_FLOAT})
                    for (const bool fancy : {true, false}) {
                        const Decoded d = Decode(b, dct, fancy), ref = Decode(a, dct, fancy);
                        ASSERT_TRUE(d.ok);
                        ASSERT_TRUE(ref.ok);
                        EXPECT_TRUE(d.progressive);
                        EXPECT_EQ(d.width, w);
                        EXPECT_EQ(d.height, h);
                        EXPECT_EQ(d.components, mode.gray ? 1 : 3);
                        const double ours = Mse(d, picture), standard = Mse(ref, picture);
                        EXPECT_LE(ours, 2.0 * standard + 4.0) << "MSE " << ours << " against " << standard;
                    }
                const TBitmap ours = DecodeJpeg(b.data(), b.size());
                EXPECT_EQ(ours.Width(), w);
                EXPECT_EQ(ours.Height(), h);
            }
}

// The segments, profile and resolution are written as the standard
// encoder writes them.
TEST(JpegSmallest, KeepsSegmentsProfileAndDensity) {
    TJpegEncodeSettings s;
    s.Encoder = TJpegEncoder::Smallest;
    s.DensityUnit = 1;
    s.XDensity = s.YDensity = 300;
    s.Segments = {{0xE1, Bytes{'E', 'x', 'i', 'f', 0, 0, 1, 2, 3}}, {0xED, Bytes(70000 / 2, 7)}};
    s.IccProfile = Bytes(100000, 5);  // two chunks
    const Bytes b = EncodeJpeg(Photo(40, 30), 80, s);
    TJpegEncodeSettings standard = s;
    standard.Encoder = TJpegEncoder::Standard;
    const Bytes a = EncodeJpeg(Photo(40, 30), 80, standard);
    for (const std::uint8_t marker : {0xE0, 0xE1, 0xE2, 0xED}) {
        SCOPED_TRACE(int(marker));
        EXPECT_FALSE(Segments(b, marker).empty());
        EXPECT_EQ(Segments(b, marker), Segments(a, marker));
    }
    const TBitmap decoded = DecodeJpeg(b.data(), b.size());
    EXPECT_EQ(decoded.Metadata.Icc, s.IccProfile);

    s.IccProfile.assign(kMaxJpegIccBytes + 1, 1);
    EXPECT_THROW(EncodeJpeg(Photo(8, 8), 80, s), EJPEG);
    EXPECT_TRUE(EncodeJpeg(TBitmap(), 80, s).empty());
}

// The same picture gives the same bytes every time and from threads
// encoding at once (a batch run's jobs), and fewer bytes than the standard
// encoder's progressive, optimised file at the same quality.
TEST(JpegSmallest, DeterministicAndSmallerThanTheStandardProgressiveFile) {
    const TBitmap picture = Photo(300, 200);
    for (const TJpegEncoder encoder : {TJpegEncoder::Smallest, TJpegEncoder::SmallestPerceptual}) {
        SCOPED_TRACE(int(encoder));
        TJpegEncodeSettings s;
        s.Encoder = encoder;
        const Bytes first = EncodeJpeg(picture, 75, s);
        std::vector<Bytes> results(4);
        std::vector<std::thread> threads;
        for (Bytes& r : results) threads.emplace_back([&] { r = EncodeJpeg(picture, 75, s); });
        for (std::thread& t : threads) t.join();
        for (const Bytes& r : results) EXPECT_TRUE(r == first);
        if (encoder == TJpegEncoder::Smallest) {
            TJpegEncodeSettings progressive;
            progressive.Progressive = progressive.OptimizeCoding = true;
            EXPECT_LT(first.size(), EncodeJpeg(picture, 75, progressive).size());
        }
    }
}

// The JPEG graphic encodes with the encoder it was given, and a change of
// encoder drops the bytes encoded before.
TEST(JpegSmallest, GraphicUsesItsEncoder) {
    const TBitmap picture = Photo(64, 48);
    TJPEGImage jpeg;
    jpeg.Assign(&picture);
    jpeg.SetCompressionQuality(70);
    TJpegEncodeSettings s;
    EXPECT_TRUE(jpeg.Compress() == EncodeJpeg(picture, 70, s));
    jpeg.SetEncoder(TJpegEncoder::Smallest);
    s.Encoder = TJpegEncoder::Smallest;
    EXPECT_TRUE(jpeg.Compress() == EncodeJpeg(picture, 70, s));
    TJPEGImage copy;
    copy.Assign(&jpeg);
    EXPECT_EQ(copy.Encoder(), TJpegEncoder::Smallest);
}
