// Truevision TGA reader and writer decoding into 32-bit bitmaps (TTarga), and
// TTargaImage, a holder that owns one TTarga the way a display control does.
// TTarga registers no file extension: the batch run creates it by name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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
    static TTargaHeader Parse(const std::uint8_t (&bytes)[kSize]);
    void Serialize(std::uint8_t (&bytes)[kSize]) const;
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
    const std::array<TTargaPaletteEntry, kPaletteSize>& TargaPalette() const { return palette_; }

    // The decoded picture (blue, green, red in the first three bytes of each
    // pixel) and, for 32-bit images, the alpha value of each pixel repeated in
    // its blue, green and red bytes. Both stay 32 bits per pixel.
    const TBitmap& ImageBitmap() const { return image_; }
    TBitmap& ImageBitmap() { return image_; }
    const TBitmap& AlphaBitmap() const { return alpha_; }
    TBitmap& AlphaBitmap() { return alpha_; }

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
    void DecodeRow(const std::uint8_t* src, std::size_t count, int row, int kind);
    void ForceFormats();

    TTargaHeader header_;
    std::string imageID_;
    std::array<TTargaPaletteEntry, kPaletteSize> palette_{};
    TBitmap image_;
    TBitmap alpha_;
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
