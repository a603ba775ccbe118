#include "convert/scale/DctPrescale.h"

#include <cstdint>

#include "platform/Jpeg.h"

namespace vx {

unsigned DctPrescaleNumerator(int width, int height, TSize target) {
    if (width <= 0 || height <= 0 || target.cx <= 0 || target.cy <= 0) return 8;
    const std::uint64_t needW = std::uint64_t(target.cx) * 2, needH = std::uint64_t(target.cy) * 2;
    for (unsigned n = 1; n < 8; ++n) {
        const std::uint64_t w = (std::uint64_t(width) * n + 7) / 8;
        const std::uint64_t h = (std::uint64_t(height) * n + 7) / 8;
        if (w >= needW && h >= needH) return n;
    }
    return 8;
}

bool PrescaleJpegRows(IRowSource& rows, const TResizeOptions& resize, TResampler resampler, TScalingPath path,
                      TSize& target) {
    if (ChosenResampler(resampler, path) != TResampler::Lanczos3) return false;
    auto* jpeg = dynamic_cast<TJpegRowReader*>(&rows);
    if (!jpeg) return false;
    const int w = jpeg->StoredWidth(), h = jpeg->StoredHeight();
    const TSize size = ScaledSize(w, h, resize, path);
    const unsigned n = DctPrescaleNumerator(w, h, size);
    if (n >= 8) return false;
    jpeg->SetScale(n);
    target = size;
    return true;
}

}  // namespace vx
