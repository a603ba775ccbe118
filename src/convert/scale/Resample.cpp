#include "convert/scale/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/Bands.h"
#include "convert/PrintGeometry.h"
#include "platform/SafeMath.h"

namespace vx {

namespace {

// The weights of one axis: target index t reads Count[t] source pixels from
// First[t] on, with the integer weights at Weights[t * Stride], which sum to
// 1 << Shift. Indices beyond the source are folded onto the edge pixels, so
// every read is inside the source.
struct Taps {
    std::vector<int> First;
    std::vector<int> Count;
    std::vector<std::int32_t> Weights;
    int Stride = 0;
    int Shift = 0;
};

// Weights summing to 1 as integers summing to 1 << shift. Rounding each one
// alone can miss the sum by a few units; instead one scale factor for all is
// searched by bisection so that the rounded weights hit the sum, and the
// largest weight absorbs what a search that never lands exactly leaves over
// (a flat area must stay flat).
void ToFixedPoint(const std::vector<double>& w, int shift, std::int32_t* out) {
    const std::size_t n = w.size();
    const std::int64_t target = std::int64_t(1) << shift;
    double low = double(target) - double(n + 1) / 2, high = double(target) + double(n + 1) / 2;
    std::int64_t sum = 0;
    do {
        const double guess = (low + high) / 2;
        sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = std::int32_t(RoundHalfEven(w[i] * guess));
            sum += out[i];
        }
        if (sum == target) return;
        if (sum < target) low = guess;
        else high = guess;
    } while (high - low > 0.01);
    std::size_t largest = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (w[i] > w[largest]) largest = i;
    out[largest] += std::int32_t(target - sum);
}

// Builds the taps of an axis from the unclamped index range and float weights
// of every target index. The weights are normalised and made integers before
// the edge indices are folded, so a folded edge weight is the sum of the
// integer weights of the pixels it stands for.
template <class Kernel>
Taps MakeTaps(int sourceLen, int targetLen, int shift, Kernel kernel) {
    Taps taps;
    taps.Shift = shift;
    std::vector<std::vector<double>> raw{std::size_t(targetLen)};
    std::vector<int> lows(static_cast<std::size_t>(targetLen), 0);
    for (int t = 0; t < targetLen; ++t) {
        int lo = 0;
        kernel(t, lo, raw[std::size_t(t)]);
        lows[std::size_t(t)] = lo;
        const int first = std::clamp(lo, 0, sourceLen - 1);
        const int last = std::clamp(lo + int(raw[std::size_t(t)].size()) - 1, 0, sourceLen - 1);
        taps.Stride = std::max(taps.Stride, last - first + 1);
    }
    taps.First.resize(std::size_t(targetLen));
    taps.Count.resize(std::size_t(targetLen));
    taps.Weights.assign(CheckedMul(std::size_t(targetLen), std::size_t(taps.Stride)), 0);
    std::vector<std::int32_t> fixed;
    for (int t = 0; t < targetLen; ++t) {
        std::vector<double>& w = raw[std::size_t(t)];
        double sum = 0;
        for (double v : w) sum += v;
        if (sum == 0) sum = 1;
        for (double& v : w) v /= sum;
        fixed.assign(w.size(), 0);
        ToFixedPoint(w, shift, fixed.data());
        const int lo = lows[std::size_t(t)];
        const int first = std::clamp(lo, 0, sourceLen - 1);
        const int last = std::clamp(lo + int(w.size()) - 1, 0, sourceLen - 1);
        std::int32_t* out = &taps.Weights[std::size_t(t) * std::size_t(taps.Stride)];
        for (std::size_t i = 0; i < w.size(); ++i) out[std::clamp(lo + int(i), first, last) - first] += fixed[i];
        taps.First[std::size_t(t)] = first;
        taps.Count[std::size_t(t)] = last - first + 1;
    }
    return taps;
}

double Sinc(double x) {
    if (x == 0) return 1;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double Lanczos3(double x) {
    x = std::fabs(x);
    return x < 3 ? Sinc(x) * Sinc(x / 3) : 0.0;
}

// Lanczos-3 taps from sourceLen pixels to targetLen, where one target pixel
// spans `ratio` source pixels.
Taps LanczosTaps(int sourceLen, int targetLen, double ratio, int shift) {
    const double stretch = std::max(1.0, ratio);
    const double support = 3.0 * stretch;
    return MakeTaps(sourceLen, targetLen, shift, [&](int t, int& lo, std::vector<double>& w) {
        const double x = (t + 0.5) * ratio - 0.5;
        const double xq = std::floor(x * 64 + 0.5) / 64;
        lo = int(std::floor(xq - support)) + 1;
        const int hi = int(std::ceil(xq + support)) - 1;
        for (int i = lo; i <= hi; ++i) w.push_back(Lanczos3((double(i) - xq) / stretch));
    });
}

Taps AreaTaps(int sourceLen, int targetLen) {
    const double ratio = double(sourceLen) / double(targetLen);
    return MakeTaps(sourceLen, targetLen, 14, [&](int t, int& lo, std::vector<double>& w) {
        const double a = t * ratio, b = (t + 1) * ratio;
        lo = int(std::floor(a));
        const int hi = std::max(lo, int(std::ceil(b)) - 1);
        for (int i = lo; i <= hi; ++i) w.push_back(std::max(0.0, std::min(double(i) + 1, b) - std::max(double(i), a)));
    });
}

std::uint8_t Clamp255(std::int32_t v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// Down the columns, one target row: it combines the taps' source rows
// (lines[0] is row First[y]) with the weights, on all channels of the row
// at once.
#if defined(__SSE2__)
// The same sums sixteen bytes at a time in 16-bit lanes, where they are
// exact: every partial sum lies within half + 255 times the sum of the
// weights' magnitudes, which the caller has checked to stay below 2^15.
// Integer sums do not depend on their order, so the bytes are the scalar
// loop's.
std::size_t FilterRowsRow16(const std::int32_t* wt, int count, int shift, const std::uint8_t* const* lines,
                            std::size_t n, std::uint8_t* d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(short(shift > 0 ? 1 << (shift - 1) : 0));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i lo = half, hi = half;
        for (int k = 0; k < count; ++k) {
            const __m128i w = _mm_set1_epi16(short(wt[k]));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[k] + i));
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), w));
        }
        // Arithmetic shift, then the 0..255 clamp of the pack.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(_mm_sra_epi16(lo, sh), _mm_sra_epi16(hi, sh)));
    }
    return i;
}
#endif

