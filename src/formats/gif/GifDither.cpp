#include "formats/gif/GifDither.h"

#include <algorithm>

namespace vx {

TPalette WebPalette() {
    TPalette p;
    p.reserve(216);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back({std::uint8_t(51 * r), std::uint8_t(51 * g), std::uint8_t(51 * b), 0});
    return p;
}

std::uint8_t TNetscapeColorLookup::Lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b, TGIFColor& chosen) const {
    const int ri = (r + 3) / 51, gi = (g + 3) / 51, bi = (b + 3) / 51;
    chosen = {std::uint8_t(51 * ri), std::uint8_t(51 * gi), std::uint8_t(51 * bi)};
    return std::uint8_t(36 * ri + 6 * gi + bi);
}

std::uint8_t TDitherEngine::Dither(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    TGIFColor chosen;
    const std::uint8_t index = lookup_.Lookup(r, g, b, chosen);
    column_ += direction_;
    return index;
}

void TDitherEngine::NextLine() {
    direction_ = -direction_;
    column_ = direction_ > 0 ? 0 : width_ - 1;
}

TFloydSteinbergDitherer::TFloydSteinbergDitherer(const TColorLookup& lookup, int width)
    : TDitherEngine(lookup, width) {
    for (Channel& c : channels_) c.errors.assign(std::size_t(std::max(width, 0)) + 2, 0);
}

std::uint8_t TFloydSteinbergDitherer::Dither(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const int input[3] = {r, g, b};
    std::uint8_t value[3];
    for (int i = 0; i < 3; ++i) {
        Channel& c = channels_[std::size_t(i)];
        c.current = std::clamp(input[i] + (c.errors[std::size_t(pos_)] + c.current + 8) / 16, 0, 255);
        value[i] = std::uint8_t(c.current);
    }
    TGIFColor chosen;
    const std::uint8_t index = lookup_.Lookup(value[0], value[1], value[2], chosen);
    column_ += direction_;
    const int got[3] = {chosen.Red, chosen.Green, chosen.Blue};
    for (int i = 0; i < 3; ++i) {
        // 7/16 of the error goes to the next pixel, 3/16, 5/16 and 1/16 to the
        // row below (behind, under, ahead), accumulated in the error row.
        Channel& c = channels_[std::size_t(i)];
        const int error = c.current - got[i];
        c.errors[std::size_t(pos_)] = c.belowBehind + 3 * error;
        c.belowBehind = c.below + 5 * error;
        c.below = error;
        c.current = 7 * error;
    }
    pos_ += direction_;
    return index;
}

void TFloydSteinbergDitherer::NextLine() {
    for (Channel& c : channels_) {
        c.errors[std::size_t(pos_)] = c.belowBehind;
        c.current = c.below = c.belowBehind = 0;
    }
    TDitherEngine::NextLine();
    pos_ = direction_ > 0 ? 0 : width_ + 1;
}

}  // namespace vx
