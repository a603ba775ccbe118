#include "platform/JpegTrellis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/JpegErrors.h"

namespace vx {

using jpegio::ErrorManager;
using jpegio::ErrorText;
using jpegio::SetupErrors;

namespace {

// The natural (row-major) index of each zigzag position.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The largest AC magnitude a baseline 8-bit file codes (10 bits), and the
// DC range (-1024..1023).
constexpr int kMaxAc = 1023;
constexpr int kMaxDc = 1023;

// How many candidate coefficients in a row the search may set to zero
// inside a block (the zeros after the last coefficient kept are not bounded).
constexpr int kWindow = 8;

int BitCount(int v) { return v == 0 ? 0 : 32 - __builtin_clz(unsigned(v)); }

}  // namespace

namespace rdq {

TSymbolBits CodeLengths(const TSymbolCounts& counts) {
    // The optimal code over the symbols a baseline table may hold, every one
    // counted at least once, plus a reserved symbol so that no code is all
    // ones; then lengths beyond 16 are folded back as JPEG tables require.
    std::uint64_t freq[257] = {};
    auto valid = [](int s) { return s == 0x00 || s == 0xF0 || ((s & 15) >= 1 && (s & 15) <= 10); };
    for (int s = 0; s < 256; ++s)
        if (valid(s)) freq[s] = std::uint64_t(counts[std::size_t(s)]) * 4 + 1;
    freq[256] = 1;
    int codesize[257] = {};
    int others[257];
    std::fill(std::begin(others), std::end(others), -1);
    for (;;) {
        int c1 = -1, c2 = -1;
        std::uint64_t v = std::numeric_limits<std::uint64_t>::max();
        for (int i = 0; i <= 256; ++i)
            if (freq[i] && freq[i] <= v) v = freq[i], c1 = i;
        v = std::numeric_limits<std::uint64_t>::max();
        for (int i = 0; i <= 256; ++i)
            if (freq[i] && freq[i] <= v && i != c1) v = freq[i], c2 = i;
        if (c2 < 0) break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++codesize[c1];
        while (others[c1] >= 0) ++codesize[c1 = others[c1]];
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) ++codesize[c2 = others[c2]];
    }
    int bits[258] = {};
    for (int i = 0; i <= 256; ++i)
        if (codesize[i]) ++bits[codesize[i]];
    for (int i = 257; i > 16; --i)
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    int longest = 16;
    while (bits[longest] == 0) --longest;
    --bits[longest];  // the reserved symbol
    // Shorter codes to the symbols the unbounded code gave shorter ones, and
    // among equals to the more frequent.
    int order[256];
    int n = 0;
    for (int s = 0; s < 256; ++s)
        if (codesize[s]) order[n++] = s;
    std::stable_sort(order, order + n, [&](int a, int b) {
        return codesize[a] != codesize[b] ? codesize[a] < codesize[b]
                                          : counts[std::size_t(a)] > counts[std::size_t(b)];
    });
    TSymbolBits out;
    out.fill(16);
    int len = 1, k = 0;
    for (int i = 0; i < n; ++i) {
        while (len <= 16 && k >= bits[len]) ++len, k = 0;
        out[std::size_t(order[i])] = float(std::min(len, 16));
        ++k;
    }
    return out;
}

void RoundAc(const float* x, std::int16_t* out) {
    for (int k = 1; k < 64; ++k) {
        const int r = std::min(int(std::fabs(x[k]) + 0.5f), kMaxAc);
        out[k] = std::int16_t(x[k] < 0 ? -r : r);
    }
}

void QuantizeAc(const float* x, const TBlockRd& rd, std::int16_t* out) {
    const TSymbolBits& bits = *rd.Bits;
    const float lambda = rd.Lambda;
    // zero[k]: the squared error of coefficients 1..k all set to zero.
    float zero[64];
    int pos[64];  // state 0 is the DC position, then each coefficient that rounds to nonzero
    float mag[64];
    int n = 1;
    pos[0] = 0;
    zero[0] = 0;
    for (int k = 1; k < 64; ++k) {
        const float a = std::fabs(x[k]);
        zero[k] = zero[k - 1] + a * a;
        out[k] = 0;
        if (a >= 0.5f) {
            pos[n] = k;
            mag[n] = a;
            ++n;
        }
    }
    if (n == 1) return;
    // best[s]: the least cost of coefficients 1..pos[s] with pos[s] kept
    // nonzero (its value value[s]), reached from state from[s].
    float best[64];
    int from[64];
    int value[64];
    best[0] = 0;
    const float zrl = lambda * bits[0xF0];
    for (int s = 1; s < n; ++s) {
        const int k = pos[s];
        const float a = mag[s];
        const int r = std::min(int(a + 0.5f), kMaxAc);
        float bestCost = std::numeric_limits<float>::max();
        int bestFrom = 0, bestValue = r;
        const int first = std::max(1, s - kWindow);
        for (int v = r; v >= std::max(1, r - 1); --v) {
            const int size = BitCount(v);
            const float d = (a - float(v)) * (a - float(v));
            auto consider = [&](int t) {
                const int j = pos[t];
                const int run = k - j - 1;
                const float c = best[t] + (zero[k - 1] - zero[j]) + d +
                                lambda * (bits[std::size_t(((run & 15) << 4) | size)] + float(size)) +
                                float(run >> 4) * zrl;
                if (c < bestCost) bestCost = c, bestFrom = t, bestValue = v;
            };
            for (int t = s - 1; t >= first; --t) consider(t);
            consider(0);
        }
        best[s] = bestCost;
        from[s] = bestFrom;
        value[s] = bestValue;
    }
    // The block ends after its last kept coefficient: the rest is zero and
    // costs an end of block unless the last is coefficient 63.
    const float eob = lambda * bits[0x00];
    float endCost = zero[63] + eob;
    int last = 0;
    for (int s = 1; s < n; ++s) {
        const float c = best[s] + (zero[63] - zero[pos[s]]) + (pos[s] < 63 ? eob : 0.0f);
        if (c < endCost) endCost = c, last = s;
    }
    for (int s = last; s > 0; s = from[s]) out[pos[s]] = std::int16_t(x[pos[s]] < 0 ? -value[s] : value[s]);
}

double AcCost(const float* x, const TBlockRd& rd, const std::int16_t* q) {
    const TSymbolBits& bits = *rd.Bits;
    double distortion = 0, rate = 0;
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const double e = double(x[k]) - double(q[k]);
        distortion += e * e;
        if (q[k] == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) rate += bits[0xF0];
        const int size = BitCount(std::abs(int(q[k])));
        rate += bits[std::size_t((run << 4) | size)] + size;
        run = 0;
    }
    if (run > 0) rate += bits[0x00];
    return distortion + double(rd.Lambda) * rate;
}

