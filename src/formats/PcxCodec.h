// ZSoft PCX reader and writer for 1-, 8- and 24-bit pictures (TPCXImage) and
// the PCX file image it reads and writes (TPCXFile).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphics.h"

namespace vx {

// The PCX file image: 128-byte header, run-length data, 769-byte trailer
// (marker 12 and 256 red, green, blue entries) for 1- and 8-bit pictures.
class TPCXFile {
public:
    static constexpr std::size_t kHeaderSize = 128;
    static constexpr std::size_t kTrailerSize = 769;
    static constexpr int kMaxWidth = 4095;  // one plane row must fit a 4096-byte buffer

    std::int32_t Height = 0;
    std::int32_t Width = 0;
    std::array<std::uint8_t, kHeaderSize> Header{};
    std::vector<std::uint8_t> Data;
    std::array<std::uint8_t, kTrailerSize> Trailer{};
    std::uint32_t ColorCount = 0;
    std::uint8_t Bits = 0;
    std::uint32_t DataLength = 0;
    bool PalettePresent = false;

    std::uint8_t Manufacturer() const { return Header[0]; }
    std::uint8_t BitsPerPixel() const { return Header[3]; }
    std::uint8_t Planes() const { return Header[65]; }
    std::uint16_t BytesPerLine() const { return std::uint16_t(Header[66] | (Header[67] << 8)); }

    // Reads the file image from the stream's position and checks the header:
    // Exception with the PCX messages for a bad header, EReadError for a
    // stream shorter than the header. A 1- or 8-bit stream with fewer than
    // 769 bytes after the header has no trailer (PalettePresent false).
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
    void Decode(const TPCXFile& file);
    void Encode(TPCXFile& file) const;

    std::unique_ptr<TBitmap> bitmap_;
    TPCXFile file_;
    TPalette palette_;
};

}  // namespace vx
