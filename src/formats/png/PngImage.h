// The IHDR chunk and the image buffer it prepares: the image rows (a
// bottom-up bitmap whose colour table is the picture's palette), the alpha
// plane of colour types 4 and 6, the low bytes of 16-bit samples, and the
// transparency mask of a 16-bit picture with a colour key.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/png/PngChunk.h"
#include "platform/Bitmap.h"

namespace vx {

class TChunkIHDR : public TChunk {
    VX_PNG_CHUNK_CLASS(TChunkIHDR)
public:
    void Assign(const TChunk& source) override;
    // A header chunk after the first one: read and checked like the first,
    // its interlace method stored in the owner, but it gets no image buffer
    // (only the first chunk's buffer is decoded into and drawn).
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;

    // Takes the file's first chunk: its fields and raw data.
    void SetFromFile(const TPngHeaderChunk& chunk);

    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t CompressionMethod = 0;
    std::uint8_t FilterMethod = 0;
    std::uint8_t InterlaceMethod = 0;

    TPngHeader Fields() const;
    // The layout of the header fields (CheckPngHeader).
    TPngLayout Layout() const { return CheckPngHeader(Fields()); }

    // Allocates a new, zero-filled image buffer for the header fields
    // (checked first: the header's errors, EOutOfMemory beyond the picture
    // memory limit).
    void PrepareImageData();
    void PrepareImageData(const TPngLayout& layout);
    // Rebuilds the gray ramp of the gray layouts with 2^(bits per pixel)
    // entries through the owner's gamma table, and installs it.
    void RebuildGrayRamp();

    // The image rows: a bottom-up bitmap of the picture's size (1, 4, 8 or 24
    // bits per pixel) whose colour table is the picture's palette.
    TBitmap& ImageData() { return image_; }
    const TBitmap& ImageData() const { return image_; }
    bool HasImageData() const { return !image_.Empty(); }
    unsigned ImageBpp() const { return image_.Bpp(); }
    bool Paletted() const { return image_.Bpp() <= 8; }
    // Row y of the picture, counted from the top.
    std::uint8_t* ImageRow(std::uint32_t y) { return image_.ScanLine(int(y)); }
    const std::uint8_t* ImageRow(std::uint32_t y) const { return image_.ScanLine(int(y)); }
    // Alpha plane (colour types 4 and 6): Width bytes per row, top row first.
    std::uint8_t* AlphaRow(std::uint32_t y) { return alpha_.data() + std::size_t(y) * Width; }
    const std::uint8_t* AlphaRow(std::uint32_t y) const { return alpha_.data() + std::size_t(y) * Width; }
    bool HasAlpha() const { return !alpha_.empty(); }
    // Low bytes of 16-bit samples, laid out like the image rows.
    std::uint8_t* LowByteRow(std::uint32_t y);
    const std::uint8_t* LowByteRow(std::uint32_t y) const;
    bool HasLowBytes() const { return !lowBytes_.empty(); }

    // Transparency of a 16-bit gray or RGB picture with a tRNS key: one byte
    // per pixel, top row first, 1 where all 16 bits of every sample equal the
    // key. The image rows keep only the high bytes, so their colours cannot
    // tell (FFFF,0,0) from (FF00,0,0). Empty when the key was not known
    // before the image data.
    void PrepareKeyMask();
    std::uint8_t* KeyMaskRow(std::uint32_t y) { return keyMask_.data() + std::size_t(y) * Width; }
    const std::uint8_t* KeyMaskRow(std::uint32_t y) const { return keyMask_.data() + std::size_t(y) * Width; }
    bool HasKeyMask() const { return !keyMask_.empty(); }

    // PNG row geometry.
    std::size_t BytesPerScanLine(std::uint32_t pixels) const;
    unsigned BytesPerPixel() const;

private:
    void FreeImageData();

    TBitmap image_;
    std::vector<std::uint8_t> alpha_;
    std::vector<std::uint8_t> lowBytes_;
    std::vector<std::uint8_t> keyMask_;
};

}  // namespace vx
