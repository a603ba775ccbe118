// Truevision TGA: the file header and the pixel-row reader both TGA readers
// use, the reader and writer TTarga decoding into 32-bit bitmaps, and
// TTargaImage, a holder that owns one TTarga the way a display control does.
// TTarga registers no file extension: the batch run creates it by name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/Decompressors.h"
#include "platform/Bitmap.h"
#include "platform/Graphics.h"

namespace vx {

enum class TTargaType {
    ttNoImageData,
    ttColorMapedImage,
    ttTrueColorImage,
    ttBlackAndWhiteImage,
    ttRLEColorMapedImage,
    ttRLETrueColorImage,
    ttRLEBlackAndWhiteImage,
};

enum class TTargaColorDepthType { cd8bit, cd16bit, cd24bit, cd32bit };

// The 18-byte file header, little-endian on disk.
struct TTargaHeader {
    std::uint8_t IDLength = 0;
    std::uint8_t ColorMapType = 0;
    std::uint8_t ImageType = 0;
    std::uint16_t ColorMapFirstIndex = 0;
    std::uint16_t ColorMapLength = 0;
    std::uint8_t ColorMapEntrySize = 0;
    std::uint16_t XOrigin = 0;
    std::uint16_t YOrigin = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t PixelDepth = 0;
    std::uint8_t Descriptor = 0;

    int AlphaBits() const { return Descriptor & 0x0F; }
    bool RightToLeft() const { return (Descriptor & 0x10) != 0; }
    bool TopToBottom() const { return (Descriptor & 0x20) != 0; }

    static constexpr std::size_t kSize = 18;
};

// Reads the header at the stream's position, field by field; EReadError when
// the stream ends first.
TTargaHeader ReadTargaHeader(TStream& stream);
void WriteTargaHeader(TStream& stream, const TTargaHeader& header);

// What an image type says about the pixels.
enum class TTargaKind { tkNone, tkColourMapped, tkTrueColour, tkGrey };
TTargaKind TargaKind(std::uint8_t imageType);
// Image types 9, 10 and 11.
bool TargaRunLength(std::uint8_t imageType);

// How TTarga decodes a file, judged from its header alone.
struct TTargaLayout {
    TTargaKind Kind = TTargaKind::tkNone;
    bool RunLength = false;
    // A kind and depth TTarga decodes (8-bit colour-mapped and grey, 16-,
    // 24- and 32-bit true colour); any other leaves a black picture.
    bool Decodable = false;
    std::size_t PixelBytes = 0;     // of one file pixel
    std::size_t RowBytes = 0;       // of one file row
    std::size_t MapEntryBytes = 0;  // 0: no colour map is read
    std::size_t MapBytes = 0;       // the colour map's bytes in the file
    // The picture as decoded: 32 bits for 32-bit true colour (the fourth
    // byte is the file's alpha), 24 bits for every other kind.
    TPixelFormat Format = TPixelFormat::pf24bit;
    // 32-bit true colour whose descriptor declares alpha bits.
    bool Alpha = false;
};
// Pure. Raises EOutOfMemory when the 32-bit image and alpha bitmaps of the
// header's size would pass the picture limit; nothing else (the class has no
// error of its own).
TTargaLayout CheckTargaHeader(const TTargaHeader& header);

// The pixel rows of a TGA file in file order, from the stream's position:
// uncompressed rows, or run-length packets decoded as one run, a packet that
// crosses a row end going on into the next row. The data is read in large
// chunks (a few reads per picture, not one or two per row).
class TTargaPixelReader {
public:
    TTargaPixelReader(TStream& stream, int pixelBits, bool runLength, std::size_t rowBytes, std::size_t rows);
    TTargaPixelReader(const TTargaPixelReader&) = delete;
    TTargaPixelReader& operator=(const TTargaPixelReader&) = delete;

    // Fills row (rowBytes bytes) with the next file row; returns the bytes
    // written, fewer when the data ends inside the row.
    std::size_t ReadRow(std::uint8_t* row);
    // Puts back what was read ahead: the stream stands right after the last
    // byte the rows used, the last run-length packet counted whole.
    void Finish();

private:
    bool Refill();

    TStream& stream_;
    TTargaRLE rle_;
    bool runLength_;
    std::size_t rowBytes_;
    std::uint64_t unread_;  // uncompressed bytes the rows still need from the stream
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0;  // the buffered bytes not used yet
    bool ended_ = false;
};

struct TTargaPaletteEntry {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
    std::uint8_t Alpha = 0;
};

class TTarga : public TGraphic {
    VX_GRAPHIC_CLASS(TTarga)
public:
    static constexpr std::size_t kPaletteSize = 1000;
    static constexpr std::uint16_t kClipboardFormat = 20;

    TTarga();
    TTarga(const TTarga&) = delete;
    TTarga& operator=(const TTarga&) = delete;

    const TTargaHeader& Header() const { return header_; }
    const std::string& ImageID() const { return imageID_; }
    // Entry v is the colour of pixel value v: colour map entry k is entry
    // first index + k.
    const std::array<TTargaPaletteEntry, kPaletteSize>& TargaPalette() const { return palette_; }

