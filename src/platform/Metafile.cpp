#include "platform/Metafile.h"

#include "platform/BufferedStream.h"
#include "platform/MetafileHeader.h"
#include "platform/MetafilePlayer.h"
#include "platform/SafeMath.h"
#include "platform/Translation.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TMetafile, nullptr)

namespace mf {
void RefuseMetafile(const std::string& reason) {
    const std::string text = Tr("Métafichier non valide");
    throw EInvalidGraphic(reason.empty() ? text : TrFormat("%s : %s", {text, Tr(reason)}));
}
}  // namespace mf

void TMetafile::LoadFromStream(TStream& stream) {
    std::vector<std::uint8_t> data;
    try {
        data = ReadRemaining(stream, MaxPictureBytes());
    } catch (const EReadError&) {
        mf::RefuseMetafile(VX_N("données tronquées"));
    }
    const TMetafileHeaderInfo info = ReadMetafileInfo(data.data(), data.size());
    data_ = std::move(data);
    enhanced_ = info.Enhanced;
    width_ = info.Width;
    height_ = info.Height;
    Changed();
}

bool TMetafile::ReadInfo(TStream& stream, TPictureInfo& info) {
    const std::int64_t start = stream.Position();
    const std::uint64_t size = std::uint64_t(stream.Remaining());
    mf::MetafileLayout layout;
    try {
        TBufferedReadStream in(stream, 512);
        const bool enhanced = size >= 4 && in.ReadU32LE() == mf::kEmrHeader;
        in.SetPosition(start);
        if (enhanced) {
            layout = mf::CheckEmfHeader(mf::ReadEmfHeader(in), size);
        } else {
            const mf::WmfHeader h = mf::ReadWmfHeader(in);
            layout = mf::CheckWmfHeader(h);
            if (!h.Placeable) {
                // A plain file's picture comes from its records.
                in.SetPosition(start);
                const std::vector<std::uint8_t> data = ReadRemaining(in, MaxPictureBytes());
                mf::FindWmfPicture(data.data(), data.size(), layout);
            }
        }
    } catch (const EReadError&) {
        mf::RefuseMetafile(VX_N("données tronquées"));
    }
    info.Width = layout.Width;
    info.Height = layout.Height;
    info.BitsPerPixel = 0;
    info.HasAlpha = false;
    return true;
}

void TMetafile::SaveToStream(TStream& stream) { stream.WriteBuffer(data_.data(), data_.size()); }

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) {
    if (data_.empty() || rect.IsEmpty()) return;
    PlayMetafile(canvas, rect, data_.data(), data_.size(), enhanced_);
}

// Assigning to itself does nothing, not even Changed(). A source that is no metafile, null
// included, goes to the base class.
void TMetafile::Assign(const TGraphic* source) {
    if (source == this) return;
    if (const auto* m = dynamic_cast<const TMetafile*>(source)) {
        data_ = m->data_;
        enhanced_ = m->enhanced_;
        width_ = m->width_;
        height_ = m->height_;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

}  // namespace vx
