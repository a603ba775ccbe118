#include "platform/Metafile.h"

#include "platform/MetafilePlayer.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TMetafile, nullptr)

namespace {
[[noreturn]] void InvalidMetafile() { throw EInvalidGraphic("Métafichier non valide"); }
}  // namespace

void TMetafile::LoadFromStream(TStream& stream) {
    std::vector<std::uint8_t> data;
    try {
        data = ReadRemaining(stream, MaxPictureBytes());
    } catch (const EReadError&) {
        InvalidMetafile();
    }
    TMetafileHeaderInfo info;
    if (!ReadMetafileHeader(data.data(), data.size(), info)) InvalidMetafile();
    data_ = std::move(data);
    enhanced_ = info.Enhanced;
    width_ = info.Width;
    height_ = info.Height;
    Changed();
}

void TMetafile::SaveToStream(TStream& stream) { stream.WriteBuffer(data_.data(), data_.size()); }

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) {
    if (data_.empty() || rect.IsEmpty()) return;
    PlayMetafile(canvas, rect, data_.data(), data_.size(), enhanced_);
}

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
