// Overflow-checked size arithmetic and the memory limit for decoded pictures.
// Readers compute every buffer size through these helpers, after parsing the
// header and before allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/Errors.h"

namespace vx {

// Largest pixel buffer a single bitmap may hold. 1 GiB fits a 268-megapixel
// 32-bit picture, well above the 100-megapixel photos users open, while a
// hostile header declaring 65535 x 65535 pixels is refused before allocating.
std::size_t MaxPictureBytes();
// Overrides the limit (tests; 0 restores the default).
void SetMaxPictureBytes(std::size_t bytes);

// a * b, or EOutOfMemory when it does not fit in size_t.
inline std::size_t CheckedMul(std::size_t a, std::size_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) throw EOutOfMemory();
    return a * b;
}

inline std::size_t CheckedAdd(std::size_t a, std::size_t b) {
    if (b > std::numeric_limits<std::size_t>::max() - a) throw EOutOfMemory();
    return a + b;
}

// Raises EOutOfMemory when bytes exceeds the picture limit.
inline void CheckPictureBytes(std::size_t bytes) {
    if (bytes > MaxPictureBytes()) throw EOutOfMemory();
}

// Bytes of one 4-byte aligned bitmap row of width pixels at bpp bits.
inline std::size_t AlignedRowBytes(std::size_t width, unsigned bpp) {
    const std::size_t bits = CheckedMul(width, bpp);
    return CheckedAdd(bits, 31) / 32 * 4;
}

}  // namespace vx