void CountAcSymbols(const std::int16_t* q, TSymbolCounts& counts) {
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        if (q[k] == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) ++counts[0xF0];
        ++counts[std::size_t((run << 4) | BitCount(std::abs(int(q[k]))))];
        run = 0;
    }
    if (run > 0) ++counts[0x00];
}

namespace {
// The DC values a coefficient may take: its floor and its ceiling.
std::array<int, 2> DcChoices(float x) {
    const int lo = std::clamp(int(std::floor(x)), -kMaxDc - 1, kMaxDc);
    return {lo, std::min(lo + 1, kMaxDc)};
}
float DcBits(const TSymbolBits& bits, int diff) {
    const int size = BitCount(std::abs(diff));
    return bits[std::size_t(size)] + float(size);
}
}  // namespace

void QuantizeDc(const float* x, std::size_t n, const TSymbolBits& bits, float lambda, std::int16_t* out) {
    if (n == 0) return;
    // Viterbi over the chain: cost[c] is the least cost of blocks 0..i with
    // block i at its choice c; from[i][c] the choice of block i - 1 on that path.
    std::vector<std::array<std::uint8_t, 2>> from(n);
    std::array<int, 2> prev = DcChoices(x[0]);
    std::array<float, 2> cost;
    for (std::size_t c = 0; c < 2; ++c) {
        const float e = x[0] - float(prev[c]);
        cost[c] = e * e + lambda * DcBits(bits, prev[c]);
    }
    for (std::size_t i = 1; i < n; ++i) {
        const std::array<int, 2> cur = DcChoices(x[i]);
        std::array<float, 2> next;
        for (std::size_t c = 0; c < 2; ++c) {
            const float e = x[i] - float(cur[c]);
            float best = std::numeric_limits<float>::max();
            for (std::size_t p = 0; p < 2; ++p) {
                const float v = cost[p] + lambda * DcBits(bits, cur[c] - prev[p]);
                if (v < best) best = v, from[i][c] = std::uint8_t(p);
            }
            next[c] = best + e * e;
        }
        cost = next;
        prev = cur;
    }
    std::size_t c = cost[1] < cost[0] ? 1 : 0;
    for (std::size_t i = n; i-- > 0;) {
        out[i] = std::int16_t(DcChoices(x[i])[c]);
        c = from[i][c];
    }
}

