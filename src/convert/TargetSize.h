// The target-size search: the highest JPEG quality whose encoded file fits
// in a number of bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/Jpeg.h"

namespace vx {

// No quality gives a file small enough. Smallest is the size at quality 0.
class ETargetSizeError : public Exception {
public:
    ETargetSizeError(std::uint64_t maxBytes, std::uint64_t smallest);
    std::uint64_t MaxBytes;
    std::uint64_t Smallest;
};

struct TTargetSizeResult {
    std::vector<std::uint8_t> Bytes;  // the file at Quality
    int Quality = 0;
    int Encodings = 0;  // how many encodings the search made
};

// At most 8 encodings of the same picture, in memory. maxQuality (0..100) is
// encoded first and kept when it fits; otherwise a bisection between the
// lowest quality (0 and 1 encode alike) and maxQuality keeps the highest
// quality it saw fitting. The file size grows with the quality; should it
// not somewhere, the result still fits, and is the best quality the search
// visited. Raises ETargetSizeError when even the lowest quality is too large.
TTargetSizeResult FindQualityForSize(const TBitmap& picture, const TJpegEncodeSettings& settings,
                                     std::uint64_t maxBytes, int maxQuality = 100);

}  // namespace vx
