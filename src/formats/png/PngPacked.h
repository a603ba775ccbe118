// Pixels of fewer than eight bits in PNG rows: the leftmost pixel in the
// most significant bits of its byte, as the PNG format packs them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::png {

// The value of pixel x of a row of bits-per-pixel pixels (1, 2 or 4).
inline unsigned GetPacked(const std::uint8_t* row, std::size_t x, unsigned bits) {
    const std::size_t bit = x * bits;
    const unsigned shift = 8 - bits - unsigned(bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

// Adds the bits of v to pixel x, whose bits are still 0.
inline void OrPacked(std::uint8_t* row, std::size_t x, unsigned bits, unsigned v) {
    const std::size_t bit = x * bits;
    const unsigned shift = 8 - bits - unsigned(bit & 7);
    row[bit >> 3] = std::uint8_t(row[bit >> 3] | (v << shift));
}

// Replaces pixel x's bits by v.
inline void PutPacked(std::uint8_t* row, std::size_t x, unsigned bits, unsigned v) {
    const std::size_t bit = x * bits;
    const unsigned shift = 8 - bits - unsigned(bit & 7);
    const unsigned mask = ((1u << bits) - 1) << shift;
    row[bit >> 3] = std::uint8_t((row[bit >> 3] & ~mask) | (v << shift));
}

}  // namespace vx::png