void RoundDc(const float* x, std::size_t n, std::int16_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::int16_t(std::clamp(int(std::floor(x[i] + 0.5f)), -kMaxDc - 1, kMaxDc));
}

double DcCost(const float* x, std::size_t n, const TSymbolBits& bits, float lambda, const std::int16_t* q) {
    double distortion = 0, rate = 0;
    int prev = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double e = double(x[i]) - double(q[i]);
        distortion += e * e;
        rate += DcBits(bits, q[i] - prev);
        prev = q[i];
    }
    return distortion + double(lambda) * rate;
}

void CountDcSymbols(const std::int16_t* q, std::size_t n, TSymbolCounts& counts) {
    int prev = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ++counts[std::size_t(BitCount(std::abs(q[i] - prev)))];
        prev = q[i];
    }
}

}  // namespace rdq

namespace {

// The price of one bit, in squared quantiser steps: the same for every
// quality, since the steps themselves carry the quality. Chroma's is lower:
// its errors are seen in colour, where the eye (and butteraugli) finds them
// more easily than the luma metrics do.
constexpr float kLambdaLuma = 0.06f;
constexpr float kLambdaChroma = 0.01f;
// The DC's price, for luma and chroma: DC values are coded as differences
// from the block before, and a value one step off can save a size class.
constexpr float kLambdaDc = 0.15f;

// The most a block's squared error (in quantiser steps) may grow over plain
// rounding. A block that the search would spoil more is searched again at
// a quarter of the price, then rounded: the worst block of a picture, which
// a viewer notices first, stays close to the standard encoding's.
constexpr float kMaxExtraError = 0.5f;

// One component's blocks, each 64 values: first the DCT coefficients times
// kCoefScale in zigzag order, at the end the quantised coefficients in
// natural order (what libjpeg's coefficient arrays hold).
constexpr float kCoefScale = 16.0f;

struct Component {
    int h = 1, v = 1;            // sampling factors
    int widthBlocks = 0;         // blocks holding picture samples
    int heightBlocks = 0;
    float invStep[64] = {};      // 1 / (kCoefScale * step), zigzag order
    std::vector<std::int16_t> blocks;
};

struct Geometry {
    int width = 0, height = 0;
    int maxH = 1, maxV = 1;
    int mcuRows = 0;    // iMCU rows
    int paddedWidth = 0;
};

// The float DCT of the standard encoder's settings: an exact 8 x 8 DCT-II
// (JPEG's scaling, which is orthonormal) of the level-shifted samples, as
// two passes of 8 x 8 products whose inner loops run over 8 contiguous
// floats (vectorised).
struct Dct {
    float c[8][8];   // c[u][x]
    float ct[8][8];  // transposed: ct[x][u]
    Dct() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) {
                c[u][x] = float((u == 0 ? std::sqrt(0.5) : 1.0) * 0.5 * std::cos((2 * x + 1) * u * M_PI / 16));
                ct[x][u] = c[u][x];
            }
    }
    // in: 8 rows of 8 samples at stride; out: natural order.
    void Forward(const std::uint8_t* in, std::size_t stride, float* out) const {
        float t[8][8] = {};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const float v = float(in[std::size_t(y) * stride + std::size_t(x)]) - 128.0f;
                for (int u = 0; u < 8; ++u) t[y][u] += ct[x][u] * v;
            }
        for (int i = 0; i < 64; ++i) out[i] = 0;
        for (int v = 0; v < 8; ++v)
            for (int y = 0; y < 8; ++y) {
                const float w = c[v][y];
                for (int u = 0; u < 8; ++u) out[v * 8 + u] += w * t[y][u];
            }
    }
};

// libjpeg's RGB to YCbCr conversion, in its fixed point, so that both
// encoders transform the same samples.
constexpr int kFixY[3] = {19595, 38470, 7471};      // 0.299, 0.587, 0.114
constexpr int kFixCb[3] = {-11059, -21709, 32768};  // -0.16874, -0.33126, 0.5
constexpr int kFixCr[3] = {32768, -27439, -5329};   // 0.5, -0.41869, -0.08131

