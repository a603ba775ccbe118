#include "convert/scale/Stretch.h"

#include <algorithm>

namespace vx {

TBitmap StretchPicture(const TBitmap& source, int width, int height) {
    TBitmap scaled(std::max(0, width), std::max(0, height), TPixelFormat::pf24bit);
    scaled.Canvas().StretchBitmap(TRect(0, 0, scaled.Width(), scaled.Height()), source);
    return scaled;
}

TStretchRows::TStretchRows(int sourceWidth, int sourceHeight, int width, int height)
    : sourceHeight_(sourceHeight), height_(std::max(1, height)), columns_(std::size_t(std::max(0, width))) {
    // The canvas stretch's own mapping (platform/Canvas.cpp).
    for (int x = 0; x < width; ++x) columns_[std::size_t(x)] = int(std::int64_t(x) * sourceWidth / width);
}

void TStretchRows::Row(const std::uint8_t* source, std::uint8_t* target) const {
    for (const int c : columns_) {
        const std::uint8_t* p = source + std::size_t(c) * 3;
        target[0] = p[0];
        target[1] = p[1];
        target[2] = p[2];
        target += 3;
    }
}

}  // namespace vx
