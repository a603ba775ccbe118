// TPNGObject: the graphic class that reads (and writes) PNG files, with the
// list of chunks it keeps in file order. The chunk objects parse their own
// data; the IHDR chunk holds the image buffer the IDAT data is decoded into.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/PngMessages.h"
#include "platform/Bitmap.h"
#include "platform/Graphics.h"

namespace vx {

class TPNGObject;

// PNG colour types.
constexpr std::uint8_t COLOR_GRAYSCALE = 0;
constexpr std::uint8_t COLOR_RGB = 2;
constexpr std::uint8_t COLOR_PALETTE = 3;
constexpr std::uint8_t COLOR_GRAYSCALEALPHA = 4;
constexpr std::uint8_t COLOR_RGBALPHA = 6;

// The five PNG filter types; TFilters is a set of them (bit n = filter n).
enum TFilter : std::uint8_t { pfNone = 0, pfSub = 1, pfUp = 2, pfAverage = 3, pfPaeth = 4 };
using TFilters = std::uint8_t;
constexpr TFilters FilterBit(TFilter f) { return TFilters(1u << f); }
constexpr TFilters AllFilters = 0x1F;

enum class TPNGTransparencyMode { ptmNone, ptmBit, ptmPartial };

// CRC-32 as the PNG standard defines it: update crc (pass ~0 to start, and
// complement the result at the end) with the bytes.
std::uint32_t UpdatePngCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
// The complete CRC of the bytes (initial all ones, final complement).
std::uint32_t PngCrc(const std::uint8_t* data, std::size_t size);

// ---------------------------------------------------------------------------
// Chunks

class TChunk {
public:
    explicit TChunk(TPNGObject* owner);
    virtual ~TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    // The class name; the chunk type is this name without its "TChunk" prefix.
    virtual const char* ClassName() const { return "TChunk"; }
    std::string ChunkType() const;
    // A new, empty chunk of the same class.
    virtual std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const;

    virtual void Assign(const TChunk& source);
    // Reads size data bytes and the CRC; false stops the chunk loop.
    virtual bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size);
    // Writes length, name, data and CRC.
    virtual bool SaveToStream(TStream& stream);

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    std::uint32_t DataSize() const { return dataSize_; }
    const std::uint8_t* Data() const { return data_.data(); }
    std::uint8_t* Data() { return data_.data(); }
    // Resizes the data (the buffer keeps one zero byte beyond the data).
    void ResizeData(std::uint32_t size);
    TPNGObject* Owner() const { return owner_; }

protected:
    // Reads the data and checks the CRC over name and data.
    void ReadData(TStream& stream, std::uint32_t size);

    std::vector<std::uint8_t> data_;
    std::uint32_t dataSize_ = 0;
    TPNGObject* owner_;
    std::string name_;
};

