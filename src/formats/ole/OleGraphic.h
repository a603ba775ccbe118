// The picture loader for file names without an extension: it recognises the
// format by the file's first bytes and hands the file to the registered
// reader of that format.
#pragma once

#include <array>
#include <cstdint>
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
    // What the sniffed format's reader tells from its header.
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TGraphic* source) override;
    bool AssignTo(TGraphic& dest) const override;

    const TGraphic* Inner() const { return inner_.get(); }

private:
    std::shared_ptr<TGraphic> inner_;
};

// The first bytes of a file, as many as the longest signature test needs
// (the PCX test looks at a whole 128-byte header).
struct TOleSignature {
    std::array<std::uint8_t, 128> Bytes{};
    std::size_t Count = 0;  // fewer in a shorter file
};

// Reads the signature bytes; the stream moves past them.
TOleSignature ReadOleSignature(TStream& stream);
// The registered extension matching the signature of the data, or empty.
const char* SniffPictureExtension(const std::uint8_t* data, std::size_t size);
// The registered reader of the sniffed format; EInvalidGraphic "Format
// d'image non reconnu" (with the first bytes) when there is none.
const TGraphicClass& CheckOleSignature(const TOleSignature& signature);

}  // namespace vx
