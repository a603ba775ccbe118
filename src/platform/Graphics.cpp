#include "platform/Graphics.h"

#include <map>

#include "platform/Bitmap.h"

namespace vx {

namespace {
// The two maps mirror each other. The first new name gets 0xC000, the second 0xC001, and asking
// for the first again returns 0xC000 without advancing next.
struct ClipboardNames {
    std::map<std::string, std::uint16_t> byName;
    std::map<std::uint16_t, std::string> byNumber;
    std::uint16_t next = 0xC000;
};
// Built on the first call, so registration also works during static initialisation of other files.
ClipboardNames& Names() {
    static ClipboardNames names;
    return names;
}
}  // namespace

std::uint16_t RegisterClipboardFormat(const std::string& name) {
    auto& n = Names();
    auto it = n.byName.find(name);
    if (it != n.byName.end()) return it->second;
    const std::uint16_t id = n.next++;
    n.byName[name] = id;
    n.byNumber[id] = name;
    return id;
}

std::string ClipboardFormatName(std::uint16_t format) {
    auto& n = Names();
    auto it = n.byNumber.find(format);
    return it == n.byNumber.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------------------

void TGraphic::SetWidth(int) { throw EInvalidGraphicOperation(VX_N("Opération non supportée sur ce graphique")); }
void TGraphic::SetHeight(int) { throw EInvalidGraphicOperation(VX_N("Opération non supportée sur ce graphique")); }

void TGraphic::SetTransparent(bool value) {
    if (value != transparent_) {
        transparent_ = value;
        Changed();
    }
}

bool TGraphic::ReadInfo(TStream&, TPictureInfo&) { return false; }

void TGraphic::SaveToStream(TStream&) {
    throw EInvalidGraphicOperation(VX_N("Opération non supportée sur ce graphique"));
}

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
    stream.Close();
}

void TGraphic::LoadFromClipboardFormat(std::uint16_t, const TClipboardData&, const TPalette&) {
    throw EInvalidGraphic(msg::UnknownClipboardFormat);
}

void TGraphic::SaveToClipboardFormat(std::uint16_t&, TClipboardData&, TPalette&) {
    throw EInvalidGraphic(msg::UnknownClipboardFormat);
}

void TGraphic::Assign(const TGraphic* source) {
    // A null source skips AssignTo and is reported as "nil".
    if (source && source->AssignTo(*this)) return;
    AssignError(source);
}

bool TGraphic::AssignTo(TGraphic&) const { return false; }

void TGraphic::AssignError(const TGraphic* source) const {
    const std::string from = source ? source->ClassName() : "nil";
    throw EConvertError(FormatMessage(msg::AssignError, from, ClassName()));
}

void TGraphic::Changed() {
    // Set before the handler runs, so the handler already sees the graphic as modified.
    Modified = true;
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TProgressStage stage, int percentDone, bool redrawNow, const TRect& rect,
                        const std::string& message) {
    if (OnProgress) OnProgress(this, stage, percentDone, redrawNow, rect, message);
}

std::unique_ptr<TGraphic> TGraphic::Clone() const {
    auto copy = ClassType().Create();
    // Throws EConvertError unless the class handles its own kind in Assign or AssignTo, since both
    // defaults refuse.
    copy->Assign(this);
    return copy;
}

// ---------------------------------------------------------------------------

TPicture::~TPicture() {
    if (graphic_) {
        graphic_->OnChange = nullptr;
        graphic_->OnProgress = nullptr;
    }
}

void TPicture::Wire() {
    if (!graphic_) return;
    // The lambdas hold a raw pointer to this picture, and they pass the picture, not the graphic,
    // as sender.
    graphic_->OnChange = [this](void*) { Changed(); };
    graphic_->OnProgress = [this](void*, TProgressStage stage, int pct, bool redraw, const TRect& r,
                                  const std::string& m) {
        if (OnProgress) OnProgress(this, stage, pct, redraw, r, m);
    };
}

void TPicture::SetGraphic(const TGraphic* g) {
    std::unique_ptr<TGraphic> copy;
    // The copy is complete before the old graphic is destroyed, so g may be the picture's own
    // graphic, and a failed clone leaves the picture unchanged.
    if (g) copy = g->Clone();
    TakeGraphic(std::move(copy));
}

void TPicture::TakeGraphic(std::unique_ptr<TGraphic> g) {
    if (graphic_) {
        graphic_->OnChange = nullptr;
        graphic_->OnProgress = nullptr;
    }
    graphic_ = std::move(g);
    Wire();
    Changed();
}

void TPicture::Assign(const TPicture* source) { SetGraphic(source ? source->Graphic() : nullptr); }

TBitmap& TPicture::Bitmap() {
    // The cast also fails on an empty picture, so that gets a new bitmap too, and OnChange fires.
    if (!dynamic_cast<TBitmap*>(graphic_.get())) TakeGraphic(std::make_unique<TBitmap>());
    return static_cast<TBitmap&>(*graphic_);
}

void TPicture::SaveToFile(const std::string& fileName) {
    if (graphic_) graphic_->SaveToFile(fileName);
}

void TPicture::Changed() {
    if (OnChange) OnChange(this);
}

}  // namespace vx
