// TGIFImage: a GIF file (87a and 89a) read into an in-memory model (header
// with the logical screen and the global colour table, then the frames with
// their extensions, local colour tables and colour indices), rendered as the
// bitmap of its first frame on the logical screen.
//
// The reader is tolerant: damage it can live with is reported as a warning to
// an optional handler and the data read so far is kept; damage to fixed-size
// records raises GIFException.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "formats/gif/GifHeader.h"
#include "formats/gif/GifLists.h"
#include "formats/gif/GifSubImage.h"
#include "formats/gif/GifTypes.h"
#include "platform/Bitmap.h"
#include "platform/Graphics.h"

namespace vx {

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
    // Loading stops after the first frame: for callers that only render the
    // image bitmap (its first frame), the other frames would cost memory and
    // time for nothing. The trailer and whatever follows the first frame are
    // then not read.
    bool FirstFrameOnly = false;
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

    // Reads through a buffer of the stream (the model takes its file a byte
    // or a sub-block at a time).
    void LoadFromStream(TStream& stream) override;
    // The logical screen's size, 8 bits, and whether the first frame's
    // graphic control extensions declare a transparent colour: the header
    // and the extensions before the first image, no pixels.
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    // "GIF Image" clipboard data: the bytes of a GIF file.
    void LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette) override;
    void Clear();

    void Draw(TCanvas& canvas, const TRect& rect) override;
    TPalette Palette() const override;
    void Assign(const TGraphic* source) override;
    bool AssignTo(TGraphic& dest) const override;

    virtual void ReportWarning(TGIFPersistent* sender, int severity, const std::string& message);

    // Memory the model keeps (pixel buffers, frames, extensions and their
    // payloads): every part counts what it keeps here, and the total may not
    // exceed the picture limit, so a small file cannot make the model large.
    // Raises EOutOfMemory when bytes more would exceed it.
    void Charge(std::size_t bytes);
    std::size_t ModelBytes() const { return modelBytes_; }

    // Rendering.
    // The bitmap of the whole image (built on first request), or null for an
    // empty image.
    TBitmap* ImageBitmap();
    // What ImageBitmap gives, moved into out instead of kept; false where it
    // gives null. A first frame that covers the screen hands over its own
    // bitmap, which ImageBitmap would copy. The frames' masks stay.
    bool TakeImageBitmap(TBitmap& out);
    TPalette ImagePalette();
    bool UseDithering() const;
    // Drops the kept bitmaps and palettes of the image and its frames.
    void FreeRendering();

    int RequiredVersion() const;

private:
    TGIFHeader header_;
    TGIFImageList images_;
    std::size_t modelBytes_ = 0;
    std::unique_ptr<TBitmap> bitmap_;
    std::optional<TPalette> palette_;
    bool inPaletteLookup_ = false;
};

// The clipboard format registered under the name "GIF Image" (0 before registration).
extern std::uint16_t CF_GIF;

}  // namespace vx
