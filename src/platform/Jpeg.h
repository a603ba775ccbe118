// TJPEGImage: the JPEG graphic over libjpeg. A loaded file keeps its
// compressed bytes and its decoded 24-bit bitmap; an assigned bitmap is kept
// as a copy and encoded only when the JPEG is written, with the quality and
// grayscale switch set at that moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphics.h"
#include "platform/Rows.h"

namespace vx {

// JPEG errors are invalid-picture errors.
class EJPEG : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// Chroma subsampling of a colour JPEG: the luma sampling factors against
// chroma's 1 x 1 (4:2:0 is libjpeg's default, 2 x 2).
enum class TChromaSubsampling { cs444, cs422, cs420 };

// Which encoder writes the file. Standard: libjpeg from the pixels, every
// setting as given. Smallest: the same quality tables, with coefficients
// chosen for the fewest bytes at the look of the standard encoding and
// progressive scans chosen for the picture (see JpegTrellis.h): always
// progressive with optimised tables, slower. SmallestPerceptual: the
// smallest encoder with quantisation tables of its own (flatter than the
// standard ones, chroma coarser at middle qualities, see JpegTrellis.h), so
// a quality gives another file size than with the other two encoders.
enum class TJpegEncoder { Standard, Smallest, SmallestPerceptual };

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
    TJpegEncoder Encoder = TJpegEncoder::Standard;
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

// Receives encoded bytes as they are made.
using TJpegByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

// The same encoder fed with rows, top to bottom, each Width * 3 bytes of
// blue, green, red: EncodeJpeg's bytes for the same rows, whatever the
// number of rows per Write. libjpeg's errors raise EJPEG (the encoder is
// then unusable).
class TJpegRowEncoder {
public:
    TJpegRowEncoder(int width, int height, int quality, const TJpegEncodeSettings& settings);
    ~TJpegRowEncoder();
    TJpegRowEncoder(const TJpegRowEncoder&) = delete;
    TJpegRowEncoder& operator=(const TJpegRowEncoder&) = delete;
    void Write(const std::uint8_t* const* rows, int count);
    // From now on the bytes go to sink as they are made, a buffer at a
    // time, and Finish returns none (the bytes made so far go with the first
    // buffer). The sink must not throw.
    void SendTo(TJpegByteSink sink);
    // The bytes given to the sink.
    std::uint64_t BytesSent() const;
    // After the last row: the file's bytes (none with a sink).
    std::vector<std::uint8_t> Finish();

    struct TState;

private:
    [[noreturn]] void Fail();
    std::unique_ptr<TState> s_;
};

// The program's default settings, or grayscale when asked.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality, bool grayscale = false);

// Decodes a JPEG stream (baseline, progressive, grayscale, RGB, CMYK, YCCK)
// into a 24-bit bitmap. The bitmap's Metadata holds the file's EXIF, XMP and
// ICC blocks and its EXIF orientation; when AutoOrient() is on, the pixels
// are turned upright by that orientation. Damaged data raises EJPEG. Data
// cut inside its entropy-coded data decodes as libjpeg decodes it by
// default, the missing part gray, and Metadata.Truncated says so; data cut
// before its first scan or inside the first scan's first row of blocks
// raises EJPEG. A file that lacks only its final end-of-image marker
// decodes whole. A stream whose scans would make the decoder
// walk the picture more often than the work bound allows is refused with
// msg::JpegTooManyScans before any scan is decoded.
TBitmap DecodeJpeg(const std::uint8_t* data, std::size_t size);

// The same decode at libjpeg's reduced DCT scales: the smallest scale n/8
// whose (upright) picture is still at least minWidth x minHeight, full size
// when none is smaller. For thumbnails, which are shown and never saved.
TBitmap DecodeJpegScaled(const std::uint8_t* data, std::size_t size, int minWidth, int minHeight);

// The rows of a JPEG file, top to bottom, as DecodeJpeg gives them, read
// from the file as they are decoded: memory for a few rows of blocks, not
// for the picture. Only a file of one scan whose orientation leaves the
// rows as stored (or with AutoOrient() off) can be read so: Streamable()
// tells; any other is for DecodeJpeg. The header is read on construction
// (EFOpenError, EJPEG); Read raises EJPEG on damaged data.
class TJpegRowReader : public IRowSource {
public:
    explicit TJpegRowReader(const std::string& path);
    ~TJpegRowReader() override;
    TJpegRowReader(const TJpegRowReader&) = delete;
    TJpegRowReader& operator=(const TJpegRowReader&) = delete;
    bool Streamable() const { return streamable_; }
    int Width() const override;
    int Height() const override;
    const TPictureMetadata& Metadata() const { return metadata_; }
    void Read(std::uint8_t* const* rows, int count) override;
    bool Truncated() const override;
    // Before the first Read: decode at libjpeg's reduced DCT scale n/8
    // (1..8), which Width() and Height() then give (sizes rounded up).
    void SetScale(unsigned numerator);
    // The picture's stored size, whatever the scale.
    int StoredWidth() const;
    int StoredHeight() const;

    struct TState;

private:
    [[noreturn]] void Fail();
    std::unique_ptr<TState> s_;
    TPictureMetadata metadata_;
    bool streamable_ = false;
    bool started_ = false;
    unsigned scale_ = 8;
};

// "Erreur JPEG n°<code> : <libjpeg's text>" for a libjpeg message number
// without parameters (JERR_INPUT_EOF, ...).
std::string JpegErrorMessage(int code);

namespace msg {
// The warning for a picture whose file ends inside its data, after the file's name.
extern const char* const JpegTruncated;  // "fichier JPEG tronqué"
}  // namespace msg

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
    // The encoder of the next encoding (Standard unless set).
    TJpegEncoder Encoder() const { return encoder_; }
    void SetEncoder(TJpegEncoder e);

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
    // What Assign of a bitmap does, but the bitmap's pixels are taken
    // (converted to 24 bits when they are not) instead of copied.
    void TakeBitmap(TBitmap&& bitmap);
    // Encodes now (with the current quality and encoder) and returns the stream.
    std::vector<std::uint8_t> Compress() const;
    // True when the object holds compressed data (a loaded file).
    bool HasCompressedData() const { return !data_.empty(); }

    void SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) override;

private:
    std::vector<std::uint8_t> data_;
    std::shared_ptr<const TBitmap> bitmap_;
    int quality_ = 90;
    bool grayscale_ = false;
    TJpegEncoder encoder_ = TJpegEncoder::Standard;
};

}  // namespace vx
