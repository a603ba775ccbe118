#include "formats/gif/GifLists.h"

#include <algorithm>
#include <cmath>

#include "formats/gif/GifImage.h"
#include "formats/gif/GifStream.h"

namespace vx {

using gifio::StepBack;
using gifio::TryReadByte;

namespace {

// What a kept extension costs beyond its payload, counted against the
// image's memory limit.
constexpr std::size_t kExtensionBytes =
    std::max({sizeof(TGIFGraphicControlExtension), sizeof(TGIFTextExtension), sizeof(TGIFCommentExtension),
              sizeof(TGIFUnknownAppExtension), sizeof(TGIFAppExtNSLoop)});

}  // namespace

TGIFExtensionList::TGIFExtensionList(TGIFSubImage* frame) : TGIFList(frame->Image()), frame_(frame) {}

void TGIFExtensionList::Add(std::unique_ptr<TGIFExtension> ext) {
    // The first graphic control extension of a frame is the frame's own.
    if (auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(ext.get()))
        if (!frame_->GraphicControlExtension()) frame_->SetGraphicControlExtension(gce);
    items_.push_back(std::move(ext));
}

void TGIFExtensionList::LoadFromStream(TStream& stream) {
    std::uint8_t b;
    if (!TryReadByte(stream, b)) return;
    while (b != kGIFImageSeparator && b != kGIFTrailer) {
        if (b != kGIFExtensionIntroducer) {
            ReportWarning(GIFWarningSeverity, gifmsg::BadExtensionIntroducer);
            break;
        }
        const TGIFExtensionClass* cls = ResolveExtensionClass(stream);
        if (!cls) throw GIFException(gifmsg::UnknownExtension);
        StepBack(stream);
        if (image_) image_->Charge(kExtensionBytes);
        std::unique_ptr<TGIFExtension> ext = cls->Create(frame_);
        ext->LoadFromStream(stream);
        Add(std::move(ext));
        if (!TryReadByte(stream, b)) return;
    }
    StepBack(stream);
}

void TGIFImageList::Add(std::unique_ptr<TGIFSubImage> frame) { items_.push_back(std::move(frame)); }

void TGIFImageList::Clear() { items_.clear(); }

bool TGIFImageList::LoadFromStream(TStream& stream) {
    const std::int64_t size = stream.Size();
    std::uint8_t b;
    while (TryReadByte(stream, b)) {
        if (b == 0) continue;
        if (b == kGIFTrailer) {
            StepBack(stream);
            return false;
        }
        if (b != kGIFExtensionIntroducer && b != kGIFImageSeparator) {
            ReportWarning(GIFWarningSeverity, gifmsg::UnknownBlock);
            return false;
        }
        StepBack(stream);
        image_->Charge(sizeof(TGIFSubImage));
        auto frame = std::make_unique<TGIFSubImage>(image_);
        frame->LoadFromStream(stream);
        Add(std::move(frame));
        const int percent = size > 0 ? int(std::lround(double(stream.Position()) * 100.0 / double(size))) : 100;
        image_->Progress(TProgressStage::psRunning, percent, false, TRect(), gifmsg::Loading);
        if (image_->Options.FirstFrameOnly) return true;
    }
    return false;
}

}  // namespace vx
