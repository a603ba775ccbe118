// GIF pictures (87a and 89a): TGIFImage reads a GIF file into an in-memory
// model (header with the logical screen and the global colour table, then the
// frames with their extensions, local colour tables and colour indices) and
// renders its first frame into bitmaps.
//
// The reader is tolerant: damage it can live with is reported as a warning to
// an optional handler and the data read so far is kept; damage to fixed-size
// records raises GIFException.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphics.h"

namespace vx {

// The reader's error class: unreadable GIF data.
class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// Error and warning texts of the reader.
namespace gifmsg {
extern const char* const PrematureEnd;           // "Premature end of data"
extern const char* const BadSignature;           // "Invalid GIF signature"
extern const char* const UnknownExtension;       // "Unknown extension type"
extern const char* const AppExtBlockSize;        // "Unsupported Application Extension block size"
extern const char* const InvalidData;            // "Invalid GIF data"
extern const char* const CircularTable;          // "Circular decoder table entry"
extern const char* const BadExtensionIntroducer; // "Invalid extension introducer"
extern const char* const ExtensionMismatch;      // "Internal error: Extension Instance does not match Extension Label"
extern const char* const BadCodeSize;            // "Invalid LZW code size"
extern const char* const UnknownBlock;           // "Unknown GIF block type"
extern const char* const BadTrailer;             // "Invalid Image trailer"
extern const char* const ImageTooLarge;          // "Image exceeds Logical Screen size"
extern const char* const BitBufferUnderrun;      // "Decoder bit buffer under-run"
extern const char* const NoColorTable;           // "No global or local color table defined"
extern const char* const DIBOutOfMemory;         // "Failed to allocate memory for GIF DIB"
extern const char* const UnsupportedPixelFormat; // "Unsupported PixelFormat"
extern const char* const InvalidDimensions;      // "Invalid image dimensions"
extern const char* const NoDIB;                  // "Image has no DIB"
extern const char* const Loading;                // "Loading..."
extern const char* const Rendering;              // "Rendering..."
}  // namespace gifmsg

// Severity of every warning the reader reports.
constexpr int GIFWarningSeverity = 1;

class TGIFImage;
class TGIFHeader;
class TGIFSubImage;
class TGIFExtension;

// Common base of the parts of the model (items, lists, colour tables).
class TGIFPersistent {
public:
    virtual ~TGIFPersistent() = default;
};

// ---------------------------------------------------------------------------
// Colour tables

struct TGIFColor {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
    constexpr bool operator==(const TGIFColor&) const = default;
};

class TGIFColorMap : public TGIFPersistent {
public:
    static constexpr int MaxColors = 256;

    int Count() const { return count_; }
    // Storage reserved for entries: 16 when 16 or fewer are needed, otherwise
    // the need rounded up to a multiple of 32, never above 256. Only grows.
    int Capacity() const { return int(entries_.size()); }
    bool Empty() const { return count_ == 0; }
    bool Sorted = false;

    // Entry i, 0 <= i < Count().
    const TGIFColor& operator[](int i) const { return entries_.at(std::size_t(i)); }
    void Clear() { count_ = 0; }
    // Appends one entry; ignored when the table already holds 256.
    void Add(const TGIFColor& color);
    // Replaces the entries by count colours (red, green, blue bytes) read from
    // the stream; raises GIFException "Premature end of data" when cut short.
    void LoadFromStream(TStream& stream, int count);
    // The entries as a palette, in order.
    TPalette ToPalette() const;

private:
    void Reserve(int need);
    std::vector<TGIFColor> entries_;
    int count_ = 0;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* header) : header_(header) {}
    TGIFHeader* Header() const { return header_; }

private:
    TGIFHeader* header_;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* frame) : frame_(frame) {}
    TGIFSubImage* SubImage() const { return frame_; }

private:
    TGIFSubImage* frame_;
};

// ---------------------------------------------------------------------------
// Items

class TGIFItem : public TGIFPersistent {
public:
    explicit TGIFItem(TGIFImage* image) : image_(image) {}

