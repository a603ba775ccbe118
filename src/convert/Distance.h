// The perceived difference between a picture and the JPEG made of it: the
// perceptual distance of the decoded file against the picture it encodes
// (after scaling: the output size). Large pictures are compared on a
// reduced copy of both, which the result says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/jxl/Butteraugli.h"
#include "platform/Bitmap.h"

namespace vx {

// Above this many pixels both pictures are reduced by the smallest whole
// factor that brings them under it (area average) before the comparison.
constexpr std::int64_t kDistanceFullSizePixels = 2'000'000;

struct TDistanceResult {
    double Distance = 0;
    bool Reduced = false;  // compared at Width x Height, below the picture's size
    int Width = 0;
    int Height = 0;
    TDistanceMap Map;  // filled when asked, at Width x Height
};

// The reference picture, reduced once, measured against any number of
// encodings of it (the quality search).
class TDistanceMeter {
public:
    explicit TDistanceMeter(const TBitmap& picture);
    // Decodes the JPEG bytes (their pixels as stored: an EXIF orientation
    // they carry is not applied) and compares them. Raises the decoder's
    // EJPEG, and Exception("Erreur de mesure : ...") when the file's size is
    // not the picture's.
    TDistanceResult Measure(const std::vector<std::uint8_t>& jpeg, bool wantMap = false) const;
    // The same for a picture decoded already, at the reference's size.
    TDistanceResult Measure(const TBitmap& decoded, bool wantMap = false) const;
    bool Reduced() const { return factor_ > 1; }

private:
    TBitmap Reduce(const TBitmap& picture) const;
    int width_ = 0, height_ = 0, factor_ = 1;
    TBitmap reference_;
};

// The distance as the window and the command line write it: one decimal,
// a comma ("2,4").
std::string FormatDistance(double distance);
// A few French words for what the distance means to the eye.
std::string DistanceVerdict(double distance);

}  // namespace vx
