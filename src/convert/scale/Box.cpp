#include "convert/scale/Box.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vx {

// ---------------------------------------------------------------------------
// The resampler.

namespace {

// Nearest integer, halves to the even neighbour, independent of the
// floating-point rounding mode.
double RoundHalfEven(double v) {
    const double f = std::floor(v);
    const double diff = v - f;
    if (diff > 0.5) return f + 1;
    if (diff < 0.5) return f;
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1;
}

// round(v), lowered to limit when larger.
int RoundClamped(double v, int limit) {
    const double r = RoundHalfEven(v);
    return r > double(limit) ? limit : int(r);
}

int TargetSide(int side, double factor) {
    const double r = RoundHalfEven(double(side) * factor);
    return r < 1 ? 1 : int(r);
}

struct Span {
    int First;
    int Last;  // inclusive; Last < First for an empty block
    int Count() const { return Last >= First ? Last - First + 1 : 0; }
};

// The blocks along one axis: block k ends at round(k * d + d), the next one
// starts after it; both ends are held inside the source.
std::vector<Span> BlockSpans(int targetCount, int sourceCount, double d) {
    std::vector<Span> spans(static_cast<std::size_t>(targetCount));
    int first = 0;
    for (int k = 0; k < targetCount; ++k) {
        const int last = RoundClamped(double(k) * d + d, sourceCount - 1);
        spans[std::size_t(k)] = {first, last};
        first = std::min(last + 1, sourceCount - 1);
    }
    return spans;
}

// Floor division by a block's pixel count. Small counts use a multiply by a
// 32.32 reciprocal, exact for every sum of at most 255 * count.
struct Divider {
    std::uint64_t count = 1;
    std::uint64_t magic = 0;
    bool useMagic = false;
    void Set(std::uint64_t c) {
        count = c;
        useMagic = c > 0 && c <= 4096;
        if (useMagic) magic = (std::uint64_t(1) << 32) / c + 1;
    }
    std::uint8_t operator()(std::uint64_t sum) const {
        if (count == 0) return 0;
        const std::uint64_t q = useMagic ? (sum * magic) >> 32 : sum / count;
        return std::uint8_t(q > 255 ? 255 : q);
    }
};

// Division of 16-bit block sums (at most 255 * count) by the block's pixel
// count as q = ((x * Mul) >> 16) >> Shift, the form the vector unit computes
// eight at a time. A pair (Mul, Shift) is used only once it has been checked
// to give Divider's quotient for every sum the block can hold; Mul 0 is the
// count 1 (no division).
struct ShortDivider {
    bool Ok = false;
    std::uint16_t Mul = 0;
    int Shift = 0;
};

ShortDivider FindShortDivider(unsigned count) {
    ShortDivider d;
    if (count == 1) {
        d.Ok = true;
        return d;
    }
    Divider exact;
    exact.Set(count);
    const std::uint32_t maxSum = 255u * count;
    for (int shift = 0; shift < 16; ++shift) {
        const std::uint64_t mul = ((std::uint64_t(1) << (16 + shift)) + count - 1) / count;
        if (mul > 0xFFFF) break;
        bool ok = true;
        for (std::uint32_t x = 0; x <= maxSum && ok; ++x)
            ok = (((x * std::uint32_t(mul)) >> 16) >> shift) == exact(x);
        if (ok) {
            d.Ok = true;
            d.Mul = std::uint16_t(mul);
            d.Shift = shift;
            return d;
        }
    }
    return d;
}

// Column byte i of a block row: the sum of the block's rows, 16 bits wide
// (exact for up to 257 rows of 8-bit values).
void SumRows(const std::uint8_t* const* lines, int nRows, std::size_t len, std::uint16_t* acc) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= len; i += 16) {
        __m128i lo = zero, hi = zero;
        for (int r = 0; r < nRows; ++r) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[r] + i));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i + 8), hi);
    }
#endif
    for (; i < len; ++i) {
        unsigned s = 0;
        for (int r = 0; r < nRows; ++r) s += lines[r][i];
        acc[i] = std::uint16_t(s);
    }
}

// out[i] = the quotient of acc[i] + acc[i + 3] + ... + acc[i + 3 (n - 1)]:
// at i = 3 * (block's first column) + channel, the block's average. The
// other positions are computed too (a vector does not skip them) and
// dropped by the caller. Reads acc up to len + 3 n + 16 values.
void BlockAverages(const std::uint16_t* acc, int n, std::size_t len, ShortDivider div, std::uint8_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i mul = _mm_set1_epi16(short(div.Mul));
    const __m128i shift = _mm_cvtsi32_si128(div.Shift);
    for (; i + 16 <= len; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 8));
        for (int k = 1; k < n; ++k) {
            a = _mm_add_epi16(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 3 * k)));
            b = _mm_add_epi16(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 8 + 3 * k)));
        }
        if (div.Mul) {
            a = _mm_srl_epi16(_mm_mulhi_epu16(a, mul), shift);
            b = _mm_srl_epi16(_mm_mulhi_epu16(b, mul), shift);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < len; ++i) {
        std::uint32_t s = 0;
        for (int k = 0; k < n; ++k) s += acc[i + 3 * std::size_t(k)];
        out[i] = std::uint8_t(div.Mul ? ((s * div.Mul) >> 16) >> div.Shift : s);
    }
}

