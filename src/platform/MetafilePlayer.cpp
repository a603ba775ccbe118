#include "platform/MetafilePlayer.h"

#include "platform/MetafileDevice.h"

namespace vx {

bool ReadMetafileHeader(const std::uint8_t* data, std::size_t size, TMetafileHeaderInfo& info) {
    if (!data) return false;
    mf::MetafileLayout layout;
    if (!mf::ParseEmf(data, size, layout) && !mf::ParseWmf(data, size, layout)) return false;
    info.Enhanced = layout.Enhanced;
    info.Width = layout.Width;
    info.Height = layout.Height;
    return true;
}

void PlayMetafile(TCanvas& canvas, const TRect& rect, const std::uint8_t* data, std::size_t size, bool enhanced) {
    if (!data || rect.IsEmpty()) return;
    mf::MetafileLayout layout;
    try {
        if (enhanced) {
            if (mf::ParseEmf(data, size, layout)) mf::PlayEmf(canvas, rect, data, size, layout);
        } else {
            if (mf::ParseWmf(data, size, layout)) mf::PlayWmf(canvas, rect, data, size, layout);
        }
    } catch (const mf::StopPlayback&) {
        // The budget of records or work is spent: what was drawn stays.
    }
}

}  // namespace vx