// The colour conversion, subsampling and DCT of the whole picture into
// each component's blocks (libjpeg's edge replication and averaging).
void Transform(const TBitmap& in, const Geometry& g, std::vector<Component>& comps) {
    const int ncomp = int(comps.size());
    const int stripRows = 8 * g.maxV;
    const std::size_t pw = std::size_t(g.paddedWidth);
    std::vector<std::uint8_t> full(pw * std::size_t(stripRows) * std::size_t(ncomp));
    std::vector<std::uint8_t> sub(pw * std::size_t(stripRows));
    const Dct dct;
    float coef[64];
    for (int row = 0; row < g.mcuRows; ++row) {
        for (int y = 0; y < stripRows; ++y) {
            const int sy = std::min(row * stripRows + y, g.height - 1);
            const std::uint8_t* src = in.ScanLine(sy);
            std::uint8_t* py = &full[std::size_t(y) * pw];
            if (ncomp == 3) {
                std::uint8_t* pcb = py + pw * std::size_t(stripRows);
                std::uint8_t* pcr = pcb + pw * std::size_t(stripRows);
                for (int x = 0; x < g.width; ++x) {
                    const int b = src[3 * x], gr = src[3 * x + 1], r = src[3 * x + 2];
                    py[x] = std::uint8_t((kFixY[0] * r + kFixY[1] * gr + kFixY[2] * b + 32768) >> 16);
                    pcb[x] = std::uint8_t((kFixCb[0] * r + kFixCb[1] * gr + kFixCb[2] * b + (128 << 16) + 32767) >> 16);
                    pcr[x] = std::uint8_t((kFixCr[0] * r + kFixCr[1] * gr + kFixCr[2] * b + (128 << 16) + 32767) >> 16);
                }
            } else {
                for (int x = 0; x < g.width; ++x) {
                    const int b = src[3 * x], gr = src[3 * x + 1], r = src[3 * x + 2];
                    py[x] = std::uint8_t((kFixY[0] * r + kFixY[1] * gr + kFixY[2] * b + 32768) >> 16);
                }
            }
            // The right edge repeats the last column up to the whole MCU.
            for (int ci = 0; ci < ncomp; ++ci) {
                std::uint8_t* p = py + std::size_t(ci) * pw * std::size_t(stripRows);
                std::fill(p + g.width, p + g.paddedWidth, p[g.width - 1]);
            }
        }
        for (int ci = 0; ci < ncomp; ++ci) {
            Component& c = comps[std::size_t(ci)];
            const std::uint8_t* plane = &full[std::size_t(ci) * pw * std::size_t(stripRows)];
            const int fx = g.maxH / c.h, fy = g.maxV / c.v;
            std::size_t stride = pw;
            if (fx > 1 || fy > 1) {
                // libjpeg's averaging with its alternating rounding bias.
                const int cw = g.paddedWidth / fx, ch = stripRows / fy;
                for (int y = 0; y < ch; ++y) {
                    const std::uint8_t* r0 = plane + std::size_t(y * fy) * pw;
                    const std::uint8_t* r1 = fy > 1 ? r0 + pw : r0;
                    std::uint8_t* o = &sub[std::size_t(y) * pw];
                    if (fx == 2 && fy == 2) {
                        int bias = 1;
                        for (int x = 0; x < cw; ++x, bias ^= 3)
                            o[x] = std::uint8_t((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + bias) >> 2);
                    } else if (fx == 2) {
                        int bias = 0;
                        for (int x = 0; x < cw; ++x, bias ^= 1)
                            o[x] = std::uint8_t((r0[2 * x] + r0[2 * x + 1] + bias) >> 1);
                    } else {
                        int bias = 0;
                        for (int x = 0; x < cw; ++x, bias ^= 1) o[x] = std::uint8_t((r0[x] + r1[x] + bias) >> 1);
                    }
                }
                plane = sub.data();
            }
            for (int by = 0; by < c.v; ++by) {
                const int blockRow = row * c.v + by;
                if (blockRow >= c.heightBlocks) break;
                for (int bx = 0; bx < c.widthBlocks; ++bx) {
                    dct.Forward(plane + std::size_t(by * 8) * stride + std::size_t(bx * 8), stride, coef);
                    std::int16_t* out = &c.blocks[(std::size_t(blockRow) * std::size_t(c.widthBlocks) +
                                                   std::size_t(bx)) * 64];
                    for (int k = 0; k < 64; ++k) {
                        // |DCT| <= 1024: the scaled value fits 16 bits, and the
                        // offset keeps the truncation a rounding, without a branch.
                        const float v = coef[kZigzag[k]] * kCoefScale;
                        out[k] = std::int16_t(int(v + 32768.5f) - 32768);
                    }
                }
            }
        }
    }
}

// The squared error of a block's AC coefficients quantised to q, and with
// plain rounding.
float AcError(const float* x, const std::int16_t* q) {
    float e = 0;
    for (int k = 1; k < 64; ++k) e += (x[k] - float(q[k])) * (x[k] - float(q[k]));
    return e;
}
float RoundingError(const float* x) {
    float e = 0;
    for (int k = 1; k < 64; ++k) {
        const float a = std::fabs(x[k]);
        const float d = a - float(std::min(int(a + 0.5f), kMaxAc));
        e += d * d;
    }
    return e;
}

