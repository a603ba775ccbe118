// The picture loader for file names without an extension: it recognises the
// format by the file's first bytes and hands the file to the registered
// reader of that format.
#pragma once

#include <memory>

#include "platform/Graphics.h"

namespace vx {

class TOleGraphic : public TGraphic {
    VX_GRAPHIC_CLASS(TOleGraphic)
public:
    int Width() const override { return inner_ ? inner_->Width() : 0; }
    int Height() const override { return inner_ ? inner_->Height() : 0; }
    bool Empty() const override { return !inner_ || inner_->Empty(); }
    bool Transparent() const override { return inner_ && inner_->Transparent(); }
    TPalette Palette() const override { return inner_ ? inner_->Palette() : TPalette{}; }

    void Draw(TCanvas& canvas, const TRect& rect) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TGraphic* source) override;
    bool AssignTo(TGraphic& dest) const override;

    const TGraphic* Inner() const { return inner_.get(); }

private:
    std::shared_ptr<TGraphic> inner_;
};

// The registered extension matching the signature of the data, or empty.
const char* SniffPictureExtension(const std::uint8_t* data, std::size_t size);

}  // namespace vx