#define VX_PNG_CHUNK(Cls)                                                          \
public:                                                                            \
    explicit Cls(TPNGObject* owner) : TChunk(owner) { name_ = ChunkType(); }       \
    const char* ClassName() const override { return #Cls; }                        \
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override {        \
        return std::make_unique<Cls>(owner);                                       \
    }

class TChunkIEND : public TChunk {
    VX_PNG_CHUNK(TChunkIEND)
};

class TChunkIHDR : public TChunk {
    VX_PNG_CHUNK(TChunkIHDR)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;

    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t CompressionMethod = 0;
    std::uint8_t FilterMethod = 0;
    std::uint8_t InterlaceMethod = 0;

    // Allocates a new, zero-filled image buffer for the header fields.
    // Raises EOutOfMemory when it would exceed the picture memory limit.
    void PrepareImageData();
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
    bool HasLowBytes() const { return !lowBytes_.empty(); }

    // PNG row geometry.
    std::size_t BytesPerScanLine(std::uint32_t pixels) const;
    unsigned BytesPerPixel() const;

private:
    TBitmap image_;
    std::vector<std::uint8_t> alpha_;
    std::vector<std::uint8_t> lowBytes_;
};

class TChunkIDAT : public TChunk {
    VX_PNG_CHUNK(TChunkIDAT)
public:
    // Decodes the image data of this and every following IDAT chunk.
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    // Filters and compresses the image buffer into one or more IDAT chunks.
    bool SaveToStream(TStream& stream) override;
};

class TChunkPLTE : public TChunk {
    VX_PNG_CHUNK(TChunkPLTE)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    int Count = 0;
};

class TChunkgAMA : public TChunk {
    VX_PNG_CHUNK(TChunkgAMA)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::uint32_t Gamma = 0;  // gamma x 100000
};

class TChunktRNS : public TChunk {
    VX_PNG_CHUNK(TChunktRNS)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::array<std::uint8_t, 256> PaletteValues{};
    bool BitTransparency = false;
    // The transparent colour of the single-colour mode.
    TColor TransparentColor() const;
};

class TChunkpHYs : public TChunk {
    VX_PNG_CHUNK(TChunkpHYs)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::uint32_t PPUnitX = 0;
    std::uint32_t PPUnitY = 0;
    std::uint8_t UnitType = 0;
};

class TChunktIME : public TChunk {
    VX_PNG_CHUNK(TChunktIME)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::uint16_t Year = 0;
    std::uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
    VX_PNG_CHUNK(TChunktEXt)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::string Keyword;
    std::string Text;
};

class TChunkzTXt : public TChunk {
    VX_PNG_CHUNK(TChunkzTXt)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::string Keyword;
    std::string Text;
};

#undef VX_PNG_CHUNK

// The chunk classes known to the reader, in registration order.
struct TChunkClass {
    std::string Type;  // 4 characters
    std::unique_ptr<TChunk> (*Create)(TPNGObject* owner);
};
const std::vector<TChunkClass>& ChunkClasses();
// A chunk of the first registered class for the 4-character name, or a
// generic TChunk keeping the name.
std::unique_ptr<TChunk> CreateChunk(TPNGObject* owner, const std::string& name);

// ---------------------------------------------------------------------------

class TPNGObject : public TGraphic {
    VX_GRAPHIC_CLASS(TPNGObject)
public:
    TPNGObject();
    ~TPNGObject() override;

    bool AssignTo(TGraphic& dest) const override;
    void Assign(const TGraphic* source) override;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool Empty() const override { return chunks_.empty(); }
    int Height() const override;
    int Width() const override;
    // The image buffer's colour table; EPNGHeaderNotPresent without a header.
    TPalette Palette() const override;
    bool Transparent() const override { return TransparencyMode() != TPNGTransparencyMode::ptmNone; }
    void SetHeight(int h) override;
    void SetPalette(const TPalette& palette) override;
    void SetWidth(int w) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette) override;
    void SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) override;

    // The colour of pixel (x, y); black outside the picture.
    virtual TColor Pixel(int x, int y) const;
    virtual void SetPixel(int x, int y, TColor color);

    // Draws into the image rows; EPNGHeaderNotPresent without a header.
    TCanvas& Canvas();

    // Writer settings.
    TFilters Filters = FilterBit(pfSub);
    std::uint8_t CompressionLevel = 7;
    std::uint32_t MaxIdatSize() const { return maxIdatSize_; }
    void SetMaxIdatSize(std::uint32_t size) { maxIdatSize_ = size < 65535 ? 65535 : size; }
    std::uint8_t InterlaceMethod = 0;

    const std::vector<std::unique_ptr<TChunk>>& Chunks() const { return chunks_; }
    // Appends a chunk created by name (see CreateChunk).
    TChunk& AddChunk(const std::string& name);
    // The first chunk of the given type, or null.
    TChunk* FindChunk(const std::string& type) const;
    // The IHDR chunk (element 0), or null.
    TChunkIHDR* Header() const;

    TPNGTransparencyMode TransparencyMode() const;
    // The transparent colour of the single-colour mode (black otherwise).
    TColor TransparentColor() const;

    const std::array<std::uint8_t, 256>& GammaTable() const { return gamma_; }
    const std::array<std::uint8_t, 256>& InverseGammaTable() const { return inverseGamma_; }
    // Rebuilds both tables for a file gamma of value / 100000.
    void BuildGammaTables(std::uint32_t value);
    // Frees every chunk and resets the gamma tables to identity.
    void ClearChunks();

private:
    void AssignFromBitmap(const TBitmap& bitmap, bool keepTransparency);
    void DrawAlpha(TCanvas& canvas, const TRect& rect);
    void Resize(std::uint32_t width, std::uint32_t height);

    std::uint32_t maxIdatSize_ = 65535;
    std::vector<std::unique_ptr<TChunk>> chunks_;
    std::array<std::uint8_t, 256> gamma_{};
    std::array<std::uint8_t, 256> inverseGamma_{};
};

}  // namespace vx