// The three passes over the coefficients: plain rounding gives the first
// code lengths, a search with them gives better ones, and a second search
// with those chooses the coefficients kept. The first two passes only count
// symbols, on one block in kStatsStride of a large picture.
constexpr std::size_t kStatsStride = 4;
constexpr std::size_t kStatsAllBelow = 4096;  // blocks

// The DC values of one component, chosen by the chain search in the order
// the DC scan codes them: MCU by MCU when the scan holds every component
// (libjpeg's dummy blocks at the right and bottom edges repeat the value
// before them, so they cost the same whatever is chosen), row by row when
// the picture is gray.
void QuantizeDc(Component& c, float lambda, int mcuCols, int mcuRows, bool interleaved) {
    std::vector<std::size_t> order;
    order.reserve(c.blocks.size() / 64);
    if (interleaved) {
        for (int my = 0; my < mcuRows; ++my)
            for (int mx = 0; mx < mcuCols; ++mx)
                for (int yy = 0; yy < c.v; ++yy)
                    for (int xx = 0; xx < c.h; ++xx) {
                        const int bx = mx * c.h + xx, by = my * c.v + yy;
                        if (bx < c.widthBlocks && by < c.heightBlocks)
                            order.push_back(std::size_t(by) * std::size_t(c.widthBlocks) + std::size_t(bx));
                    }
    } else {
        for (std::size_t i = 0; i < c.blocks.size() / 64; ++i) order.push_back(i);
    }
    const std::size_t n = order.size();
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = float(c.blocks[order[i] * 64]) * c.invStep[0];
    std::vector<std::int16_t> q(n);
    rdq::RoundDc(x.data(), n, q.data());
    rdq::TSymbolCounts counts{};
    rdq::CountDcSymbols(q.data(), n, counts);
    rdq::QuantizeDc(x.data(), n, rdq::CodeLengths(counts), lambda, q.data());
    for (std::size_t i = 0; i < n; ++i) c.blocks[order[i] * 64] = q[i];
}

void Quantize(std::vector<Component>& comps, const Geometry& g) {
    rdq::TSymbolCounts counts[2] = {};
    rdq::TSymbolBits bits[2];
    float x[64];
    std::int16_t q[64];
    auto load = [&](const Component& c, const std::int16_t* b) {
        for (int k = 0; k < 64; ++k) x[k] = float(b[k]) * c.invStep[k];
    };
    std::size_t total = 0;
    for (const Component& c : comps) total += c.blocks.size() / 64;
    const std::size_t statsStep = 64 * (total < kStatsAllBelow ? 1 : kStatsStride);
    for (std::size_t ci = 0; ci < comps.size(); ++ci) {
        const Component& c = comps[ci];
        for (std::size_t b = 0; b < c.blocks.size(); b += statsStep) {
            load(c, &c.blocks[b]);
            rdq::RoundAc(x, q);
            rdq::CountAcSymbols(q, counts[ci == 0 ? 0 : 1]);
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int t = 0; t < 2; ++t) bits[t] = rdq::CodeLengths(counts[t]);
        for (auto& c : counts) c.fill(0);
        for (std::size_t ci = 0; ci < comps.size(); ++ci) {
            Component& c = comps[ci];
            const int t = ci == 0 ? 0 : 1;
            const rdq::TBlockRd rd{&bits[t], ci == 0 ? kLambdaLuma : kLambdaChroma};
            for (std::size_t b = 0; b < c.blocks.size(); b += pass == 0 ? statsStep : 64) {
                std::int16_t* block = &c.blocks[b];
                load(c, block);
                rdq::QuantizeAc(x, rd, q);
                const float rounding = RoundingError(x);
                if (AcError(x, q) - rounding > kMaxExtraError) {
                    rdq::QuantizeAc(x, {rd.Bits, rd.Lambda * 0.25f}, q);
                    if (AcError(x, q) - rounding > kMaxExtraError) rdq::RoundAc(x, q);
                }
                if (pass == 0) {
                    rdq::CountAcSymbols(q, counts[t]);
                    continue;
                }
                for (int k = 1; k < 64; ++k) block[kZigzag[k]] = q[k];
            }
        }
    }
    const int mcuCols = (g.width + 8 * g.maxH - 1) / (8 * g.maxH);
    for (Component& c : comps) QuantizeDc(c, kLambdaDc, mcuCols, g.mcuRows, comps.size() > 1);
}

// --- Scan scripts -------------------------------------------------------------------

using Scan = jpeg_scan_info;

