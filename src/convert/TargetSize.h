// The target-size search: the highest JPEG quality whose encoded file fits
// in a number of bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/Distance.h"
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

// No quality up to the search's ceiling keeps the distance within the
// maximum. Best is the distance at that ceiling.
class ETargetDistanceError : public Exception {
public:
    ETargetDistanceError(double maxDistance, double best, int quality);
    double MaxDistance;
    double Best;
};

struct TTargetDistanceResult {
    std::vector<std::uint8_t> Bytes;  // the file at Quality
    int Quality = 0;
    int Encodings = 0;
    double Distance = 0;  // of the file at Quality
    bool Reduced = false;  // measured on a reduced copy
};

// The perceptual target: the lowest quality (1..maxQuality) whose file stays
// within maxDistance of the picture, in at most 8 encodings and measurements.
// maxQuality is tried first; then a bisection below it keeps the lowest
// quality it saw within the distance. The distance falls as the quality
// rises; should it not somewhere, the result still keeps within the
// distance. Raises ETargetDistanceError when maxQuality itself is too far,
// unless acceptCeiling: then the ceiling's file is the result (a size
// target chose the ceiling, and the smaller file wins).
TTargetDistanceResult FindQualityForDistance(const TBitmap& picture, const TJpegEncodeSettings& settings,
                                             double maxDistance, int maxQuality = 100, bool acceptCeiling = false);

}  // namespace vx