// A run of target columns whose blocks have one width and follow each other
// without a gap: the regular part of a row (all of it but the first and last
// block at a factor of one half or one third).
struct ColumnRun {
    int FirstCol;   // target column
    int Count;      // blocks
    int Width;      // source columns per block
    int FirstX;     // source column of the first block
};

std::vector<ColumnRun> ColumnRuns(const std::vector<Span>& cols) {
    std::vector<ColumnRun> runs;
    for (int col = 0; col < int(cols.size()); ++col) {
        const Span s = cols[std::size_t(col)];
        if (!runs.empty()) {
            ColumnRun& r = runs.back();
            if (s.Count() == r.Width && s.First == r.FirstX + r.Count * r.Width) {
                ++r.Count;
                continue;
            }
        }
        runs.push_back({col, 1, s.Count(), s.First});
    }
    return runs;
}

}  // namespace

// Blocks of at most 257 pixels (every factor down to about 6 %): each target
// row sums its source rows into one row of 16-bit sums, then every run of
// equal blocks is averaged in one vector loop and the averages are gathered
// three bytes per block; short runs go block by block. Larger blocks sum
// 32-bit (exact while a block holds at most 2^24 pixels) or 64-bit. Every
// target byte is written, so the target needs no fill.
struct TBoxRows::TPlan {
    std::vector<Span> Cols, Rows;
    int MaxCols = 0, MaxRows = 0;
    enum class TKind { Short, Large32, Large64 } Kind = TKind::Short;
    std::vector<ColumnRun> Runs;
    std::vector<std::uint16_t> Acc16;
    std::vector<std::uint8_t> Averages;
    std::vector<std::uint32_t> Acc32;
    std::vector<std::uint64_t> Acc64;
    std::array<ShortDivider, 258> Dividers{};
    std::array<bool, 258> Known{};
    Divider Div;
};

TBoxRows::TBoxRows(int sourceWidth, int sourceHeight, double factor)
    : sw_(sourceWidth), sh_(sourceHeight), plan_(std::make_unique<TPlan>()) {
    if (!(factor >= 0)) factor = 0;  // NaN as well
    if (factor > 1) factor = 1;
    tw_ = TargetSide(sw_, factor);
    th_ = TargetSide(sh_, factor);
    if (sw_ <= 0 || sh_ <= 0) return;
    const double d = double(sw_) / double(tw_);
    TPlan& p = *plan_;
    p.Cols = BlockSpans(tw_, sw_, d);
    p.Rows = BlockSpans(th_, sh_, d);
    for (const Span& s : p.Cols) p.MaxCols = std::max(p.MaxCols, s.Count());
    for (const Span& s : p.Rows) p.MaxRows = std::max(p.MaxRows, s.Count());
    const std::uint64_t block = std::uint64_t(p.MaxCols) * std::uint64_t(p.MaxRows);
    const std::size_t rowLen = std::size_t(sw_) * 3;
    if (block <= 257) {
        p.Kind = TPlan::TKind::Short;
        p.Runs = ColumnRuns(p.Cols);
        // Room for the vector loop's reads past the last block.
        p.Acc16.assign(rowLen + 3 * std::size_t(p.MaxCols) + 32, 0);
        p.Averages.resize(rowLen + 32);
    } else if (block <= (std::uint64_t(1) << 24)) {
        p.Kind = TPlan::TKind::Large32;
        p.Acc32.resize(std::size_t(tw_) * 3);
    } else {
        p.Kind = TPlan::TKind::Large64;
        p.Acc64.resize(std::size_t(tw_) * 3);
    }
}

TBoxRows::~TBoxRows() = default;

int TBoxRows::FirstRow(int row) const {
    return plan_->Rows.empty() ? 0 : plan_->Rows[std::size_t(row)].First;
}

int TBoxRows::RowCount(int row) const {
    return plan_->Rows.empty() ? 0 : plan_->Rows[std::size_t(row)].Count();
}

int TBoxRows::MostRows() const { return plan_->MaxRows; }

