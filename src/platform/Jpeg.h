// TJPEGImage: the JPEG graphic over libjpeg. A loaded file keeps its
// compressed bytes and its decoded 24-bit bitmap; an assigned bitmap is kept
// as a copy and encoded only when the JPEG is written, with the quality and
// grayscale switch set at that moment.
#pragma once

#include <cstddef>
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

// Chroma subsampling of a colour JPEG: the luma sampling factors against
// chroma's 1 x 1 (4:2:0 is libjpeg's default, 2 x 2).
enum class TChromaSubsampling { cs444, cs422, cs420 };

// An APPn segment written after the JFIF header: the marker (JPEG_APP0 + n)
// and its payload, at most 65533 bytes.
struct TJpegSegment {
    int Marker = 0;
    std::vector<std::uint8_t> Data;
};

// Everything the encoder does besides the quality. The defaults are the
// program's own settings: libjpeg's defaults (YCbCr, 4:2:0, standard Huffman
// tables, JFIF header with density units 0 and 1:1), the floating-point DCT,
// baseline quantisation tables, sequential colour, no other marker.
struct TJpegEncodeSettings {
    bool Grayscale = false;
    bool Progressive = false;     // libjpeg's standard progression script (SOF2)
    bool OptimizeCoding = false;  // Huffman tables computed for the picture
    TChromaSubsampling Subsampling = TChromaSubsampling::cs420;  // colour only
    // JFIF density: units 0 (aspect ratio), 1 (dots per inch), 2 (per cm).
    std::uint8_t DensityUnit = 0;
    std::uint16_t XDensity = 1;
    std::uint16_t YDensity = 1;
    // Written in this order right after the JFIF header, then the ICC
    // profile split into APP2 "ICC_PROFILE" chunks (none when empty).
    std::vector<TJpegSegment> Segments;
    std::vector<std::uint8_t> IccProfile;
};

// The largest ICC profile the APP2 chunks can carry: 255 chunks of 65519 bytes.
constexpr std::size_t kMaxJpegIccBytes = std::size_t(255) * 65519;

// Encodes a bitmap (any pixel format, converted to 24 bits) with
// jpeg_set_quality(quality, TRUE) (0 counts as 1) and the settings. An empty
// bitmap gives an empty result; libjpeg's errors (a segment too long) raise EJPEG.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality, const TJpegEncodeSettings& settings);

// The program's default settings, or grayscale when asked.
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