    // The GIF version the item needs: 1 for 87a, 2 for 89a.
    virtual int RequiredVersion() const { return 1; }
    // Passes a warning to the owning image.
    virtual void ReportWarning(int severity, const std::string& message);
    virtual void LoadFromStream(TStream& stream) = 0;

    TGIFImage* Image() const { return image_; }

protected:
    TGIFImage* image_;
};

// The logical screen descriptor as stored in the file.
struct TGIFScreenDescriptor {
    std::uint16_t ScreenWidth = 0;
    std::uint16_t ScreenHeight = 0;
    std::uint8_t PackedFields = 0;  // bit 7 global table, 4-6 colour resolution - 1, 3 sorted, 0-2 size
    std::uint8_t BackgroundColorIndex = 0;
    std::uint8_t AspectRatio = 0;
};

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* image) : TGIFItem(image), colorMap_(this) {}
    TGIFHeader(const TGIFHeader&) = delete;
    TGIFHeader& operator=(const TGIFHeader&) = delete;

    void LoadFromStream(TStream& stream) override;
    void Clear();
    void CopyFrom(const TGIFHeader& other);

    // "GIF" and the version characters as read.
    const std::array<char, 6>& Signature() const { return signature_; }
    const TGIFScreenDescriptor& Descriptor() const { return descriptor_; }
    int Width() const { return descriptor_.ScreenWidth; }
    int Height() const { return descriptor_.ScreenHeight; }
    int BackgroundColorIndex() const { return descriptor_.BackgroundColorIndex; }
    TGIFGlobalColorMap& ColorMap() { return colorMap_; }
    const TGIFGlobalColorMap& ColorMap() const { return colorMap_; }

private:
    std::array<char, 6> signature_{};
    TGIFScreenDescriptor descriptor_;
    TGIFGlobalColorMap colorMap_;
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    // Reads the trailer byte; anything but 0x3B is reported as a warning.
    void LoadFromStream(TStream& stream) override;
};

// ---------------------------------------------------------------------------
// Extensions

class TGIFExtension;

// A class reference for extensions: the label it is found under, its
// refinement from the bytes that follow the label, and a factory.
struct TGIFExtensionClass {
    const char* Name;
    std::uint8_t Label;
    // Reads from the stream after the label and answers the class that should
    // read the extension: this class itself, a more specific one, or null.
    const TGIFExtensionClass* (*RefineExtensionClass)(TStream& stream);
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* frame);
};

// The class that reads an extension whose introducer the stream has just
// passed; the stream is left where it was. Null when none does.
const TGIFExtensionClass* ResolveExtensionClass(TStream& stream);

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* frame);

    virtual const TGIFExtensionClass& ClassType() const = 0;
    std::uint8_t ExtensionLabel() const { return ClassType().Label; }
    int RequiredVersion() const override { return 2; }
    // Reads the introducer and label, then the extension's own fields.
    void LoadFromStream(TStream& stream) final;
    // A copy owned by frame.
    virtual std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const = 0;

    TGIFSubImage* SubImage() const { return frame_; }

protected:
    virtual void LoadFields(TStream& stream) = 0;
    TGIFSubImage* frame_;
};

// The graphic control fields as stored in the file.
struct TGIFGCERec {
    std::uint8_t BlockSize = 4;
    std::uint8_t PackedFields = 0;  // bits 2-4 disposal, bit 1 user input, bit 0 transparent
    std::uint16_t Delay = 0;        // hundredths of a second
    std::uint8_t TransparentColorIndex = 0;
    std::uint8_t Terminator = 0;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    const TGIFGCERec& Record() const { return rec_; }
    int Disposal() const { return (rec_.PackedFields >> 2) & 7; }
    bool UserInput() const { return (rec_.PackedFields & 2) != 0; }
    bool Transparent() const { return (rec_.PackedFields & 1) != 0; }
    int Delay() const { return rec_.Delay; }
    int TransparentColorIndex() const { return rec_.TransparentColorIndex; }

protected:
    void LoadFields(TStream& stream) override;

private:
    TGIFGCERec rec_;
};