    // The decoded picture (blue, green, red in the first three bytes of each
    // pixel; for 32-bit images the file's alpha in the fourth, declared as
    // alpha when the descriptor gives alpha bits) and, for 32-bit images, the
    // alpha value of each pixel repeated in its blue, green and red bytes.
    // Both stay 32 bits per pixel.
    const TBitmap& ImageBitmap() const {
        Materialize();
        return image_;
    }
    TBitmap& ImageBitmap() {
        Materialize();
        return image_;
    }
    const TBitmap& AlphaBitmap() const {
        Materialize();
        return alpha_;
    }
    TBitmap& AlphaBitmap() {
        Materialize();
        return alpha_;
    }
    // The picture of the last load as decoded, taken out without making the
    // two 32-bit bitmaps: 24 bits per pixel, or 32 for 32-bit true colour
    // (Format of CheckTargaHeader). The Targa is empty afterwards. This is
    // the batch run's road: a 24-bit file is read once, straight into the
    // bitmap the run works on.
    TBitmap TakePicture();

    TTargaType TargaType = TTargaType::ttTrueColorImage;
    TTargaColorDepthType ColorDepth = TTargaColorDepthType::cd24bit;
    bool IncludeAlphaChannel = false;

    // The header's size; setting it has no effect.
    int Width() const override { return header_.Width; }
    int Height() const override { return header_.Height; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    bool Empty() const override { return image_.Empty(); }

    void Draw(TCanvas& canvas, const TRect& rect) override;

    // Decodes a TGA stream. Header, image ID and colour map must be complete
    // (the stream's read error otherwise); pixel data missing at the end of a
    // truncated file leaves the remaining pixels black. Image types and
    // depths this class does not decode leave black bitmaps of the header's
    // size. Raises the change notification after every load.
    void LoadFromStream(TStream& stream) override;
    // The header's size; 32 bits per pixel, alpha as the descriptor declares.
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    // Writes run-length 24-bit true colour (TargaType ttRLETrueColorImage) or
    // uncompressed true colour at the depth ColorDepth chooses.
    void SaveToStream(TStream& stream) override;
    // A name ending in ".bmp" (any case) saves the image bitmap as a Windows
    // bitmap; any other name gets a TGA file.
    void SaveToFile(const std::string& fileName) override;

    // Format 20: a 32-bit little-endian length N, then N bytes of TGA stream.
    void LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette) override;
    void SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) override;

    // The "Data" property of a stored form layout: a length-prefixed class
    // name, then an uncompressed 32-bit TGA stream (a Windows bitmap when it
    // begins with "BM" on reading).
    void WriteData(TStream& stream);
    void ReadData(TStream& stream);

    // Another TTarga: copies both bitmaps; the header stays as it was.
    void Assign(const TGraphic* source) override;

private:
    // Makes the 32-bit image bitmap and the alpha bitmap from a picture kept
    // as decoded; nothing when they are made already.
    void Materialize() const;
    void ForceFormats();
    // TargaType, ColorDepth and IncludeAlphaChannel of a file read.
    void KeepKindOf(const TTargaHeader& header, const TTargaLayout& layout);

    TTargaHeader header_;
    std::string imageID_;
    std::array<TTargaPaletteEntry, kPaletteSize> palette_{};
    // After a load image_ holds the picture as decoded (Format of the
    // layout) and alpha_ nothing, until Materialize makes them the two
    // 32-bit bitmaps.
    mutable TBitmap image_;
    mutable TBitmap alpha_;
    mutable bool decoded_ = false;
};

// Appends the run-length encoding of one row of 24-bit pixels (blue, green,
// red; width pixels) as TGA packets of at most 128 pixels.
void EncodeTargaRLE24(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);

enum class TTargaViewType { tvAlphaChannel, tvBitmap, tvUseAlphaChannel };

// A non-windowed holder of one TTarga: created without owner, it loads a file
// into its Targa and hands out the decoded image bitmap. It keeps TargaType,
// ColorDepth and IncludeAlphaChannel consistent with each other and with its
// Targa, and paints the picture when asked to.
class TTargaImage {
public:
    explicit TTargaImage(void* owner = nullptr);
    ~TTargaImage();
    TTargaImage(const TTargaImage&) = delete;
    TTargaImage& operator=(const TTargaImage&) = delete;

    TTarga& Targa() { return targa_; }
    const TTarga& Targa() const { return targa_; }
    // The decoded picture of the last load.
    const TBitmap& Bitmap() const { return targa_.ImageBitmap(); }

    void LoadFromFile(const std::string& fileName) { targa_.LoadFromFile(fileName); }

    TTargaType TargaType() const { return targaType_; }
    TTargaColorDepthType ColorDepth() const { return colorDepth_; }
    bool IncludeAlphaChannel() const { return includeAlpha_; }
    // cd8bit clears the alpha flag and turns true-colour types into the
    // matching colour-mapped ones; other depths turn colour-mapped and grey
    // types into true colour, and only cd32bit keeps the alpha flag.
    void SetColorDepth(TTargaColorDepthType depth);
    // A colour-mapped or grey type sets cd8bit.
    void SetTargaType(TTargaType type);
    // Switching the flag on sets cd32bit and a true-colour type.
    void SetIncludeAlphaChannel(bool value);

    TTargaViewType ViewType = TTargaViewType::tvBitmap;
    bool Stretch = false;
    bool AutoSize = false;

    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetBounds(int width, int height);

    // Draws the bitmap ViewType chooses onto the canvas: unscaled from the
    // top-left corner, or stretched to the holder's size.
    void Paint(TCanvas& canvas);

    TNotifyEvent OnChange;

private:
    void TargaChanged();
    void PushToTarga();

    TTarga targa_;
    TTargaType targaType_ = TTargaType::ttTrueColorImage;
    TTargaColorDepthType colorDepth_ = TTargaColorDepthType::cd24bit;
    bool includeAlpha_ = false;
    int width_ = 105;
    int height_ = 105;
};

}  // namespace vx