void FilterRowsRow(const Taps& taps, int y, const std::uint8_t* const* lines, std::size_t n, std::int32_t* acc,
                   std::uint8_t* d) {
    const std::int32_t half = taps.Shift > 0 ? std::int32_t(1) << (taps.Shift - 1) : 0;
    const std::int32_t* wt = &taps.Weights[std::size_t(y) * std::size_t(taps.Stride)];
#if defined(__SSE2__)
    {
        std::int64_t magnitude = 0;
        for (int k = 0; k < taps.Count[std::size_t(y)]; ++k) magnitude += wt[k] < 0 ? -std::int64_t(wt[k]) : wt[k];
        if (std::int64_t(half) + 255 * magnitude < 32768) {
            const std::size_t done = FilterRowsRow16(wt, taps.Count[std::size_t(y)], taps.Shift, lines, n, d);
            if (done == n) return;
            // The last bytes of the row, as below.
            std::fill(acc + done, acc + n, half);
            for (int k = 0; k < taps.Count[std::size_t(y)]; ++k) {
                const std::uint8_t* s = lines[k];
                const std::int32_t wk = wt[k];
                for (std::size_t i = done; i < n; ++i) acc[i] += wk * std::int32_t(s[i]);
            }
            for (std::size_t i = done; i < n; ++i) d[i] = Clamp255(acc[i] >> taps.Shift);
            return;
        }
    }
#endif
    std::fill(acc, acc + n, half);
    for (int k = 0; k < taps.Count[std::size_t(y)]; ++k) {
        const std::uint8_t* s = lines[k];
        const std::int32_t wk = wt[k];
        for (std::size_t i = 0; i < n; ++i) acc[i] += wk * std::int32_t(s[i]);
    }
    for (std::size_t i = 0; i < n; ++i) d[i] = Clamp255(acc[i] >> taps.Shift);
}

