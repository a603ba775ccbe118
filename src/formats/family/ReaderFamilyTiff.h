#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Rows.h"
#include "platform/Streams.h"

namespace vx {

// One entry of an image file directory; the value-or-offset field is kept as
// the file stores it, in the file's byte order.
struct TTiffEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::uint8_t Field[4] = {};
};

// What the reader takes from a TIFF file: the 8-byte header, the first image
// file directory (for version 42 only) and the value lists the layout
// depends on, read from the file where they do not fit in their entry.
struct TTiffHeader {
    bool BigEndian = false;        // "MM"
    std::uint16_t Version = 0;     // 42; 43 is BigTIFF
    std::uint32_t HeaderWord = 0;  // bytes 4-7: the directory offset (42) or offset size and 0 (43)
    std::uint64_t FileBytes = 0;   // bytes from the start of the TIFF data to the end of the stream
    std::vector<TTiffEntry> Entries;  // in file order; TIFF requires them sorted by tag

    std::vector<std::uint32_t> BitsPerSample;     // the first value only
    std::vector<std::uint32_t> SampleFormat;      // up to 64 values
    std::vector<std::uint32_t> ExtraSamples;      // up to 64 values
    std::vector<std::uint32_t> YCbCrSubSampling;  // up to 2 values
    std::vector<std::uint32_t> ColorMap;          // palette pictures: 3 x 2^bits values at most
    std::vector<std::uint32_t> StripOffsets, StripByteCounts, RowsPerStrip;
    // ICC profile (tag 34675) and XMP packet (tag 700); empty when absent,
    // out of the file or above kMaxMetadataBlockBytes.
    std::vector<std::uint8_t> Icc, Xmp;

    // The entry of a tag, found by bisection; null when absent.
    const TTiffEntry* Find(std::uint16_t tag) const;
    // The value of a single-valued entry (BYTE: low 8 bits, SHORT: 16, LONG:
    // 32, other types: def), the raw value-or-offset field when the count is
    // not 1, def when the tag is absent.
    std::uint32_t Value(std::uint16_t tag, std::uint32_t def) const;
    // The entry's value count, def when absent.
    std::uint32_t Count(std::uint16_t tag, std::uint32_t def) const;
    // The 32-bit value-or-offset field in the file's byte order.
    std::uint32_t FieldValue(const TTiffEntry& e) const;
};

// How a decoded row becomes a bitmap row.
enum class TTiffRows { Copy, Gray, GrayAlpha, Rgb, Cmyk, Lab, YCbCr };

enum class TTiffDecoder { None, Lzw, PackBits };

// One strip the picture's rows come from.
struct TTiffStrip {
    std::uint32_t Offset = 0;     // from the start of the TIFF data
    std::uint32_t ByteCount = 0;  // compressed strips: the bytes to decode
    std::uint32_t Rows = 0;       // picture rows it holds
};

// What the check makes of a header: the layout the reader's own decoder
// reads, or a file it hands to libtiff (Library, with the reason).
struct TTiffLayout {
    bool Library = false;
    std::string LibraryReason;  // what the reader's own layouts do not cover

    std::uint32_t Width = 0, Height = 0;
    TPixelFormat Format = TPixelFormat::pf24bit;
    TTiffRows Rows = TTiffRows::Copy;
    unsigned Bits = 1;       // bits per sample
    unsigned Samples = 1;    // samples per pixel
    TAlphaFormat Alpha = TAlphaFormat::afIgnored;
    TPalette Palette;        // paletted formats
    std::size_t RowBytes = 0;  // one decoded row of the file
    TTiffDecoder Decoder = TTiffDecoder::None;
    bool Predictor = false;  // horizontal differencing on whole 8- or 16-bit samples
    std::vector<TTiffStrip> Strips;  // in file order, as many as the rows need
};

// Reads the header and the first directory of the TIFF data at the stream's
// position. A directory or value list that lies beyond the stream raises
// EReadError.
TTiffHeader ReadTiffHeader(TStream& stream);

// Judges a header without the file. Raises Exception "Invalid TIFF file."
// (a version other than 42 and BigTIFF, no width or height, a palette picture
// without its colour map), EOutOfMemory for sizes above the picture limit and
// EReadError for strips that lie beyond the file, all before anything is
// allocated. Layouts outside the reader's own (other compressions, tiles,
// separate planes, other depths and sample formats, subsampled YCbCr,
// BigTIFF) come back as Library.
TTiffLayout CheckTiffHeader(const TTiffHeader& header);
// The same judgement without the limit on the whole picture (a strip the
// reader must hold is still bounded): for a reader that holds rows.
TTiffLayout CheckTiffLayout(const TTiffHeader& header);

class TDecoder;

// The rows of a TIFF file of the reader's own layouts, top to bottom, as
// TTIFFGraphic's 24-bit working picture has them, read strip by strip (an
// uncompressed strip row by row): for 24-bit layouts and 8-bit gray ones
// (Streamable()); the others, and the files libtiff reads, are read whole.
class TTiffRowReader : public IRowSource {
public:
    explicit TTiffRowReader(const std::string& path);
    ~TTiffRowReader() override;
    bool Streamable() const { return streamable_; }
    // A file the reader hands to libtiff (OpenTiffLibraryRows may stream it).
    bool Library() const { return layout_.Library; }
    int Width() const override { return int(layout_.Width); }
    int Height() const override { return int(layout_.Height); }
    const TPictureMetadata& Metadata() const { return metadata_; }
    void Read(std::uint8_t* const* rows, int count) override;

private:
    const std::uint8_t* NextFileRow();
    std::unique_ptr<TStream> file_;
    TTiffLayout layout_;
    TPictureMetadata metadata_;
    bool bigEndian_ = false, streamable_ = false, gray_ = false;
    std::unique_ptr<TDecoder> decoder_;
    std::vector<std::uint8_t> fileRow_, strip_bytes_, indices_;
    std::size_t held_ = 0;
    int strip_ = -1;
    std::uint32_t row_ = 0;
};

// Tagged Image File Format, first image only. The reader's own layouts:
// strips, uncompressed, LZW or PackBits, bilevel, gray (with alpha), palette,
// RGB(A), CMYK, CIE L*a*b* and unsubsampled YCbCr, rows as stored (the
// orientation tag is not consulted). Every other TIFF is read through libtiff
// (formats/TiffLibrary.h), turned upright by its orientation tag unless
// AutoOrient() is off. Fills Metadata.Icc and Metadata.Xmp.
class TTIFFGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TTIFFGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
};

}  // namespace vx
