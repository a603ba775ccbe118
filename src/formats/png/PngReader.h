// TPNGObject: the graphic class that reads (and writes) PNG files, with the
// list of chunks it keeps in file order. The chunk objects parse their own
// data (PngChunk.h); the IHDR chunk holds the image buffer the IDAT data is
// decoded into (PngImage.h, PngIdat.h).
#pragma once

#include "platform/Rows.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/png/PngChunk.h"
#include "formats/png/PngFilter.h"
#include "formats/png/PngHeader.h"
#include "formats/png/PngIdat.h"
#include "formats/png/PngImage.h"
#include "formats/png/PngMessages.h"
#include "platform/Bitmap.h"
#include "platform/Graphics.h"

namespace vx {

enum class TPNGTransparencyMode { ptmNone, ptmBit, ptmPartial };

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
    // The header and the chunks before the image data: size, the bits of
    // the bitmap the picture is received as, declared transparency, and the
    // metadata blocks met on the way. Leaves this object as it was.
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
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
    // Frees every chunk, resets the gamma tables to identity, the metadata
    // and the text budget.
    void ClearChunks();

    // Text the picture may still take (PngTextLimit() in all). A text chunk
    // takes its share with TakeText, or gets none; what a chunk inflates is
    // spent whether it is kept or not (SpendText, up to the room left).
    std::size_t TextRoom() const;
    bool TakeText(std::size_t bytes);
    void SpendText(std::size_t bytes);

    // The pixel format of the bitmap the picture is received as (AssignTo).
    TPixelFormat BitmapFormat() const;

private:
    friend class TPngRowReader;
    // The chunks after the header, up to IEND (or, with headerOnly, up to the
    // first IDAT chunk, which is left unread); raises the load's errors.
    void ReadChunks(TStream& stream, bool headerOnly);
    // Takes the ICC profile, EXIF block or XMP packet a chunk carries into Metadata.
    void NoteMetadata(const TChunk& chunk);
    void DrawKeyed(TCanvas& canvas, const TRect& rect);
    void AssignFromBitmap(const TBitmap& bitmap, bool keepTransparency);
    void DrawAlpha(TCanvas& canvas, const TRect& rect);
    void Resize(std::uint32_t width, std::uint32_t height);

    std::uint32_t maxIdatSize_ = 65535;
    std::vector<std::unique_ptr<TChunk>> chunks_;
    std::array<std::uint8_t, 256> gamma_{};
    std::array<std::uint8_t, 256> inverseGamma_{};
    std::size_t textBytes_ = 0;
    struct {
        bool Icc = false, Exif = false, Xmp = false;
    } metadataSeen_;
};

class TPngIdatRows;

// The rows of a PNG file, top to bottom, as TPNGObject's 24-bit picture
// has them, read from the file as they are asked for: for a non-interlaced
// picture without transparency of RGB samples (8 or 16 bits), gray samples
// (any depth) or palette indices (a palette before the image data)
// (Streamable(); every other file is read whole). The chunks before the
// image data are read on construction, those after it with the last row,
// with the object's own checks and messages. A file whose chunks after the
// image data would change the picture's transparency, metadata, gray levels
// or palette raises ERowsNotStreamable there, and so does a palette index
// the palette has no entry for (the readers' hosts show those differently):
// it must be read whole.
class TPngRowReader : public IRowSource {
public:
    explicit TPngRowReader(const std::string& path);
    ~TPngRowReader() override;
    bool Streamable() const { return idat_ != nullptr; }
    int Width() const override;
    int Height() const override;
    const TPictureMetadata& Metadata() const;
    void Read(std::uint8_t* const* rows, int count) override;

private:
    std::unique_ptr<TStream> file_;
    std::unique_ptr<TPNGObject> png_;
    std::unique_ptr<TPngIdatRows> idat_;
    TPictureMetadata before_;
    // How a row comes: blue, green, red straight from the image data's
    // converter, 16-bit RGB high bytes through the gamma table, or samples
    // (gray levels, palette indices) through colours_.
    enum class TKind { Rgb8, Rgb16, Table } kind_ = TKind::Rgb8;
    std::array<std::uint8_t, 256> gamma_{};  // the gamma table as it stands at the image data
    std::array<std::uint8_t, 3 * 256> colours_{};  // blue, green, red of each sample value
    unsigned entries_ = 0;  // the sample values colours_ holds
    int y_ = 0;
};

}  // namespace vx