Scan Dc(int ncomp) {
    Scan s{};
    s.comps_in_scan = ncomp;
    for (int i = 0; i < ncomp; ++i) s.component_index[i] = i;
    return s;
}
Scan Ac(int comp, int ss, int se, int ah = 0, int al = 0) {
    Scan s{};
    s.comps_in_scan = 1;
    s.component_index[0] = comp;
    s.Ss = ss;
    s.Se = se;
    s.Ah = ah;
    s.Al = al;
    return s;
}

// The candidate scripts; script 0 is libjpeg's own progression.
std::vector<std::vector<Scan>> Scripts(int ncomp) {
    std::vector<std::vector<Scan>> out;
    out.push_back({});
    auto withChroma = [&](std::vector<Scan> luma, bool chromaSplit) {
        std::vector<Scan> s{Dc(ncomp)};
        s.insert(s.end(), luma.begin(), luma.end());
        for (int c = 1; c < ncomp; ++c) {
            if (chromaSplit) {
                s.push_back(Ac(c, 1, 2));
                s.push_back(Ac(c, 3, 63));
            } else {
                s.push_back(Ac(c, 1, 63));
            }
        }
        return s;
    };
    out.push_back(withChroma({Ac(0, 1, 63)}, false));
    out.push_back(withChroma({Ac(0, 1, 2), Ac(0, 3, 63)}, false));
    out.push_back(withChroma({Ac(0, 1, 5), Ac(0, 6, 63)}, false));
    out.push_back(withChroma({Ac(0, 1, 9), Ac(0, 10, 63)}, false));
    out.push_back(withChroma({Ac(0, 1, 2), Ac(0, 3, 9), Ac(0, 10, 63)}, true));
    {
        std::vector<Scan> s = withChroma({Ac(0, 1, 5), Ac(0, 6, 63, 0, 1)}, false);
        s.push_back(Ac(0, 6, 63, 1, 0));
        out.push_back(s);
    }
    return out;
}

// A destination that only counts the bytes.
struct CountingDest {
    jpeg_destination_mgr pub;
    JOCTET buffer[16384];
    std::size_t total = 0;
};
void CountInit(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<CountingDest*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
}
boolean CountEmpty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<CountingDest*>(cinfo->dest);
    d->total += sizeof d->buffer;
    CountInit(cinfo);
    return TRUE;
}
void CountTerm(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<CountingDest*>(cinfo->dest);
    d->total += sizeof d->buffer - d->pub.free_in_buffer;
}

