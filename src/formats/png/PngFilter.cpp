#include "formats/png/PngFilter.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vx {

void UnfilterRowBytewise(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                         unsigned bpp) {
    // The first bpp bytes have no left neighbour (counted as 0), so each
    // filter runs in two loops without tests.
    const std::size_t first = std::min<std::size_t>(bpp, n);
    switch (type) {
        case pfSub:
            for (std::size_t i = bpp; i < n; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
            break;
        case pfUp:
            for (std::size_t i = 0; i < n; ++i) row[i] = std::uint8_t(row[i] + prev[i]);
            break;
        case pfAverage:
            for (std::size_t i = 0; i < first; ++i) row[i] = std::uint8_t(row[i] + (prev[i] >> 1));
            for (std::size_t i = bpp; i < n; ++i)
                row[i] = std::uint8_t(row[i] + ((unsigned(row[i - bpp]) + prev[i]) >> 1));
            break;
        case pfPaeth:
            // Without left neighbours the predictor is the byte above.
            for (std::size_t i = 0; i < first; ++i) row[i] = std::uint8_t(row[i] + prev[i]);
            for (std::size_t i = bpp; i < n; ++i)
                row[i] = std::uint8_t(row[i] + PaethPredictor(row[i - bpp], prev[i], prev[i - bpp]));
            break;
        default:  // None, and unknown filter bytes leave the row as it is
            break;
    }
}

#if defined(__SSE2__)

namespace {

// One pixel of B bytes (3, 4, 6 or 8) in the low bytes of a vector register.
// Inside a row a pixel is loaded W bytes wide (one 4- or 8-byte move): the
// bytes past the pixel belong to the next pixel and only ever reach vector
// lanes of their own, which are never stored. Stores write exactly the B
// bytes of the pixel, so the next pixel's load does not overlap them (an
// overlapping load would wait for the store to reach the cache). The last
// pixels of a row, where W bytes would pass its end, are loaded B bytes wide.
template <unsigned B>
struct TPixel {
    static constexpr unsigned W = B <= 4 ? 4 : 8;

    static __m128i Load(const std::uint8_t* p) {
        if constexpr (W == 4) {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return _mm_cvtsi32_si128(int(v));
        } else {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        }
    }
    static __m128i LoadExact(const std::uint8_t* p) {
        std::uint8_t v[16] = {};
        std::memcpy(v, p, B);
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    }
    static void Store(std::uint8_t* p, __m128i x) {
        if constexpr (B == 4) {
            const std::uint32_t v = std::uint32_t(_mm_cvtsi128_si32(x));
            std::memcpy(p, &v, 4);
        } else if constexpr (B == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x);
        } else if constexpr (B == 3) {
            const std::uint32_t v = std::uint32_t(_mm_cvtsi128_si32(x));
            const std::uint16_t lo = std::uint16_t(v);
            std::memcpy(p, &lo, 2);
            p[2] = std::uint8_t(v >> 16);
        } else {  // 6
            const std::uint32_t lo = std::uint32_t(_mm_cvtsi128_si32(x));
            const std::uint16_t hi = std::uint16_t(_mm_extract_epi16(x, 2));
            std::memcpy(p, &lo, 4);
            std::memcpy(p + 4, &hi, 2);
        }
    }
};

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// mask ? t : f, lane by lane.
inline __m128i Select(__m128i mask, __m128i t, __m128i f) {
    return _mm_or_si128(_mm_and_si128(mask, t), _mm_andnot_si128(mask, f));
}

// The left neighbour of a pixel is the previous pixel's result, so these run
// one pixel after the other, all bytes of a pixel at once. The step function
// takes the raw pixel x and the pixel above b and returns the unfiltered
// pixel; every lane is computed on its own, so lanes past the pixel never
// affect it.
template <unsigned B, class Step>
void RunPixels(std::uint8_t* row, const std::uint8_t* prev, std::size_t n, Step step) {
    using P = TPixel<B>;
    std::size_t i = 0;
    for (; i + P::W <= n; i += B) P::Store(row + i, step(P::Load(row + i), P::Load(prev + i)));
    for (; i + B <= n; i += B) P::Store(row + i, step(P::LoadExact(row + i), P::LoadExact(prev + i)));
}

// The byte bpp to the left of row[i], 0 before the row start.
inline std::uint8_t Left(const std::uint8_t* row, std::size_t i, unsigned bpp) { return i >= bpp ? row[i - bpp] : 0; }

// Bytes after the last whole pixel (none in the layouts that reach here).
void FinishBytewise(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t from, std::size_t n,
                    unsigned bpp) {
    for (std::size_t i = from; i < n; ++i) {
        const int a = Left(row, i, bpp), b = prev[i], c = Left(prev, i, bpp);
        const int pred = type == pfSub ? a : type == pfAverage ? (a + b) >> 1 : PaethPredictor(a, b, c);
        row[i] = std::uint8_t(row[i] + pred);
    }
}

template <unsigned B>
void UnfilterPixels(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    __m128i a = _mm_setzero_si128();
    switch (type) {
        case pfSub:
            RunPixels<B>(row, prev, n, [&](__m128i x, __m128i) {
                a = _mm_add_epi8(a, x);
                return a;
            });
            break;
        case pfAverage: {
            const __m128i one = _mm_set1_epi8(1);
            RunPixels<B>(row, prev, n, [&](__m128i x, __m128i b) {
                // _mm_avg_epu8 rounds up; the PNG average rounds down.
                const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
                a = _mm_add_epi8(x, avg);
                return a;
            });
            break;
        }
        case pfPaeth: {
            // 16-bit lanes hold the differences; the choice is the scalar
            // one: a when pa is the smallest, else b when pb is, else c.
            const __m128i zero = _mm_setzero_si128();
            const __m128i lowBytes = _mm_set1_epi16(0xFF);
            __m128i c = zero;
            RunPixels<B>(row, prev, n, [&](__m128i x8, __m128i b8) {
                const __m128i b = _mm_unpacklo_epi8(b8, zero), x = _mm_unpacklo_epi8(x8, zero);
                const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
                const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
                const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
                __m128i pred = Select(_mm_cmpeq_epi16(pb, smallest), b, c);
                pred = Select(_mm_cmpeq_epi16(pa, smallest), a, pred);
                a = _mm_and_si128(_mm_add_epi16(x, pred), lowBytes);
                c = b;
                return _mm_packus_epi16(a, a);
            });
            break;
        }
        default: return;
    }
    FinishBytewise(type, row, prev, n - n % B, n, B);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VX_PAETH_SSE41 1

// The Paeth step with SSE4.1's absolute value and byte blend: the same
// choice as above in fewer dependent instructions, which is what bounds a
// loop where each pixel waits for its left neighbour.
__attribute__((target("sse4.1"))) inline __m128i PaethStep41(__m128i x8, __m128i b8, __m128i& a, __m128i& c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_unpacklo_epi8(b8, zero), x = _mm_unpacklo_epi8(x8, zero);
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = _mm_abs_epi16(bc), pb = _mm_abs_epi16(ac), pc = _mm_abs_epi16(_mm_add_epi16(bc, ac));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    __m128i pred = _mm_blendv_epi8(c, b, _mm_cmpeq_epi16(pb, smallest));
    pred = _mm_blendv_epi8(pred, a, _mm_cmpeq_epi16(pa, smallest));
    a = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xFF));
    c = b;
    return _mm_packus_epi16(a, a);
}

