// One frame of the GIF model: its image descriptor, local colour table,
// extensions and colour indices, and its rendering into an 8-bit bitmap
// (plain, or dithered to the web palette) with a transparency mask.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "formats/gif/GifColorMap.h"
#include "formats/gif/GifFormat.h"
#include "formats/gif/GifLists.h"
#include "formats/gif/GifTypes.h"
#include "platform/Bitmap.h"

namespace vx {

// What an image descriptor gives the frame.
struct TGIFFrameLayout {
    int Width = 0;
    int Height = 0;
    // A width or height of 0 was replaced by the logical screen's size
    // (reported as the warning "Image exceeds Logical Screen size").
    bool SizeReplaced = false;
    int LocalColors = 0;  // entries of the local table, 0 without one
    bool Sorted = false;
    bool Interlaced = false;
    std::size_t PixelBytes = 0;  // one colour index per pixel
};

// Reads the separator and the 9 bytes of an image descriptor; EReadError when
// cut short. The separator is kept as read, without a check.
TGIFImageDescriptor ReadGIFFrameDescriptor(TStream& stream);
// The frame's size (0 takes the screen's), table and interlacing. Every value
// of the record is accepted; the pixel buffer is checked against the memory
// limit when it is allocated.
TGIFFrameLayout CheckGIFImageDescriptor(const TGIFImageDescriptor& d, int screenWidth, int screenHeight);

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* image);
    ~TGIFSubImage() override;
    TGIFSubImage(const TGIFSubImage&) = delete;
    TGIFSubImage& operator=(const TGIFSubImage&) = delete;

    int RequiredVersion() const override;
    void LoadFromStream(TStream& stream) override;
    void Clear();
    void CopyFrom(const TGIFSubImage& other);

    const TGIFImageDescriptor& Descriptor() const { return descriptor_; }
    int Left() const { return descriptor_.Left; }
    int Top() const { return descriptor_.Top; }
    int Width() const { return descriptor_.Width; }
    int Height() const { return descriptor_.Height; }
    bool Interlaced() const { return (descriptor_.PackedFields & 0x40) != 0; }
    TRect BoundsRect() const { return Bounds(Left(), Top(), Width(), Height()); }

    TGIFLocalColorMap& ColorMap() { return colorMap_; }
    const TGIFLocalColorMap& ColorMap() const { return colorMap_; }
    TGIFExtensionList& Extensions() { return extensions_; }
    const TGIFExtensionList& Extensions() const { return extensions_; }

    // Colour indices, Width() x Height(), rows top to bottom; empty when the
    // frame has no image.
    const TPixelBytes& Data() const { return data_; }
    bool Empty() const { return data_.empty(); }
    std::uint8_t Pixel(int x, int y) const { return data_.at(std::size_t(y) * std::size_t(Width()) + std::size_t(x)); }

    // Set when any of the frame's graphic control extensions has the transparent bit.
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value) { transparent_ = value; }
    // The first graphic control extension read for the frame, or null.
    TGIFGraphicControlExtension* GraphicControlExtension() const { return gce_; }
    void SetGraphicControlExtension(TGIFGraphicControlExtension* gce) { gce_ = gce; }

    // Rendering.
    // The 8-bit bitmap of the frame (built on first request), or null for a
    // frame without pixels or when the build was aborted.
    TBitmap* FrameBitmap();
    TPalette FramePalette();
    // The table that gives the frame's colours: local, else global, else the
    // (empty) local one.
    const TGIFColorMap& ActiveColorTable() const;
    // 1 bit per pixel, bit 1 for a transparent pixel; null when the frame has
    // no transparent pixel (or no bitmap was built yet).
    const TBitmap* Mask() const { return mask_.get(); }
    void FreeRendering();
    // The frame's bitmap handed over (built first if need be), or null as
    // FrameBitmap gives it; the mask stays with the frame and a later
    // FrameBitmap builds the bitmap again.
    std::unique_ptr<TBitmap> TakeFrameBitmap();

private:
    void Decode(TStream& stream);
    std::unique_ptr<TBitmap> BuildPlain();
    std::unique_ptr<TBitmap> BuildDithered();
    void RenderProgress(TProgressStage stage, int percent);

    TGIFImageDescriptor descriptor_;
    TGIFLocalColorMap colorMap_;
    TGIFExtensionList extensions_;
    TPixelBytes data_;
    bool transparent_ = false;
    TGIFGraphicControlExtension* gce_ = nullptr;

    std::unique_ptr<TBitmap> bitmap_;
    std::optional<TPalette> palette_;
    std::unique_ptr<TBitmap> mask_;
    bool needMask_ = true;
};

}  // namespace vx