TBitmap FilterRows(const TBitmap& src, int height, const Taps& taps) {
    const int w = src.Width();
    const std::size_t n = std::size_t(w) * 3;
    TBitmap out(w, height, TPixelFormat::pf24bit);
    std::vector<std::int32_t> acc(n);
    std::vector<const std::uint8_t*> lines(std::size_t(std::max(1, taps.Stride)));
    for (int y = 0; y < height; ++y) {
        for (int k = 0; k < taps.Count[std::size_t(y)]; ++k)
            lines[std::size_t(k)] = src.ScanLine(taps.First[std::size_t(y)] + k);
        FilterRowsRow(taps, y, lines.data(), n, acc.data(), out.ScanLine(y));
    }
    return out;
}

// Along one row: target column x combines source columns First[x]...
void FilterColumnsRow(const Taps& taps, const std::uint8_t* s, int width, std::uint8_t* d) {
    const std::int32_t half = taps.Shift > 0 ? std::int32_t(1) << (taps.Shift - 1) : 0;
    for (int x = 0; x < width; ++x) {
        const std::int32_t* wt = &taps.Weights[std::size_t(x) * std::size_t(taps.Stride)];
        const std::uint8_t* p = s + std::size_t(taps.First[std::size_t(x)]) * 3;
        std::int32_t b = half, g = half, r = half;
        for (int k = 0, c = taps.Count[std::size_t(x)]; k < c; ++k, p += 3) {
            b += wt[k] * std::int32_t(p[0]);
            g += wt[k] * std::int32_t(p[1]);
            r += wt[k] * std::int32_t(p[2]);
        }
        d[3 * x] = Clamp255(b >> taps.Shift);
        d[3 * x + 1] = Clamp255(g >> taps.Shift);
        d[3 * x + 2] = Clamp255(r >> taps.Shift);
    }
}

TBitmap FilterColumns(const TBitmap& src, int width, const Taps& taps) {
    const int h = src.Height();
    TBitmap out(width, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y) FilterColumnsRow(taps, src.ScanLine(y), width, out.ScanLine(y));
    return out;
}

// The mean of count rows, rounded.
void BoxRowsRow(int count, const std::uint8_t* const* lines, std::size_t n, std::uint32_t* acc, std::uint8_t* d) {
    std::fill(acc, acc + n, std::uint32_t(count / 2));
    for (int j = 0; j < count; ++j) {
        const std::uint8_t* s = lines[j];
        for (std::size_t i = 0; i < n; ++i) acc[i] += s[i];
    }
    for (std::size_t i = 0; i < n; ++i) d[i] = std::uint8_t(acc[i] / std::uint32_t(count));
}

// Means of blocks of k rows (the last block may be shorter), rounded.
TBitmap BoxRows(const TBitmap& src, int k) {
    const int w = src.Width(), h = (src.Height() + k - 1) / k;
    const std::size_t n = std::size_t(w) * 3;
    TBitmap out(w, h, TPixelFormat::pf24bit);
    std::vector<std::uint32_t> acc(n);
    std::vector<const std::uint8_t*> lines(static_cast<std::size_t>(k));
    for (int y = 0; y < h; ++y) {
        const int first = y * k, count = std::min(k, src.Height() - first);
        for (int j = 0; j < count; ++j) lines[std::size_t(j)] = src.ScanLine(first + j);
        BoxRowsRow(count, lines.data(), n, acc.data(), out.ScanLine(y));
    }
    return out;
}