template <unsigned B>
__attribute__((target("sse4.1"))) void PaethPixels41(std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    using P = TPixel<B>;
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + P::W <= n; i += B) P::Store(row + i, PaethStep41(P::Load(row + i), P::Load(prev + i), a, c));
    for (; i + B <= n; i += B) P::Store(row + i, PaethStep41(P::LoadExact(row + i), P::LoadExact(prev + i), a, c));
    FinishBytewise(pfPaeth, row, prev, n - n % B, n, B);
}

bool HasSse41() {
    static const bool has = __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

void UpBytes(std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
    }
    for (; i < n; ++i) row[i] = std::uint8_t(row[i] + prev[i]);
}

}  // namespace

void UnfilterRowSse2(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, unsigned bpp) {
    if (type == pfUp) return UpBytes(row, prev, n);
    if (type != pfSub && type != pfAverage && type != pfPaeth) return;
    switch (bpp) {
        case 3: return UnfilterPixels<3>(type, row, prev, n);
        case 4: return UnfilterPixels<4>(type, row, prev, n);
        case 6: return UnfilterPixels<6>(type, row, prev, n);
        case 8: return UnfilterPixels<8>(type, row, prev, n);
        default: return UnfilterRowBytewise(type, row, prev, n, bpp);
    }
}

void UnfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, unsigned bpp) {
#if VX_PAETH_SSE41
    if (type == pfPaeth && HasSse41()) {
        switch (bpp) {
            case 3: return PaethPixels41<3>(row, prev, n);
            case 4: return PaethPixels41<4>(row, prev, n);
            case 6: return PaethPixels41<6>(row, prev, n);
            case 8: return PaethPixels41<8>(row, prev, n);
            default: break;
        }
    }
#endif
    UnfilterRowSse2(type, row, prev, n, bpp);
}

#else

void UnfilterRowSse2(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, unsigned bpp) {
    UnfilterRowBytewise(type, row, prev, n, bpp);
}

void UnfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, unsigned bpp) {
    UnfilterRowBytewise(type, row, prev, n, bpp);
}

#endif

void FilterRow(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t n,
               unsigned bpp) {
    for (std::size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int up = prev[i];
        const int upLeft = i >= bpp ? prev[i - bpp] : 0;
        int pred = 0;
        switch (type) {
            case pfSub: pred = left; break;
            case pfUp: pred = up; break;
            case pfAverage: pred = (left + up) >> 1; break;
            case pfPaeth: pred = PaethPredictor(left, up, upLeft); break;
            default: break;
        }
        out[i] = std::uint8_t(row[i] - pred);
    }
}

}  // namespace vx