struct WriteJob {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    bool created = false;
    // In: the picture's size, the components' blocks (rows from the listed
    // iMCU rows), the quality and settings, the script (-1: libjpeg's).
    const TJpegEncodeSettings* settings = nullptr;
    int quality = 0;
    int width = 0, height = 0;
    std::vector<Component>* comps = nullptr;
    const std::vector<int>* rows = nullptr;  // iMCU rows to write, all when null
    bool release = false;  // frees the components' blocks once libjpeg holds them
    const std::vector<Scan>* script = nullptr;
    bool markers = false;
    CountingDest* counter = nullptr;  // else memory
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// The perceptual tables, from the standard ones at the quality: each AC step
// is drawn towards its table's DC step, dc * (step / dc)^a, a < 1 being
// flatter; chroma's AC steps are then multiplied by s. Luma flattens from
// a = 0.85 at quality 75 and below to 0.7 at 85 and above; chroma's a is
// 0.7 throughout and s goes from 1.4 at 75 to 1.3 at 85 and 1 at 90.
// Flatter luma keeps fine detail, which the structural (SSIM) and the
// perceptual (butteraugli) distances both weigh more than the standard
// tables do; flatter chroma is what butteraugli asks for, and the coarser
// chroma of middle qualities pays for it in bytes. Measured on generated
// photo-like pictures against the standard tables (docs/benchmarks.md).
void PerceptualTables(jpeg_compress_struct& cinfo, int quality) {
    const float q = std::clamp(float(quality), 75.0f, 90.0f);
    const float flatness[2] = {std::max(0.7f, 0.85f - 0.015f * (q - 75)), 0.7f};
    const float scale[2] = {1.0f, q <= 85 ? 1.4f - 0.01f * (q - 75) : 1.3f - 0.06f * (q - 85)};
    for (int i = 0; i < 2; ++i) {
        JQUANT_TBL* table = cinfo.quant_tbl_ptrs[i];
        if (!table) continue;
        const float dc = float(table->quantval[0]);
        for (int k = 1; k < 64; ++k) {
            const float v = scale[i] * dc * std::pow(float(table->quantval[k]) / dc, flatness[i]);
            table->quantval[k] = UINT16(std::clamp(int(v + 0.5f), 1, 255));
        }
    }
}

// The standard encoder's parameters for the picture: the same tables
// (the perceptual ones for SmallestPerceptual).
void SetParameters(jpeg_compress_struct& cinfo, const TJpegEncodeSettings& opt, int quality, int w, int h) {
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (opt.Encoder == TJpegEncoder::SmallestPerceptual) PerceptualTables(cinfo, quality);
    if (opt.Grayscale) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    else jpegio::SetSubsampling(cinfo, opt.Subsampling);
    cinfo.density_unit = opt.DensityUnit;
    cinfo.X_density = opt.XDensity;
    cinfo.Y_density = opt.YDensity;
    cinfo.optimize_coding = TRUE;
}

// The sampling factors and quantiser steps (natural order) libjpeg sets.
struct Tables {
    int components = 0;
    int h[4] = {}, v[4] = {};
    int steps[4][64] = {};
};

int RunSetup(WriteJob* job, Tables* out) {
    if (setjmp(job->err.jump)) return 1;
    jpeg_create_compress(&job->cinfo);
    job->created = true;
    SetParameters(job->cinfo, *job->settings, job->quality, job->width, job->height);
    out->components = job->cinfo.num_components;
    for (int ci = 0; ci < out->components; ++ci) {
        const jpeg_component_info& info = job->cinfo.comp_info[ci];
        out->h[ci] = info.h_samp_factor;
        out->v[ci] = info.v_samp_factor;
        const JQUANT_TBL* table = job->cinfo.quant_tbl_ptrs[info.quant_tbl_no];
        for (int k = 0; k < 64; ++k) out->steps[ci][k] = table->quantval[k];
    }
    return 0;
}

int RunWrite(WriteJob* job) {
    if (setjmp(job->err.jump)) return 1;
    jpeg_compress_struct& cinfo = job->cinfo;
    jpeg_create_compress(&cinfo);
    job->created = true;
    if (job->counter) {
        job->counter->pub.init_destination = CountInit;
        job->counter->pub.empty_output_buffer = CountEmpty;
        job->counter->pub.term_destination = CountTerm;
        cinfo.dest = &job->counter->pub;
    } else {
        jpeg_mem_dest(&cinfo, &job->buffer, &job->size);
    }
    std::vector<Component>& comps = *job->comps;
    const int maxV = comps[0].v;
    const int rowCount = job->rows ? int(job->rows->size()) : 0;
    const int height = job->rows ? rowCount * 8 * maxV : job->height;
    SetParameters(cinfo, *job->settings, job->quality, job->width, height);
    jvirt_barray_ptr arrays[4] = {};
    for (std::size_t ci = 0; ci < comps.size(); ++ci) {
        const Component& c = comps[ci];
        const int hb = job->rows ? rowCount * c.v : c.heightBlocks;
        const int wRound = (c.widthBlocks + c.h - 1) / c.h * c.h;
        const int hRound = (hb + c.v - 1) / c.v * c.v;
        arrays[ci] = cinfo.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, TRUE,
                                                    JDIMENSION(wRound), JDIMENSION(hRound), JDIMENSION(c.v));
    }
    cinfo.mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(&cinfo));
    for (std::size_t ci = 0; ci < comps.size(); ++ci) {
        const Component& c = comps[ci];
        const int hb = job->rows ? rowCount * c.v : c.heightBlocks;
        for (int by = 0; by < hb; by += c.v) {
            JBLOCKARRAY rows = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), arrays[ci],
                                                             JDIMENSION(by), JDIMENSION(c.v), TRUE);
            for (int i = 0; i < c.v; ++i) {
                const int src = job->rows ? (*job->rows)[std::size_t(by / c.v)] * c.v + i : by + i;
                if (src >= c.heightBlocks) continue;
                std::memcpy(rows[i], &c.blocks[std::size_t(src) * std::size_t(c.widthBlocks) * 64],
                            std::size_t(c.widthBlocks) * sizeof(JBLOCK));
            }
        }
    }
    if (job->release)
        for (Component& c : comps) std::vector<std::int16_t>().swap(c.blocks);
    if (job->script->empty()) {
        jpeg_simple_progression(&cinfo);
    } else {
        cinfo.scan_info = job->script->data();
        cinfo.num_scans = int(job->script->size());
    }
    jpeg_write_coefficients(&cinfo, arrays);
    if (job->markers) {
        for (const TJpegSegment& seg : job->settings->Segments)
            jpeg_write_marker(&cinfo, seg.Marker, seg.Data.data(), unsigned(seg.Data.size()));
        if (!job->settings->IccProfile.empty())
            jpeg_write_icc_profile(&cinfo, job->settings->IccProfile.data(),
                                   unsigned(job->settings->IccProfile.size()));
    }
    jpeg_finish_compress(&cinfo);
    return 0;
}