// Means of blocks of k columns of one row (the last block may be narrower), rounded.
void BoxColumnsRow(const std::uint8_t* s, int sw, int k, std::uint8_t* d) {
    const int w = (sw + k - 1) / k;
    for (int x = 0; x < w; ++x) {
        const int first = x * k, count = std::min(k, sw - first);
        std::uint32_t b = std::uint32_t(count / 2), g = b, r = b;
        for (const std::uint8_t* p = s + std::size_t(first) * 3, *e = p + std::size_t(count) * 3; p < e; p += 3) {
            b += p[0];
            g += p[1];
            r += p[2];
        }
        d[3 * x] = std::uint8_t(b / std::uint32_t(count));
        d[3 * x + 1] = std::uint8_t(g / std::uint32_t(count));
        d[3 * x + 2] = std::uint8_t(r / std::uint32_t(count));
    }
}

TBitmap BoxColumns(const TBitmap& src, int k) {
    const int sw = src.Width(), w = (sw + k - 1) / k, h = src.Height();
    TBitmap out(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y) BoxColumnsRow(src.ScanLine(y), sw, k, out.ScanLine(y));
    return out;
}

// The area average's column sums of target row y (lines[0] is row
// First[y]), which keep their 14-bit fraction, then its row pass.
void AreaRow(const Taps& ty, const Taps& tx, int y, const std::uint8_t* const* lines, std::size_t n,
             std::uint32_t* column, int width, std::uint8_t* d) {
    std::fill(column, column + n, 0u);
    const std::int32_t* wy = &ty.Weights[std::size_t(y) * std::size_t(ty.Stride)];
    for (int k = 0; k < ty.Count[std::size_t(y)]; ++k) {
        const std::uint8_t* s = lines[k];
        const std::uint32_t wk = std::uint32_t(wy[k]);
        for (std::size_t i = 0; i < n; ++i) column[i] += wk * s[i];
    }
    const int shift = ty.Shift + tx.Shift;
    const std::int64_t half = std::int64_t(1) << (shift - 1);
    for (int x = 0; x < width; ++x) {
        const std::int32_t* wx = &tx.Weights[std::size_t(x) * std::size_t(tx.Stride)];
        const std::uint32_t* p = &column[std::size_t(tx.First[std::size_t(x)]) * 3];
        std::int64_t b = half, g = half, r = half;
        for (int k = 0, c = tx.Count[std::size_t(x)]; k < c; ++k, p += 3) {
            b += std::int64_t(wx[k]) * p[0];
            g += std::int64_t(wx[k]) * p[1];
            r += std::int64_t(wx[k]) * p[2];
        }
        d[3 * x] = std::uint8_t(std::min<std::int64_t>(b >> shift, 255));
        d[3 * x + 1] = std::uint8_t(std::min<std::int64_t>(g >> shift, 255));
        d[3 * x + 2] = std::uint8_t(std::min<std::int64_t>(r >> shift, 255));
    }
}

const TBitmap& As24Bit(const TBitmap& input, TBitmap& converted) {
    if (input.PixelFormat() == TPixelFormat::pf24bit) return input;
    converted = To24Bit(input);
    return converted;
}

// One axis of the Lanczos resampler: the block average of a large reduction,
// then the kernel, both skipped when the side does not change.
template <bool Rows>
TBitmap LanczosAxis(const TBitmap& src, int target, int shift) {
    const int len = Rows ? src.Height() : src.Width();
    if (len == target) return src;
    const double s = double(len) / double(target);
    const int k = std::max(1, int(std::floor(s / 2)));
    TBitmap blocks;
    const TBitmap* in = &src;
    if (k > 1) {
        blocks = Rows ? BoxRows(src, k) : BoxColumns(src, k);
        in = &blocks;
    }
    const int inLen = Rows ? in->Height() : in->Width();
    const Taps taps = LanczosTaps(inLen, target, s / k, shift);
    return Rows ? FilterRows(*in, target, taps) : FilterColumns(*in, target, taps);
}

}  // namespace

