// PNG row filters (PNG standard, section 9): undoing them on decode, applying
// them on encode. Rows are byte arrays; bpp is the number of bytes of one
// complete pixel (1 for pixels smaller than a byte), the distance to the
// "left" byte. Bytes left of the row start, and the row above the first row
// of a pass, count as 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

// The five PNG filter types; TFilters is a set of them (bit n = filter n).
enum TFilter : std::uint8_t { pfNone = 0, pfSub = 1, pfUp = 2, pfAverage = 3, pfPaeth = 4 };
using TFilters = std::uint8_t;
constexpr TFilters FilterBit(TFilter f) { return TFilters(1u << f); }
constexpr TFilters AllFilters = 0x1F;

// The Paeth predictor of left a, up b and upper-left c: the one of the three
// closest to a + b - c, ties going to a, then b.
inline std::uint8_t PaethPredictor(int a, int b, int c) {
    // With p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |a + b - 2c|.
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int pcs = a + b - 2 * c;
    const int pc = pcs < 0 ? -pcs : pcs;
    const int ab = pa <= pb ? a : b;
    const int abBest = pa <= pb ? pa : pb;
    return std::uint8_t(abBest <= pc ? ab : c);
}

// Undoes filter `type` on the n bytes of row in place; prev is the previous
// unfiltered row of the same pass (n bytes, zeros for a first row). Unknown
// filter types leave the row as it is. Pixels of 3, 4, 6 and 8 bytes run a
// pixel at a time in vector registers; the result is the byte-wise one.
void UnfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, unsigned bpp);

// UnfilterRow without the instructions past SSE2 it uses where the processor
// has them (its Paeth pixels use SSE4.1): what other processors run.
void UnfilterRowSse2(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, unsigned bpp);

// The byte-at-a-time form of UnfilterRow, the reference its vector paths are
// checked against.
void UnfilterRowBytewise(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, unsigned bpp);

// Writes row filtered with `type` into out (n bytes); prev is the previous raw row.
void FilterRow(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t n,
               unsigned bpp);

}  // namespace vx
