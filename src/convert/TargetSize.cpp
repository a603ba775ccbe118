#include "convert/TargetSize.h"

#include "platform/Translation.h"

#include <algorithm>

namespace vx {

ETargetSizeError::ETargetSizeError(std::uint64_t maxBytes, std::uint64_t smallest)
    : Exception(TrFormat("taille maximale impossible à atteindre : %s octets demandés, mais le plus petit fichier "
                         "obtenu (qualité 0) fait %s octets ; aucun fichier n'a été écrit",
                         {std::to_string(maxBytes), std::to_string(smallest)})),
      MaxBytes(maxBytes),
      Smallest(smallest) {}

TTargetSizeResult FindQualityForSize(const TBitmap& picture, const TJpegEncodeSettings& settings,
                                     std::uint64_t maxBytes, int maxQuality) {
    maxQuality = std::clamp(maxQuality, 0, 100);
    TTargetSizeResult best;
    auto fits = [&](int q, std::vector<std::uint8_t>& bytes) {
        bytes = EncodeJpeg(picture, q, settings);
        ++best.Encodings;
        return bytes.size() <= maxBytes;
    };
    std::vector<std::uint8_t> bytes;
    if (fits(maxQuality, bytes)) {
        best.Bytes = std::move(bytes);
        best.Quality = maxQuality;
        return best;
    }
    // Qualities strictly between `good` and `bad` are still open; 0 stands
    // for "nothing fits yet" (0 and 1 give the same file, so 1 is the lowest
    // to try). From 100, 99 candidates take 7 more encodings.
    int good = 0, bad = maxQuality;
    std::uint64_t smallest = bytes.size();
    while (bad - good > 1) {
        const int mid = good + (bad - good) / 2;
        if (fits(mid, bytes)) {
            good = mid;
            best.Bytes = std::move(bytes);
            best.Quality = mid;
        } else {
            bad = mid;
            smallest = std::min<std::uint64_t>(smallest, bytes.size());
        }
    }
    if (good == 0) throw ETargetSizeError(maxBytes, smallest);
    return best;
}

ETargetDistanceError::ETargetDistanceError(double maxDistance, double best, int quality)
    : Exception(TrFormat("différence maximale impossible à atteindre : %s demandée, mais la qualité %s donne %s ; "
                         "aucun fichier n'a été écrit",
                         {FormatDistance(maxDistance), std::to_string(quality), FormatDistance(best)})),
      MaxDistance(maxDistance),
      Best(best) {}

TTargetDistanceResult FindQualityForDistance(const TBitmap& picture, const TJpegEncodeSettings& settings,
                                             double maxDistance, int maxQuality, bool acceptCeiling) {
    maxQuality = std::clamp(maxQuality, 1, 100);
    const TDistanceMeter meter(picture);
    TTargetDistanceResult best;
    best.Reduced = meter.Reduced();
    double distance = 0;
    auto within = [&](int q, std::vector<std::uint8_t>& bytes) {
        bytes = EncodeJpeg(picture, q, settings);
        ++best.Encodings;
        distance = meter.Measure(bytes).Distance;
        return distance <= maxDistance;
    };
    std::vector<std::uint8_t> bytes;
    const bool ceilingWithin = within(maxQuality, bytes);
    if (!ceilingWithin && !acceptCeiling) throw ETargetDistanceError(maxDistance, distance, maxQuality);
    best.Bytes = std::move(bytes);
    best.Quality = maxQuality;
    best.Distance = distance;
    if (!ceilingWithin) return best;
    // Qualities strictly between `bad` and `good` are still open; 0 stands
    // for "none below is too far yet" (0 and 1 give the same file, so 1 is
    // the lowest to try). From 100, 7 more encodings.
    int bad = 0, good = maxQuality;
    while (good - bad > 1) {
        const int mid = bad + (good - bad) / 2;
        if (within(mid, bytes)) {
            good = mid;
            best.Bytes = std::move(bytes);
            best.Quality = mid;
            best.Distance = distance;
        } else {
            bad = mid;
        }
    }
    return best;
}

}  // namespace vx