// The plain text fields as stored in the file.
struct TGIFPlainTextRec {
    std::uint8_t BlockSize = 12;
    std::uint16_t Left = 0;
    std::uint16_t Top = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t CellWidth = 0;
    std::uint8_t CellHeight = 0;
    std::uint8_t ForegroundColorIndex = 0;
    std::uint8_t BackgroundColorIndex = 0;
};

class TGIFTextExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    const TGIFPlainTextRec& Record() const { return rec_; }
    // One line per text sub-block, up to its first zero byte.
    std::vector<std::string> Text;

protected:
    void LoadFields(TStream& stream) override;

private:
    TGIFPlainTextRec rec_;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    std::vector<std::string> Text;

protected:
    void LoadFields(TStream& stream) override;
};

// One raw data sub-block.
struct TGIFBlock {
    std::vector<std::uint8_t> Data;  // 1 to 255 bytes
    int Size() const { return int(Data.size()); }
};

// An application extension: an 8-character identifier and a 3-byte
// authentication code, then data sub-blocks (the payload). The generic class
// reads the payload's sub-blocks and drops them.
class TGIFApplicationExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    // Identifier and authentication code, byte for byte.
    std::array<std::uint8_t, 11> Identifier{};
    std::string IdentifierText() const { return std::string(Identifier.begin(), Identifier.end()); }

protected:
    void LoadFields(TStream& stream) override;
    virtual void LoadPayload(TStream& stream);
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    std::vector<TGIFBlock> Blocks;

protected:
    void LoadPayload(TStream& stream) override;
};

// The looping application extension ("NETSCAPE2.0", "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage* frame);
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    std::uint16_t Loops = 0;
    std::uint32_t BufferSize = 0;

protected:
    void LoadPayload(TStream& stream) override;
};

// ---------------------------------------------------------------------------
// Lists

class TGIFList : public TGIFPersistent {
public:
    explicit TGIFList(TGIFImage* image) : image_(image) {}
    TGIFImage* Image() const { return image_; }
    virtual void ReportWarning(int severity, const std::string& message);

protected:
    TGIFImage* image_;
};

class TGIFExtensionList : public TGIFList {
public:
    explicit TGIFExtensionList(TGIFSubImage* frame);

    int Count() const { return int(items_.size()); }
    TGIFExtension& operator[](int i) const { return *items_.at(std::size_t(i)); }
    void Add(std::unique_ptr<TGIFExtension> ext);
    void Clear() { items_.clear(); }
    // Reads extensions up to the byte that ends the list (left unread).
    void LoadFromStream(TStream& stream);

private:
    TGIFSubImage* frame_;
    std::vector<std::unique_ptr<TGIFExtension>> items_;
};

class TGIFImageList : public TGIFList {
public:
    using TGIFList::TGIFList;

    int Count() const { return int(items_.size()); }
    TGIFSubImage& operator[](int i) const { return *items_.at(std::size_t(i)); }
    void Add(std::unique_ptr<TGIFSubImage> frame);
    void Clear();
    // Reads frames up to the trailer, the end of the data or an unknown block.
    void LoadFromStream(TStream& stream);

private:
    std::vector<std::unique_ptr<TGIFSubImage>> items_;
};

// ---------------------------------------------------------------------------
// Frames

