// TJPEGImage: the JPEG graphic over libjpeg. A loaded file keeps its
// compressed bytes and its decoded 24-bit bitmap; an assigned bitmap is kept
// as a copy and encoded only when the JPEG is written, with the quality and
// grayscale switch set at that moment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
// into a 24-bit bitmap. The bitmap's Metadata holds the file's EXIF, XMP and
// ICC blocks and its EXIF orientation; when AutoOrient() is on, the pixels
// are turned upright by that orientation. Damaged data, or data cut before
// its last scan is complete, raises EJPEG; a file that lacks only its final
// end-of-image marker decodes. A stream whose scans would make the decoder
// walk the picture more often than the work bound allows is refused with
// msg::JpegTooManyScans before any scan is decoded.
TBitmap DecodeJpeg(const std::uint8_t* data, std::size_t size);

// The same decode at libjpeg's reduced DCT scales: the smallest scale n/8
// whose (upright) picture is still at least minWidth x minHeight, full size
// when none is smaller. For thumbnails, which are shown and never saved.
TBitmap DecodeJpegScaled(const std::uint8_t* data, std::size_t size, int minWidth, int minHeight);

// "Erreur JPEG n°<code> : <libjpeg's text>" for a libjpeg message number
// without parameters (JERR_INPUT_EOF, ...).
std::string JpegErrorMessage(int code);

namespace msg {
// With the scan count, then the picture's width x height.
extern const char* const JpegTooManyScans;
}  // namespace msg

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
    // Loads the file's pixels (turned upright when AutoOrient() is on) and
    // its metadata. The compressed bytes are kept for writing back only when
    // the pixels were not turned.
    void LoadFromStream(TStream& stream) override;
    // Size (upright), depth (8 for a grayscale file, else 24) and metadata
    // from the markers before the first scan; decodes no pixels.
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    // Writes the compressed data: the loaded bytes when nothing changed since
    // the load, else a new encoding of the bitmap.
    void SaveToStream(TStream& stream) override;

    void Assign(const TGraphic* source) override;
    bool AssignTo(TGraphic& dest) const override;

    // The bitmap the JPEG shows (decoded or assigned); null when empty.
    const TBitmap* Bitmap() const { return bitmap_.get(); }
    // Takes the decoded or assigned bitmap out (moved when no copy of this
    // object shares it, else copied) and empties the object.
    TBitmap ReleaseBitmap();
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