// Runs a write job; the bytes written (in job->buffer when not counted).
void Write(WriteJob& job) {
    SetupErrors(job.err);
    job.cinfo.err = &job.err.pub;
    const int rc = RunWrite(&job);
    if (job.created) jpeg_destroy_compress(&job.cinfo);
    if (rc != 0) {
        std::free(job.buffer);
        job.buffer = nullptr;
        throw EJPEG(ErrorText(job.err));
    }
}

}  // namespace

std::vector<std::uint8_t> EncodeJpegSmallest(const TBitmap& bitmap, int quality, const TJpegEncodeSettings& settings) {
    if (bitmap.Empty()) return {};
    if (settings.IccProfile.size() > kMaxJpegIccBytes)
        throw EJPEG(FormatMessage(msg::JpegError, std::to_string(JERR_BAD_LENGTH)));
    const TBitmap* src = &bitmap;
    TBitmap converted;
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit) {
        converted = To24Bit(bitmap);
        src = &converted;
    }
    quality = std::clamp(quality, 1, 100);

    // The tables and sampling factors exactly as libjpeg sets them for the
    // standard encoder.
    std::vector<Component> comps;
    {
        auto job = std::make_unique<WriteJob>();
        job->settings = &settings;
        job->quality = quality;
        job->width = src->Width();
        job->height = src->Height();
        Tables tables;
        SetupErrors(job->err);
        job->cinfo.err = &job->err.pub;
        const int rc = RunSetup(job.get(), &tables);
        if (job->created) jpeg_destroy_compress(&job->cinfo);
        if (rc != 0) throw EJPEG(ErrorText(job->err));
        comps.resize(std::size_t(tables.components));
        for (std::size_t ci = 0; ci < comps.size(); ++ci) {
            comps[ci].h = tables.h[ci];
            comps[ci].v = tables.v[ci];
            for (int k = 0; k < 64; ++k)
                comps[ci].invStep[k] = 1.0f / (kCoefScale * float(tables.steps[ci][kZigzag[k]]));
        }
    }
    Geometry g;
    g.width = src->Width();
    g.height = src->Height();
    for (const Component& c : comps) {
        g.maxH = std::max(g.maxH, c.h);
        g.maxV = std::max(g.maxV, c.v);
    }
    g.mcuRows = (g.height + 8 * g.maxV - 1) / (8 * g.maxV);
    g.paddedWidth = (g.width + 8 * g.maxH - 1) / (8 * g.maxH) * (8 * g.maxH);
    for (Component& c : comps) {
        const long long cw = (std::int64_t(g.width) * c.h + g.maxH - 1) / g.maxH;
        const long long ch = (std::int64_t(g.height) * c.v + g.maxV - 1) / g.maxV;
        c.widthBlocks = int((cw + 7) / 8);
        c.heightBlocks = int((ch + 7) / 8);
        c.blocks.assign(std::size_t(c.widthBlocks) * std::size_t(c.heightBlocks) * 64, 0);
    }
    Transform(*src, g, comps);
    converted = TBitmap();
    Quantize(comps, g);

    // The script giving the fewest bytes on a sample of the picture: one
    // iMCU row in eight (all of a small picture).
    const std::vector<std::vector<Scan>> scripts = Scripts(int(comps.size()));
    std::vector<int> sample;
    const int step = g.mcuRows >= 32 ? 8 : 1;
    for (int r = step / 2; r < g.mcuRows; r += step) sample.push_back(r);
    if (sample.empty()) sample.push_back(0);
    std::size_t bestScript = 0, bestBytes = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        auto counter = std::make_unique<CountingDest>();
        auto job = std::make_unique<WriteJob>();
        job->settings = &settings;
        job->quality = quality;
        job->width = g.width;
        job->comps = &comps;
        job->rows = &sample;
        job->script = &scripts[i];
        job->counter = counter.get();
        Write(*job);
        if (counter->total < bestBytes) bestBytes = counter->total, bestScript = i;
    }

    auto job = std::make_unique<WriteJob>();
    job->settings = &settings;
    job->quality = quality;
    job->width = g.width;
    job->height = g.height;
    job->comps = &comps;
    job->script = &scripts[bestScript];
    job->markers = true;
    job->release = true;
    Write(*job);
    std::vector<std::uint8_t> out(job->buffer, job->buffer + job->size);
    std::free(job->buffer);
    return out;
}

}  // namespace vx