// The image descriptor as stored in the file.
struct TGIFImageDescriptor {
    std::uint8_t Separator = 0x2C;
    std::uint16_t Left = 0;
    std::uint16_t Top = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t PackedFields = 0;  // bit 7 local table, bit 6 interlaced, bit 5 sorted, 0-2 size
};

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* image);
    ~TGIFSubImage() override;
    TGIFSubImage(const TGIFSubImage&) = delete;
    TGIFSubImage& operator=(const TGIFSubImage&) = delete;

    int RequiredVersion() const override;
    void LoadFromStream(TStream& stream) override;
    void Clear();
    void CopyFrom(const TGIFSubImage& other);

    const TGIFImageDescriptor& Descriptor() const { return descriptor_; }
    int Left() const { return descriptor_.Left; }
    int Top() const { return descriptor_.Top; }
    int Width() const { return descriptor_.Width; }
    int Height() const { return descriptor_.Height; }
    bool Interlaced() const { return (descriptor_.PackedFields & 0x40) != 0; }
    TRect BoundsRect() const { return Bounds(Left(), Top(), Width(), Height()); }

    TGIFLocalColorMap& ColorMap() { return colorMap_; }
    const TGIFLocalColorMap& ColorMap() const { return colorMap_; }
    TGIFExtensionList& Extensions() { return extensions_; }
    const TGIFExtensionList& Extensions() const { return extensions_; }

    // Colour indices, Width() x Height(), rows top to bottom; empty when the
    // frame has no image.
    const std::vector<std::uint8_t>& Data() const { return data_; }
    bool Empty() const { return data_.empty(); }
    std::uint8_t Pixel(int x, int y) const { return data_.at(std::size_t(y) * std::size_t(Width()) + std::size_t(x)); }

    // Set when any of the frame's graphic control extensions has the transparent bit.
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value) { transparent_ = value; }
    // The first graphic control extension read for the frame, or null.
    TGIFGraphicControlExtension* GraphicControlExtension() const { return gce_; }
    void SetGraphicControlExtension(TGIFGraphicControlExtension* gce) { gce_ = gce; }

    // Rendering.
    // The 8-bit bitmap of the frame (built on first request), or null for a
    // frame without pixels or when the build was aborted.
    TBitmap* FrameBitmap();
    TPalette FramePalette();
    // The table that gives the frame's colours: local, else global, else the
    // (empty) local one.
    const TGIFColorMap& ActiveColorTable() const;
    // 1 bit per pixel, bit 1 for a transparent pixel; null when the frame has
    // no transparent pixel (or no bitmap was built yet).
    const TBitmap* Mask() const { return mask_.get(); }
    void FreeRendering();

private:
    void Decode(TStream& stream);
    std::unique_ptr<TBitmap> BuildPlain();
    std::unique_ptr<TBitmap> BuildDithered();
    void RenderProgress(TProgressStage stage, int percent);

    TGIFImageDescriptor descriptor_;
    TGIFLocalColorMap colorMap_;
    TGIFExtensionList extensions_;
    std::vector<std::uint8_t> data_;
    bool transparent_ = false;
    TGIFGraphicControlExtension* gce_ = nullptr;

    std::unique_ptr<TBitmap> bitmap_;
    std::optional<TPalette> palette_;
    std::unique_ptr<TBitmap> mask_;
    bool needMask_ = true;
};

// ---------------------------------------------------------------------------
// The image

struct TGIFDrawOptions {
    bool ThreadedPainting = true;
    bool Transparent = true;
    bool Animate = true;
    bool Loop = true;
    bool Dither = true;      // dither to the web palette...
    bool AutoDither = true;  // ...only on a paletted screen
};

enum class TGIFColorReduction { WebPalette, Windows20, Windows256, Grayscale, Quantize };
enum class TGIFReductionDither { Nearest, FloydSteinberg };
enum class TGIFCompression { LZW, RLE };
enum class TGIFThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest };

struct TGIFImageOptions {
    TGIFDrawOptions DrawOptions;
    TGIFColorReduction ColorReduction = TGIFColorReduction::WebPalette;
    int ReductionBits = 8;
    TGIFReductionDither ReductionDither = TGIFReductionDither::Nearest;
    TGIFCompression Compression = TGIFCompression::LZW;
    TGIFThreadPriority ThreadPriority = TGIFThreadPriority::Normal;
    int AnimationSpeed = 100;  // percent
};

// Process-wide defaults copied into every new TGIFImage.
TGIFImageOptions& GIFImageDefaults();

// Whether the screen shows 256 colours or fewer (bits per pixel x planes <= 8).
// The display layer sets it at start-up; false (a true-colour screen) otherwise.
extern bool ScreenIsPaletted;

// Called with the image, the reporting part of the model, the severity and the message.
using TGIFWarning =
    std::function<void(TGIFImage& image, TGIFPersistent* sender, int severity, const std::string& message)>;