TBitmap ResampleArea(const TBitmap& source, int width, int height) {
    if (width <= 0 || height <= 0 || source.Empty()) return TBitmap();
    TBitmap converted;
    const TBitmap& src = As24Bit(source, converted);
    const Taps ty = AreaTaps(src.Height(), height), tx = AreaTaps(src.Width(), width);
    // The column sums keep their fraction (14 bits) into the row pass, so
    // the result is the rounded mean itself, not a mean of rounded means.
    const std::size_t n = CheckedMul(std::size_t(src.Width()), 3);
    std::vector<std::uint32_t> column(n);
    std::vector<const std::uint8_t*> lines(std::size_t(std::max(1, ty.Stride)));
    TBitmap out(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        for (int k = 0; k < ty.Count[std::size_t(y)]; ++k)
            lines[std::size_t(k)] = src.ScanLine(ty.First[std::size_t(y)] + k);
        AreaRow(ty, tx, y, lines.data(), n, column.data(), width, out.ScanLine(y));
    }
    return out;
}

TBitmap ResampleLanczos3(const TBitmap& source, int width, int height) {
    if (width <= 0 || height <= 0 || source.Empty()) return TBitmap();
    TBitmap converted;
    const TBitmap& src = As24Bit(source, converted);
    const TBitmap rows = LanczosAxis<true>(src, height, 6);
    return LanczosAxis<false>(rows, width, 12);
}

// ---------------------------------------------------------------------------
// Rows in bands

