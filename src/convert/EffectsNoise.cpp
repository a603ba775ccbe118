// The noise layer: per-pixel values the sum stage adds to each channel.
#include <algorithm>

#include "convert/Effects.h"

namespace vx {

int TNoiseRandom::Next(int n) {
    if (n <= 0) return 0;
    seed_ = seed_ * 134775813u + 1u;
    return int((std::uint64_t(seed_) * std::uint64_t(n)) >> 32);
}

TNoiseRandom& ProgramNoiseRandom() {
    static TNoiseRandom random(0);
    return random;
}

void BuildNoiseLayer(TBitmap& layer, int width, int height, int amplitude, bool mono, TNoiseRandom& random) {
    layer.SetPixelFormat(TPixelFormat::pf24bit);
    layer.SetSize(width, height);
    if (amplitude <= 0) return;
    const int half = amplitude / 2;
    // Negative draws are clamped to 0, so about half of all values are 0.
    auto draw = [&] { return std::uint8_t(std::clamp(random.Next(amplitude) - half, 0, 255)); };
    for (int y = 0; y < layer.Height(); ++y) {
        std::uint8_t* row = layer.ScanLine(y);
        for (int x = 0; x < layer.Width(); ++x) {
            std::uint8_t* p = row + 3 * std::size_t(x);
            if (mono) {
                p[0] = p[1] = p[2] = draw();
            } else {
                p[2] = draw();  // red, then green, then blue
                p[1] = draw();
                p[0] = draw();
            }
        }
    }
}

}  // namespace vx