class TGIFImage : public TGraphic {
    VX_GRAPHIC_CLASS(TGIFImage)
public:
    TGIFImage();
    ~TGIFImage() override;
    TGIFImage(const TGIFImage&) = delete;
    TGIFImage& operator=(const TGIFImage&) = delete;

    int Width() const override { return header_.Width(); }
    int Height() const override { return header_.Height(); }
    bool Empty() const override { return images_.Count() == 0; }

    TGIFHeader& Header() { return header_; }
    const TGIFHeader& Header() const { return header_; }
    TGIFImageList& Images() { return images_; }
    const TGIFImageList& Images() const { return images_; }

    TGIFImageOptions Options;
    TGIFWarning OnWarning;

    void LoadFromStream(TStream& stream) override;
    // "GIF Image" clipboard data: the bytes of a GIF file.
    void LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette) override;
    void Clear();

    void Draw(TCanvas& canvas, const TRect& rect) override;
    TPalette Palette() const override;
    void Assign(const TGraphic* source) override;
    bool AssignTo(TGraphic& dest) const override;

    virtual void ReportWarning(TGIFPersistent* sender, int severity, const std::string& message);

    // Rendering.
    // The bitmap of the whole image (built on first request), or null for an
    // empty image.
    TBitmap* ImageBitmap();
    TPalette ImagePalette();
    bool UseDithering() const;
    // Drops the kept bitmaps and palettes of the image and its frames.
    void FreeRendering();

    int RequiredVersion() const;

private:
    TGIFHeader header_;
    TGIFImageList images_;
    std::unique_ptr<TBitmap> bitmap_;
    std::optional<TPalette> palette_;
    bool inPaletteLookup_ = false;
};

// The clipboard format registered under the name "GIF Image" (0 before registration).
extern std::uint16_t CF_GIF;

// ---------------------------------------------------------------------------
// Rendering helpers

// The 216-colour web palette: entry 36r + 6g + b is (51r, 51g, 51b).
TPalette WebPalette();

// Maps a colour to an entry of a fixed palette.
class TColorLookup {
public:
    virtual ~TColorLookup() = default;
    // The index of the entry chosen for (r, g, b); chosen receives its colour.
    virtual std::uint8_t Lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b, TGIFColor& chosen) const = 0;
    virtual int Colors() const = 0;
};

// The web palette: each channel to (v + 3) div 51.
class TNetscapeColorLookup : public TColorLookup {
public:
    std::uint8_t Lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b, TGIFColor& chosen) const override;
    int Colors() const override { return 216; }
};

class TDitherEngine {
public:
    TDitherEngine(const TColorLookup& lookup, int width) : lookup_(lookup), width_(width) {}
    virtual ~TDitherEngine() = default;
    // The palette index for the next pixel of the row.
    virtual std::uint8_t Dither(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    // Starts the next row, in the opposite direction.
    virtual void NextLine();
    int Direction() const { return direction_; }
    int Column() const { return column_; }

protected:
    const TColorLookup& lookup_;
    int width_;
    int direction_ = 1;
    int column_ = 0;
};

// Floyd-Steinberg error diffusion on serpentine rows.
class TFloydSteinbergDitherer : public TDitherEngine {
public:
    TFloydSteinbergDitherer(const TColorLookup& lookup, int width);
    std::uint8_t Dither(std::uint8_t r, std::uint8_t g, std::uint8_t b) override;
    void NextLine() override;

private:
    struct Channel {
        std::vector<int> errors;  // width + 2
        int current = 0;
        int below = 0;
        int belowBehind = 0;
    };
    std::array<Channel, 3> channels_;
    int pos_ = 0;
};

// Builds a bitmap from rows of colour indices (8 bits, colour table padded
// with black to 256 entries) or of blue, green, red bytes (24 bits).
class TDIBWriter {
public:
    TDIBWriter(int width, int height, TPixelFormat pf, const TPalette& colorTable);
    std::uint8_t* Row(int y);
    std::unique_ptr<TBitmap> Release();

private:
    std::unique_ptr<TBitmap> bitmap_;
};

}  // namespace vx
