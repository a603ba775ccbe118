#include "convert/Distance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "convert/Resample.h"
#include "platform/Errors.h"
#include "platform/Jpeg.h"
#include "platform/Orientation.h"
#include "platform/Translation.h"

namespace vx {

namespace {

// The orientation that undoes a reader's turn by `applied`.
int Inverse(int applied) {
    if (applied == 6) return 8;
    if (applied == 8) return 6;
    return applied;  // mirrors, half turn, transpose and transverse undo themselves
}

}  // namespace

TDistanceMeter::TDistanceMeter(const TBitmap& picture) : width_(picture.Width()), height_(picture.Height()) {
    const std::int64_t pixels = std::int64_t(width_) * height_;
    while (pixels > std::int64_t(factor_) * factor_ * kDistanceFullSizePixels) ++factor_;
    reference_ = Reduce(picture);
}

TBitmap TDistanceMeter::Reduce(const TBitmap& picture) const {
    if (factor_ == 1) return picture;
    return ResampleArea(picture, std::max(1, width_ / factor_), std::max(1, height_ / factor_));
}

TDistanceResult TDistanceMeter::Measure(const std::vector<std::uint8_t>& jpeg, bool wantMap) const {
    TBitmap decoded = DecodeJpeg(jpeg.data(), jpeg.size());
    if (decoded.Metadata.OrientationApplied) ApplyOrientation(decoded, Inverse(decoded.Metadata.Orientation));
    return Measure(decoded, wantMap);
}

TDistanceResult TDistanceMeter::Measure(const TBitmap& decoded, bool wantMap) const {
    if (decoded.Width() != width_ || decoded.Height() != height_)
        throw Exception(
            TrFormat("Erreur de mesure : le fichier JPEG ne fait pas la taille de l'image (%s x %s au lieu de %s x %s)",
                     {std::to_string(decoded.Width()), std::to_string(decoded.Height()), std::to_string(width_),
                      std::to_string(height_)}));
    TDistanceResult r;
    r.Reduced = factor_ > 1;
    r.Width = reference_.Width();
    r.Height = reference_.Height();
    r.Distance = ButteraugliDistance(reference_, r.Reduced ? Reduce(decoded) : decoded, wantMap ? &r.Map : nullptr);
    return r;
}

std::string FormatDistance(double distance) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::isfinite(distance) ? distance : 0.0);
    std::string s = text;
    // A decimal comma in French (the window's and the French command line's).
    for (char& c : s)
        if (c == '.' && !Translating()) c = ',';
    return s;
}

std::string DistanceVerdict(double distance) {
    if (distance < 1) return "indiscernable";
    if (distance < 2) return "difficile à voir";
    if (distance <= 3) return "visible en regardant de près";
    return "visible côte à côte";
}

}  // namespace vx
