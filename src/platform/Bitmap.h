// TBitmap: a raster graphic with a pixel format, an optional colour table and
// row access. Rows are stored bottom-up, each padded to a multiple of 4 bytes,
// as device-independent bitmaps are; ScanLine(0) is the top row.
//
// Pixel layouts: 1, 4 and 8 bits are palette indices (leftmost pixel in the
// most significant bits); 15 bits is x1r5g5b5 and 16 bits r5g6b5, both little
// endian words; 24 bits is blue, green, red; 32 bits blue, green, red, and a
// fourth byte kept as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Canvas.h"
#include "platform/PixelStorage.h"
#include "platform/Graphics.h"

namespace vx {

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

enum class TTransparentMode { tmAuto, tmFixed };

// What the fourth byte of a 32-bit bitmap means. A reader sets afDefined or
// afPremultiplied when its file declares an alpha channel; the default is a
// byte kept as it is and never looked at.
enum class TAlphaFormat { afIgnored, afDefined, afPremultiplied };

unsigned BitsPerPixel(TPixelFormat pf);

struct TDibHeader;
struct TDibLayout;

// Default colour tables the platform gives a new paletted bitmap.
TPalette DefaultPalette(TPixelFormat pf);  // black/white, the 16 VGA colours, or the 256-colour system palette
TPalette SystemPalette16();
TPalette HalftonePalette();

class TBitmap : public TGraphic {
    VX_GRAPHIC_CLASS(TBitmap)
public:
    TBitmap();
    TBitmap(int width, int height, TPixelFormat pf = TPixelFormat::pf24bit);
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    // Moves take the pixels without copying them; the source is left empty
    // (0 x 0, same pixel format). The file's metadata travels with the
    // pixels; notifications and the canvas stay with
    // their own objects, as with a copy.
    TBitmap(TBitmap&& other);
    TBitmap& operator=(TBitmap&& other);
    ~TBitmap() override;

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void SetWidth(int w) override { SetSize(w, height_); }
    void SetHeight(int h) override { SetSize(width_, h); }
    // Resizes; the new bitmap is filled white. Raises EOutOfMemory (and leaves
    // the bitmap unchanged) when the pixels would exceed the picture limit.
    void SetSize(int width, int height);
    // Resizes like SetSize, but every byte of the new pixels is 0 instead of
    // white: black in the true-colour formats, index 0 in the paletted ones.
    // For readers that write every pixel or leave black what their data does
    // not reach, so that the pixels are not written twice.
    void SetSizeZeroed(int width, int height);
    // Resizes without filling: the pixels hold whatever the heap gave until
    // the caller writes them, and it must write every pixel of every row
    // (the padding at the end of each row is zeroed here). For producers
    // that overwrite the whole picture (a resampler, a decoder).
    void SetSizeForOverwrite(int width, int height);
    bool Empty() const override { return width_ == 0 || height_ == 0; }

    TPixelFormat PixelFormat() const { return pf_; }
    // Converts the pixels in place to the new format (nearest colours of the
    // colour table when going to a paletted format).
    void SetPixelFormat(TPixelFormat pf);
    unsigned Bpp() const { return BitsPerPixel(pf_); }

    TPalette Palette() const override { return palette_; }
    // Replaces the colour table (at most 256 entries); pixels keep their indices.
    void SetPalette(const TPalette& palette) override;

    std::size_t RowBytes() const { return stride_; }
    // Row y counted from the top; raises EInvalidGraphicOperation outside 0..Height-1.
    std::uint8_t* ScanLine(int y);
    const std::uint8_t* ScanLine(int y) const;
    // All rows, bottom row first.
    std::uint8_t* Bits() { return bits_.data(); }
    const std::uint8_t* Bits() const { return bits_.data(); }
    std::size_t BitsSize() const { return bits_.size(); }

    TColor GetPixelColor(int x, int y) const;
    void SetPixelColor(int x, int y, TColor c);

    TCanvas& Canvas();

    // Alpha of a 32-bit bitmap. A picture with declared alpha is composited
    // over white when it leaves 32 bits (SetPixelFormat, To24Bit), since a
    // JPEG has no transparency: straight alpha as c * a + 255 * (255 - a),
    // premultiplied as c + 255 - a. A fourth byte that is 0 everywhere means
    // an opaque picture (many writers leave it so), and is not composited.
    TAlphaFormat AlphaFormat() const { return alphaFormat_; }
    void SetAlphaFormat(TAlphaFormat f) { alphaFormat_ = f; }

    TColor TransparentColor() const;
    void SetTransparentColor(TColor c);
    TTransparentMode TransparentMode() const { return transparentMode_; }
    void SetTransparentMode(TTransparentMode m) { transparentMode_ = m; }

    void Draw(TCanvas& canvas, const TRect& rect) override;

    // Windows bitmap files (.bmp, .dib, .rle): the headers, then the rows
    // read straight from the stream into the bitmap.
    void LoadFromStream(TStream& stream) override;
    // Size, depth and declared alpha from the headers (a TBitmap only: the
    // classes derived from it read other formats).
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    void SaveToStream(TStream& stream) override;
    // Reads a device-independent bitmap (header, colour table, bits) without
    // the file header. With hasOffset the pixels start at bitsOffset of the
    // reader's data, else right after the colour table.
    void LoadDIB(ByteReader& reader, std::size_t bitsOffset = 0, bool hasOffset = false);
    // The same for a header already read (and adjusted by the caller: an
    // icon's image is half the height its header gives); the reader stands
    // at the colour table.
    void LoadDIB(ByteReader& reader, const TDibHeader& header, std::size_t bitsOffset = 0, bool hasOffset = false);
    // Writes the device-independent bitmap (header, colour table, bits).
    std::vector<std::uint8_t> SaveDIB() const;

    void LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette) override;
    void SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) override;

    void Assign(const TGraphic* source) override;
    bool AssignTo(TGraphic& dest) const override;

    // Empties the bitmap (0 x 0), keeping its pixel format.
    void Clear();

private:
    // Sizes the pixels; white unless the caller writes every byte (fill false).
    void Allocate(int width, int height, TPixelFormat pf, bool fill = true);
    void FillWhite();
    void CompositeAlphaOverWhite();
    void ExpandIndicesTo24Bit();
    // Colour table and pixels of a DIB whose header was judged (BmpCodec.cpp).
    // Reader is TStream or ByteReader; the pixels start at base + bitsOffset
    // when an offset is given.
    template <class Reader>
    void DecodeDib(Reader& r, const TDibLayout& layout, std::uint64_t base, std::optional<std::uint64_t> bitsOffset);

    int width_ = 0;
    int height_ = 0;
    TPixelFormat pf_ = TPixelFormat::pf24bit;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t, TDefaultInitAllocator<std::uint8_t>> bits_;
    TPalette palette_;
    TColor transparentColor_ = clWhite;
    TTransparentMode transparentMode_ = TTransparentMode::tmAuto;
    TAlphaFormat alphaFormat_ = TAlphaFormat::afIgnored;
    std::unique_ptr<TCanvas> canvas_;
};

// Converts any bitmap to a new 24-bit copy.
TBitmap To24Bit(const TBitmap& source);

}  // namespace vx
