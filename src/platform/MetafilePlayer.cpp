#include "platform/MetafilePlayer.h"

#include "platform/MetafileDevice.h"
#include "platform/Streams.h"

namespace vx {

TMetafileHeaderInfo ReadMetafileInfo(const std::uint8_t* data, std::size_t size) {
    mf::MetafileLayout layout;
    try {
        ByteReader r(data, data ? size : 0);
        const bool enhanced = r.Remaining() >= 4 && r.ReadU32LE() == mf::kEmrHeader;
        r.Seek(0);
        if (enhanced) {
            layout = mf::CheckEmfHeader(mf::ReadEmfHeader(r), size);
        } else {
            const mf::WmfHeader h = mf::ReadWmfHeader(r);
            layout = mf::CheckWmfHeader(h);
            if (!h.Placeable) mf::FindWmfPicture(data, size, layout);
        }
    } catch (const EReadError&) {
        mf::RefuseMetafile(VX_N("données tronquées"));
    }
    TMetafileHeaderInfo info;
    info.Enhanced = layout.Enhanced;
    info.Width = layout.Width;
    info.Height = layout.Height;
    return info;
}

bool ReadMetafileHeader(const std::uint8_t* data, std::size_t size, TMetafileHeaderInfo& info) {
    try {
        info = ReadMetafileInfo(data, size);
        return true;
    } catch (const EInvalidGraphic&) {
        return false;
    }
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
