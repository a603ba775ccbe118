// ZSoft PCX reader and writer for 1-, 8- and 24-bit pictures (TPCXImage) and
// the PCX file image it reads and writes (TPCXFile).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphics.h"
#include "platform/Rows.h"

namespace vx {

// The 128-byte ZSoft PCX header, little-endian on disk.
struct TPcxHeader {
    std::uint8_t Manufacturer = 0;  // 10 (205 for Word screen captures)
    std::uint8_t Version = 0;
    std::uint8_t Encoding = 0;      // 1: run-length
    std::uint8_t BitsPerPixel = 0;  // per plane
    std::uint16_t XMin = 0;
    std::uint16_t YMin = 0;
    std::uint16_t XMax = 0;
    std::uint16_t YMax = 0;
    std::uint16_t HorizontalResolution = 0;
    std::uint16_t VerticalResolution = 0;
    std::array<std::uint8_t, 48> Palette16{};  // 16 entries of red, green, blue
    std::uint8_t Reserved = 0;
    std::uint8_t Planes = 0;
    std::uint16_t BytesPerLine = 0;  // per plane
    std::uint16_t PaletteInfo = 0;   // 2: grayscale
    std::array<std::uint8_t, 58> Filler{};

    // The picture window's sides; negative when a maximum lies below its
    // minimum.
    int Width() const { return int(XMax) - int(XMin) + 1; }
    int Height() const { return int(YMax) - int(YMin) + 1; }

    static constexpr std::size_t kSize = 128;
};

// Reads the header at the stream's position, field by field; EReadError when
// the stream ends first.
TPcxHeader ReadPcxHeader(TStream& stream);
void WritePcxHeader(TStream& stream, const TPcxHeader& header);

// How TPCXImage decodes a file, judged from its header.
struct TPcxLayout {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint8_t Bits = 0;  // planes x bits per plane, computed in 8 bits
    std::uint32_t ColorCount = 0;
    TPixelFormat Format = TPixelFormat::pf24bit;  // 1, 8 or 24 bits per pixel
    int BitmapWidth = 0;                          // 1 bit: widened to whole bytes
    std::size_t PlaneRowBytes = 0;                // decoded bytes of one plane row
    int PlanesPerRow = 1;                         // 3 for 24 bits (red, green, blue)
    bool Trailer = false;                         // 1 and 8 bits end in the palette trailer
};
// Pure. Raises Exception with "Illegal identification byte in PCX file
// header", "Illegal width entry in PCX file header", "Illegal height entry in
// PCX file header", "Width of PCX image is too large to handle" or
// "Unsupported PCX format", in that order of the checks, and EOutOfMemory when
// the bitmap would pass the picture limit.
TPcxLayout CheckPcxHeader(const TPcxHeader& header);
// The same checks without the picture limit (for rows that are not held).
TPcxLayout CheckPcxLayout(const TPcxHeader& header);

// The rows of a 24-bit file as TPCXImage decodes them (the batch run's
// reader), read from the file as they are asked for; null for other
// layouts, an empty picture or a header it refuses (the whole-picture
// reader reports those).
std::unique_ptr<IRowSource> OpenPcxBatchRows(const std::string& path);

// The PCX file image: 128-byte header, run-length data, 769-byte trailer
// (marker 12 and 256 red, green, blue entries) for 1- and 8-bit pictures.
class TPCXFile {
public:
    static constexpr std::size_t kHeaderSize = TPcxHeader::kSize;
    static constexpr std::size_t kTrailerSize = 769;
    static constexpr int kMaxWidth = 4095;  // one plane row must fit a 4096-byte buffer

    std::int32_t Height = 0;
    std::int32_t Width = 0;
    TPcxHeader Header;
    TPixelBytes Data;
    std::array<std::uint8_t, kTrailerSize> Trailer{};
    std::uint32_t ColorCount = 0;
    std::uint8_t Bits = 0;
    std::uint32_t DataLength = 0;
    bool PalettePresent = false;

    // Reads the file image from the stream's position and checks the header
    // (CheckPcxHeader): EReadError for a stream shorter than the header. A 1-
    // or 8-bit stream with fewer than 769 bytes after the header has no
    // trailer (PalettePresent false).
    void LoadFromStream(TStream& stream);
    // Writes the header, DataLength bytes of data and, for 1 and 8 bits, the trailer.
    void SaveToStream(TStream& stream) const;
};

// Appends the PCX run-length encoding of one row (or plane row): runs of at
// most 63 equal bytes as 192 + length and the value, single bytes below 192
// as themselves, single bytes of 192 or more as 193 and the byte.
void EncodePcxRow(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);

class TPCXImage : public TGraphic {
    VX_GRAPHIC_CLASS(TPCXImage)
public:
    TPCXImage();
    TPCXImage(const TPCXImage&) = delete;
    TPCXImage& operator=(const TPCXImage&) = delete;

    // The clipboard format registered under the name "PCX Image".
    static std::uint16_t ClipboardFormat();
    // Puts a block on the system clipboard under a format; false when the
    // clipboard refuses it. The GUI layer installs it; without one, saving to
    // the clipboard offers the bitmap data only.
    static std::function<bool(std::uint16_t format, const TClipboardData& data)>& ClipboardWriter();

    // The dimensions of the last file read or written (0 before any).
    int Width() const override { return file_.Width; }
    int Height() const override { return file_.Height; }
    // Resize the bitmap; negative values are ignored.
    void SetWidth(int w) override;
    void SetHeight(int h) override;
    bool Empty() const override { return bitmap_->Empty(); }

    TPixelFormat PixelFormat() const;
    TPalette Palette() const override { return palette_; }

    const TBitmap& Bitmap() const { return *bitmap_; }
    TBitmap& Bitmap() { return *bitmap_; }
    const TPCXFile& File() const { return file_; }

    void Draw(TCanvas& canvas, const TRect& rect) override;

    // A failed read leaves the bitmap as it was.
    void LoadFromStream(TStream& stream) override;
    // The header's size (Width and Height as above) and bits.
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    void SaveToStream(TStream& stream) override;
    void SaveToFile(const std::string& fileName) override;

    void LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette) override;
    void SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) override;

    // A bitmap source is copied (with its palette); another TPCXImage is
    // copied whole; any other source is ignored.
    void Assign(const TGraphic* source) override;
    // The picture's graphic drawn at (0, 0) onto a bitmap of its size.
    void Assign(const TPicture& source);
    // A bitmap destination takes a copy of the bitmap (and of the palette when
    // one was read or written); any other raises "Can only AssignTo a TBitmap".
    bool AssignTo(TGraphic& dest) const override;
    // The picture's graphic takes a copy of the bitmap; an empty picture
    // receives a bitmap.
    void AssignTo(TPicture& dest) const;

private:
    void Encode(TPCXFile& file) const;

    std::unique_ptr<TBitmap> bitmap_;
    TPCXFile file_;
    TPalette palette_;
};

}  // namespace vx