namespace {

// Source rows averaged k at a time (BoxRows).
class TBoxedRows : public IRowSource {
public:
    TBoxedRows(IRowSource& source, int k, int bandRows)
        : source_(source), k_(k), window_(source, k, bandRows), acc_(std::size_t(source.Width()) * 3),
          lines_(std::size_t(k)) {}
    int Width() const override { return source_.Width(); }
    int Height() const override { return (source_.Height() + k_ - 1) / k_; }
    void Read(std::uint8_t* const* rows, int count) override {
        for (int i = 0; i < count; ++i, ++next_) {
            const int first = next_ * k_, n = std::min(k_, source_.Height() - first);
            window_.Release(first);
            for (int j = 0; j < n; ++j) lines_[std::size_t(j)] = window_.Row(first + j);
            BoxRowsRow(n, lines_.data(), acc_.size(), acc_.data(), rows[i]);
        }
    }

private:
    IRowSource& source_;
    int k_;
    TRowWindow window_;
    std::vector<std::uint32_t> acc_;
    std::vector<const std::uint8_t*> lines_;
    int next_ = 0;
};

class TLanczosRows : public IRowSource {
public:
    TLanczosRows(IRowSource& source, int width, int height, int bandRows) : width_(width), height_(height) {
        const int sw = source.Width(), sh = source.Height();
        IRowSource* rowInput = &source;
        rows_ = sh != height;
        if (rows_) {
            const double s = double(sh) / double(height);
            const int k = std::max(1, int(std::floor(s / 2)));
            if (k > 1) {
                boxed_ = std::make_unique<TBoxedRows>(source, k, bandRows);
                rowInput = boxed_.get();
            }
            ty_ = LanczosTaps(rowInput->Height(), height, s / k, 6);
        }
        window_ = std::make_unique<TRowWindow>(*rowInput, rows_ ? ty_.Stride : 1, bandRows);
        sourceWidth_ = sw;
        columns_ = sw != width;
        if (columns_) {
            const double s = double(sw) / double(width);
            kc_ = std::max(1, int(std::floor(s / 2)));
            const int inWidth = kc_ > 1 ? (sw + kc_ - 1) / kc_ : sw;
            tx_ = LanczosTaps(inWidth, width, s / kc_, 12);
            if (kc_ > 1) boxedRow_.resize(std::size_t(inWidth) * 3);
        }
        mid_.resize(std::size_t(sw) * 3);
        acc_.resize(mid_.size());
        lines_.resize(std::size_t(std::max(1, ty_.Stride)));
    }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Read(std::uint8_t* const* rows, int count) override {
        for (int i = 0; i < count; ++i, ++next_) {
            const std::uint8_t* mid;
            if (rows_) {
                const int first = ty_.First[std::size_t(next_)];
                window_->Release(first);
                for (int k = 0; k < ty_.Count[std::size_t(next_)]; ++k) lines_[std::size_t(k)] = window_->Row(first + k);
                FilterRowsRow(ty_, next_, lines_.data(), mid_.size(), acc_.data(), mid_.data());
                mid = mid_.data();
            } else {
                window_->Release(next_);
                mid = window_->Row(next_);
            }
            if (!columns_) {
                std::memcpy(rows[i], mid, mid_.size());
                continue;
            }
            if (kc_ > 1) {
                BoxColumnsRow(mid, sourceWidth_, kc_, boxedRow_.data());
                mid = boxedRow_.data();
            }
            FilterColumnsRow(tx_, mid, width_, rows[i]);
        }
    }

private:
    int width_, height_, sourceWidth_ = 0, kc_ = 1, next_ = 0;
    bool rows_ = false, columns_ = false;
    std::unique_ptr<TBoxedRows> boxed_;
    std::unique_ptr<TRowWindow> window_;
    Taps ty_, tx_;
    std::vector<std::uint8_t> mid_, boxedRow_;
    std::vector<std::int32_t> acc_;
    std::vector<const std::uint8_t*> lines_;
};

class TAreaRows : public IRowSource {
public:
    TAreaRows(IRowSource& source, int width, int height, int bandRows)
        : width_(width),
          height_(height),
          ty_(AreaTaps(source.Height(), height)),
          tx_(AreaTaps(source.Width(), width)),
          window_(source, ty_.Stride, bandRows),
          column_(std::size_t(source.Width()) * 3),
          lines_(std::size_t(std::max(1, ty_.Stride))) {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Read(std::uint8_t* const* rows, int count) override {
        for (int i = 0; i < count; ++i, ++next_) {
            const int first = ty_.First[std::size_t(next_)];
            window_.Release(first);
            for (int k = 0; k < ty_.Count[std::size_t(next_)]; ++k) lines_[std::size_t(k)] = window_.Row(first + k);
            AreaRow(ty_, tx_, next_, lines_.data(), column_.size(), column_.data(), width_, rows[i]);
        }
    }

private:
    int width_, height_;
    Taps ty_, tx_;
    TRowWindow window_;
    std::vector<std::uint32_t> column_;
    std::vector<const std::uint8_t*> lines_;
    int next_ = 0;
};

}  // namespace

std::unique_ptr<IRowSource> AreaRows(IRowSource& source, int width, int height, int bandRows) {
    return std::make_unique<TAreaRows>(source, width, height, bandRows);
}

std::unique_ptr<IRowSource> Lanczos3Rows(IRowSource& source, int width, int height, int bandRows) {
    return std::make_unique<TLanczosRows>(source, width, height, bandRows);
}

int HeldRows(TResampler resampler, int sourceHeight, int height) {
    if (resampler == TResampler::Box) return AreaTaps(sourceHeight, height).Stride;
    if (sourceHeight == height) return 1;
    const double s = double(sourceHeight) / double(height);
    const int k = std::max(1, int(std::floor(s / 2)));
    return LanczosTaps((sourceHeight + k - 1) / k, height, s / k, 6).Stride * k;
}

}  // namespace vx
