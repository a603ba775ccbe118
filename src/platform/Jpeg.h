// TJPEGImage: the JPEG graphic over libjpeg. A loaded file keeps its
// compressed bytes and its decoded 24-bit bitmap; an assigned bitmap is kept
// as a copy and encoded only when the JPEG is written, with the quality and
// grayscale switch set at that moment.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphics.h"

namespace vx {

// JPEG errors are invalid-picture errors.
class EJPEG : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// Encodes a bitmap (any pixel format, converted to 24 bits) with the
// program's encoder settings: libjpeg's defaults, the floating-point DCT,
// jpeg_set_quality(quality, TRUE) (0 counts as 1), sequential colour (or
// grayscale when asked), no markers besides the JFIF header. An empty bitmap
// gives an empty result.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality, bool grayscale = false);

// Decodes a JPEG stream (baseline, progressive, grayscale, RGB, CMYK, YCCK)
// into a 24-bit bitmap. Damaged or truncated data raises EJPEG.
TBitmap DecodeJpeg(const std::uint8_t* data, std::size_t size);

class TJPEGImage : public TGraphic {
    VX_GRAPHIC_CLASS(TJPEGImage)
public:
    TJPEGImage() = default;

    int Width() const override;
    int Height() const override;
    bool Empty() const override;

    int CompressionQuality() const { return quality_; }
    void SetCompressionQuality(int q);
    bool Grayscale() const { return grayscale_; }
    void SetGrayscale(bool g);

    void Draw(TCanvas& canvas, const TRect& rect) override;
    void LoadFromStream(TStream& stream) override;
    // Writes the compressed data: the loaded bytes when nothing changed since
    // the load, else a new encoding of the bitmap.
    void SaveToStream(TStream& stream) override;

    void Assign(const TGraphic* source) override;
    bool AssignTo(TGraphic& dest) const override;

    // The bitmap the JPEG shows (decoded or assigned); null when empty.
    const TBitmap* Bitmap() const { return bitmap_.get(); }
    // Encodes now (with the current quality) and returns the stream.
    std::vector<std::uint8_t> Compress() const;
    // True when the object holds compressed data (a loaded file).
    bool HasCompressedData() const { return !data_.empty(); }

    void SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) override;

private:
    std::vector<std::uint8_t> data_;
    std::shared_ptr<const TBitmap> bitmap_;
    int quality_ = 90;
    bool grayscale_ = false;
};

}  // namespace vx
