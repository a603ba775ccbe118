// The platform's metafile (.wmf, .emf) and icon (.ico) graphics.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphics.h"

namespace vx {

// A Windows metafile or enhanced metafile, kept as its records and rendered
// onto a canvas by playing them back.
class TMetafile : public TGraphic {
    VX_GRAPHIC_CLASS(TMetafile)
public:
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return data_.empty(); }
    bool Enhanced() const { return enhanced_; }

    void Draw(TCanvas& canvas, const TRect& rect) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TGraphic* source) override;

    const std::vector<std::uint8_t>& Data() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
    bool enhanced_ = false;
    int width_ = 0;
    int height_ = 0;
};

// A Windows icon: the first (largest) image of an .ico file, with its
// transparency mask applied when drawn.
class TIcon : public TGraphic {
    VX_GRAPHIC_CLASS(TIcon)
public:
    int Width() const override { return image_.Width(); }
    int Height() const override { return image_.Height(); }
    bool Empty() const override { return image_.Empty(); }

    void Draw(TCanvas& canvas, const TRect& rect) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TGraphic* source) override;
    bool AssignTo(TGraphic& dest) const override;

    // 32-bit image; the fourth byte is the opacity (0 transparent, 255 opaque).
    const TBitmap& Image() const { return image_; }

private:
    TBitmap image_;
    std::vector<std::uint8_t> data_;
};

}  // namespace vx