namespace {

void ShortRow(TBoxRows::TPlan& p, std::size_t rowLen, int nRows, const std::uint8_t* const* lines, std::uint8_t* out) {
    bool summed = false;
    for (const ColumnRun& run : p.Runs) {
        if (nRows == 1 && run.Width == 1) {
            // Blocks of one pixel (most of a row at a factor of one): copied.
            std::memcpy(out + std::size_t(run.FirstCol) * 3, lines[0] + std::size_t(run.FirstX) * 3,
                        std::size_t(run.Count) * 3);
            continue;
        }
        if (!summed) {
            SumRows(lines, nRows, rowLen, p.Acc16.data());
            summed = true;
        }
        const unsigned count = unsigned(nRows) * unsigned(run.Width);
        if (!p.Known[count]) {
            p.Dividers[count] = FindShortDivider(count);
            p.Known[count] = true;
        }
        const ShortDivider sd = p.Dividers[count];
        std::uint8_t* o = out + std::size_t(run.FirstCol) * 3;
        const std::uint16_t* a = p.Acc16.data() + std::size_t(run.FirstX) * 3;
        if (sd.Ok && run.Count >= 4) {
            const std::size_t step = std::size_t(run.Width) * 3;
            BlockAverages(a, run.Width, step * std::size_t(run.Count), sd, p.Averages.data());
            if (run.Width == 1) {
                std::memcpy(o, p.Averages.data(), step * std::size_t(run.Count));
                continue;
            }
            // Three bytes a block, as four-byte moves whose fourth byte
            // the next block overwrites; the run's last block moves three.
            const std::uint8_t* s = p.Averages.data();
            for (const std::uint8_t* const last = s + step * std::size_t(run.Count - 1); s < last; s += step, o += 3)
                std::memcpy(o, s, 4);
            std::memcpy(o, s, 3);
            continue;
        }
        p.Div.Set(count);
        for (int j = 0; j < run.Count; ++j, o += 3) {
            std::uint32_t b = 0, g = 0, r = 0;
            const std::uint16_t* q = a + std::size_t(j) * std::size_t(run.Width) * 3;
            for (int x = 0; x < run.Width; ++x, q += 3) {
                b += q[0];
                g += q[1];
                r += q[2];
            }
            o[0] = p.Div(b);
            o[1] = p.Div(g);
            o[2] = p.Div(r);
        }
    }
}

template <class Acc>
void LargeRow(TBoxRows::TPlan& p, std::vector<Acc>& acc, int nRows, const std::uint8_t* const* lines,
              std::uint8_t* out) {
    const int tw = int(p.Cols.size());
    std::fill(acc.begin(), acc.end(), Acc(0));
    for (int i = 0; i < nRows; ++i) {
        const std::uint8_t* s = lines[i];
        Acc* a = acc.data();
        for (int col = 0; col < tw; ++col, a += 3) {
            const Span cx = p.Cols[std::size_t(col)];
            const std::uint8_t* q = s + std::size_t(cx.First) * 3;
            Acc b = 0, g = 0, r = 0;
            for (int x = cx.First; x <= cx.Last; ++x, q += 3) {
                b += q[0];
                g += q[1];
                r += q[2];
            }
            a[0] += b;
            a[1] += g;
            a[2] += r;
        }
    }
    const Acc* a = acc.data();
    const std::uint64_t rowCount = std::uint64_t(nRows);
    std::uint64_t lastCount = std::numeric_limits<std::uint64_t>::max();
    for (int col = 0; col < tw; ++col, a += 3, out += 3) {
        const std::uint64_t count = rowCount * std::uint64_t(p.Cols[std::size_t(col)].Count());
        if (count != lastCount) {
            p.Div.Set(count);
            lastCount = count;
        }
        out[0] = p.Div(std::uint64_t(a[0]));
        out[1] = p.Div(std::uint64_t(a[1]));
        out[2] = p.Div(std::uint64_t(a[2]));
    }
}

}  // namespace

void TBoxRows::Row(int row, const std::uint8_t* const* lines, std::uint8_t* out) {
    TPlan& p = *plan_;
    if (p.Rows.empty()) {
        // No source pixel: every block is empty and the target black.
        std::memset(out, 0, std::size_t(tw_) * 3);
        return;
    }
    const int nRows = p.Rows[std::size_t(row)].Count();
    switch (p.Kind) {
        case TPlan::TKind::Short: ShortRow(p, std::size_t(sw_) * 3, nRows, lines, out); break;
        case TPlan::TKind::Large32: LargeRow(p, p.Acc32, nRows, lines, out); break;
        case TPlan::TKind::Large64: LargeRow(p, p.Acc64, nRows, lines, out); break;
    }
}

void ResampleBitmap(TBitmap& source, TBitmap& target, double factor) {
    const TPixelFormat remembered = source.PixelFormat();
    if (remembered != TPixelFormat::pf24bit) source.SetPixelFormat(TPixelFormat::pf24bit);
    if (target.PixelFormat() != TPixelFormat::pf24bit) target.SetPixelFormat(TPixelFormat::pf24bit);

    TBoxRows box(source.Width(), source.Height(), factor);
    target.SetSizeForOverwrite(box.Width(), box.Height());  // every pixel is written below
    std::vector<const std::uint8_t*> lines(std::size_t(std::max(1, box.MostRows())));
    for (int row = 0; row < box.Height(); ++row) {
        const int first = box.FirstRow(row), n = box.RowCount(row);
        for (int i = 0; i < n; ++i) lines[std::size_t(i)] = source.ScanLine(first + i);
        box.Row(row, lines.data(), target.ScanLine(row));
    }

    if (remembered != TPixelFormat::pf24bit && remembered != TPixelFormat::pfDevice)
        source.SetPixelFormat(remembered);
}

}  // namespace vx
