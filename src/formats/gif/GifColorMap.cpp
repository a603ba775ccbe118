#include "formats/gif/GifColorMap.h"

#include <algorithm>

#include "platform/Streams.h"

namespace vx {

void TGIFColorMap::Reserve(int need) {
    if (need <= Capacity()) return;
    int cap = need <= 16 ? 16 : (need + 31) / 32 * 32;
    cap = std::min(cap, MaxColors);
    entries_.resize(std::size_t(cap));
}

void TGIFColorMap::Add(const TGIFColor& color) {
    if (count_ >= MaxColors) return;
    Reserve(count_ + 1);
    entries_[std::size_t(count_++)] = color;
}

void TGIFColorMap::LoadFromStream(TStream& stream, int count) {
    count = std::clamp(count, 0, MaxColors);
    std::uint8_t rgb[3 * MaxColors];
    stream.ReadBuffer(rgb, std::size_t(3 * count));
    Reserve(count);
    for (int i = 0; i < count; ++i) entries_[std::size_t(i)] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    count_ = count;
}

TPalette TGIFColorMap::ToPalette() const {
    TPalette p(static_cast<std::size_t>(count_));
    for (int i = 0; i < count_; ++i) {
        const TGIFColor& c = entries_[std::size_t(i)];
        p[std::size_t(i)] = {c.Red, c.Green, c.Blue, 0};
    }
    return p;
}

}  // namespace vx
