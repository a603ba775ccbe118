#include "formats/gif/GifSubImage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "formats/gif/GifDIBWriter.h"
#include "formats/gif/GifDecoder.h"
#include "formats/gif/GifDither.h"
#include "formats/gif/GifImage.h"
#include "formats/gif/GifStream.h"
#include "platform/SafeMath.h"

namespace vx {

using gifio::StepBack;
using gifio::TryReadByte;

namespace {

// round(a * b / c) for a, b >= 0, c > 0, halves away from zero.
long long MulDivRound(long long a, long long b, long long c) { return (2 * a * b + c) / (2 * c); }

int RoundPercent(int row, int height) { return int(MulDivRound(row, 100, height)); }

// A zeroed 1-bit bitmap; bit 1 marks a transparent pixel.
std::unique_ptr<TBitmap> NewMask(int width, int height) {
    auto mask = std::make_unique<TBitmap>(width, height, TPixelFormat::pf1bit);
    mask->SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    std::memset(mask->Bits(), 0, mask->BitsSize());
    return mask;
}

void SetMaskBit(std::uint8_t* row, int x) { row[x >> 3] = std::uint8_t(row[x >> 3] | (0x80 >> (x & 7))); }

}  // namespace

TGIFImageDescriptor ReadGIFFrameDescriptor(TStream& stream) {
    const std::uint8_t separator = stream.ReadU8();
    return ReadGIFImageDescriptor(stream, separator);
}

TGIFFrameLayout CheckGIFImageDescriptor(const TGIFImageDescriptor& d, int screenWidth, int screenHeight) {
    TGIFFrameLayout l;
    l.Width = d.Width;
    l.Height = d.Height;
    if (l.Width == 0 || l.Height == 0) {
        l.Width = screenWidth;
        l.Height = screenHeight;
        l.SizeReplaced = true;
    }
    l.LocalColors = GIFColorTableEntries(d.PackedFields);
    l.Sorted = (d.PackedFields & 0x20) != 0;
    l.Interlaced = (d.PackedFields & 0x40) != 0;
    l.PixelBytes = CheckedMul(std::size_t(l.Width), std::size_t(l.Height));
    return l;
}

// ---------------------------------------------------------------------------
// Reading

TGIFSubImage::TGIFSubImage(TGIFImage* image) : TGIFItem(image), colorMap_(this), extensions_(this) {}

TGIFSubImage::~TGIFSubImage() = default;

int TGIFSubImage::RequiredVersion() const {
    int v = 1;
    for (int i = 0; i < extensions_.Count(); ++i) v = std::max(v, extensions_[i].RequiredVersion());
    return v;
}

void TGIFSubImage::Clear() {
    descriptor_ = {};
    colorMap_.Clear();
    colorMap_.Sorted = false;
    gce_ = nullptr;
    extensions_.Clear();
    data_.clear();
    transparent_ = false;
    FreeRendering();
    needMask_ = true;
}

void TGIFSubImage::CopyFrom(const TGIFSubImage& other) {
    Clear();
    descriptor_ = other.descriptor_;
    static_cast<TGIFColorMap&>(colorMap_) = static_cast<const TGIFColorMap&>(other.colorMap_);
    for (int i = 0; i < other.extensions_.Count(); ++i) extensions_.Add(other.extensions_[i].Clone(this));
    data_ = other.data_;
    transparent_ = other.transparent_;
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
    Clear();
    extensions_.LoadFromStream(stream);

    std::uint8_t b;
    if (!TryReadByte(stream, b)) return;
    StepBack(stream);
    if (b == kGIFTrailer || b == 0) return;  // a frame of extensions only

    descriptor_ = ReadGIFFrameDescriptor(stream);
    const TGIFFrameLayout layout = CheckGIFImageDescriptor(descriptor_, image_->Header().Width(), image_->Header().Height());
    if (layout.SizeReplaced) {
        descriptor_.Width = std::uint16_t(layout.Width);
        descriptor_.Height = std::uint16_t(layout.Height);
        ReportWarning(GIFWarningSeverity, gifmsg::ImageTooLarge);
    }
    colorMap_.Sorted = layout.Sorted;
    if (layout.LocalColors > 0) colorMap_.LoadFromStream(stream, layout.LocalColors);
    Decode(stream);
}

void TGIFSubImage::Decode(TStream& stream) {
    const std::size_t w = descriptor_.Width, h = descriptor_.Height;
    const std::size_t total = CheckedMul(w, h);
    // The frames of an image share one memory limit: a few bytes of file can
    // declare many large frames.
    Charge(total);
    const std::uint8_t fill =
        (transparent_ && gce_) ? std::uint8_t(gce_->TransparentColorIndex()) : std::uint8_t(0);
    try {
        data_.assign(total, fill);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }

    std::uint8_t minCodeSize;
    if (!TryReadByte(stream, minCodeSize)) return;
    if (minCodeSize > TGIFDecoder::MaxCodeSize) throw GIFException(gifmsg::BadCodeSize);

    std::unique_ptr<TGIFDecoder> decoder;
    try {
        decoder = std::make_unique<TGIFDecoder>(stream, *this, minCodeSize);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    auto place = [&](std::size_t row) { return decoder->ReadPixels(data_.data() + row * w, w) == w; };
    if (!Interlaced()) {
        for (std::size_t y = 0; y < h; ++y)
            if (!place(y)) break;
    } else {
        // GIF89a, appendix E: rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
        static const std::size_t start[4] = {0, 4, 2, 1};
        static const std::size_t step[4] = {8, 8, 4, 2};
        bool more = true;
        for (int pass = 0; pass < 4 && more; ++pass)
            for (std::size_t y = start[pass]; y < h && more; y += step[pass]) more = place(y);
    }
    // Consumes the end code when it follows the last pixel.
    decoder->ReadPixel();
}

// ---------------------------------------------------------------------------
// Rendering

const TGIFColorMap& TGIFSubImage::ActiveColorTable() const {
    if (!colorMap_.Empty()) return colorMap_;
    if (image_ && !image_->Header().ColorMap().Empty()) return image_->Header().ColorMap();
    return colorMap_;
}

TPalette TGIFSubImage::FramePalette() {
    if (bitmap_ && !bitmap_->Palette().empty()) return bitmap_->Palette();
    if (palette_) return *palette_;
    if (image_->UseDithering()) {
        palette_ = WebPalette();
        return *palette_;
    }
    if (!colorMap_.Empty()) {
        palette_ = colorMap_.ToPalette();
        return *palette_;
    }
    return image_->ImagePalette();
}

void TGIFSubImage::FreeRendering() {
    bitmap_.reset();
    palette_.reset();
    mask_.reset();
}

void TGIFSubImage::RenderProgress(TProgressStage stage, int percent) {
    image_->Progress(stage, percent, false, TRect(), gifmsg::Rendering);
}

std::unique_ptr<TBitmap> TGIFSubImage::TakeFrameBitmap() {
    if (!FrameBitmap()) return nullptr;
    return std::move(bitmap_);
}

TBitmap* TGIFSubImage::FrameBitmap() {
    if (bitmap_) return bitmap_.get();
    if (data_.empty()) return nullptr;
    // A build that fails or is stopped keeps no mask and asks for it again.
    const bool hadNeedMask = needMask_;
    gifio::ScopeExit restore([this, hadNeedMask] {
        needMask_ = hadNeedMask;
        mask_.reset();
    });
    std::unique_ptr<TBitmap> built;
    try {
        RenderProgress(TProgressStage::psStarting, 0);
        {
            gifio::OnFailure ended([this] { RenderProgress(TProgressStage::psEnding, 0); });
            built = image_->UseDithering() ? BuildDithered() : BuildPlain();
        }
        RenderProgress(TProgressStage::psEnding, 100);
    } catch (const EAbort&) {
        // The user stopped the rendering: nothing is kept, nothing is shown.
        return nullptr;
    }
    restore.Dismiss();
    bitmap_ = std::move(built);
    return bitmap_.get();
}

std::unique_ptr<TBitmap> TGIFSubImage::BuildPlain() {
    const int w = Width(), h = Height();
    TDIBWriter writer(w, h, TPixelFormat::pf8bit, FramePalette());

    const bool wantMask = needMask_ && transparent_;
    needMask_ = false;
    const std::uint8_t tindex = gce_ ? std::uint8_t(gce_->TransparentColorIndex()) : 0;
    std::unique_ptr<TBitmap> mask = wantMask ? NewMask(w, h) : nullptr;
    bool anyTransparent = false;

    for (int y = 0; y < h; ++y) {
        if (y % 32 == 0) RenderProgress(TProgressStage::psRunning, RoundPercent(y, h));
        const std::uint8_t* src = data_.data() + std::size_t(y) * std::size_t(w);
        std::memcpy(writer.Row(y), src, std::size_t(w));
        if (mask) {
            std::uint8_t* m = mask->ScanLine(y);
            for (int x = 0; x < w; ++x)
                if (src[x] == tindex) {
                    SetMaskBit(m, x);
                    anyTransparent = true;
                }
        }
    }
    mask_ = anyTransparent ? std::move(mask) : nullptr;
    return writer.Release();
}

std::unique_ptr<TBitmap> TGIFSubImage::BuildDithered() {
    const int w = Width(), h = Height();
    const TNetscapeColorLookup lookup;
    TFloydSteinbergDitherer ditherer(lookup, w);
    TDIBWriter writer(w, h, TPixelFormat::pf8bit, WebPalette());
    const TGIFColorMap& table = ActiveColorTable();
    // Indices the table does not have take black.
    auto colorOf = [&table](int i) { return i < table.Count() ? table[i] : TGIFColor{}; };

    const bool wantMask = needMask_ && transparent_;
    needMask_ = false;
    const std::uint8_t tindex = gce_ ? std::uint8_t(gce_->TransparentColorIndex()) : 0;
    std::unique_ptr<TBitmap> mask = wantMask ? NewMask(w, h) : nullptr;
    bool anyTransparent = false;
    std::uint8_t fill = 0;
    if (wantMask) {
        const TGIFColor t = colorOf(tindex);
        fill = std::uint8_t((MulDivRound(36, t.Red, 51) + MulDivRound(6, t.Green, 51) + t.Blue / 51 + 1) % 256);
    }

    for (int y = 0; y < h; ++y) {
        if (y % 32 == 0) RenderProgress(TProgressStage::psRunning, RoundPercent(y, h));
        const std::uint8_t* src = data_.data() + std::size_t(y) * std::size_t(w);
        std::uint8_t* dst = writer.Row(y);
        std::uint8_t* m = mask ? mask->ScanLine(y) : nullptr;
        if (mask) std::memset(dst, fill, std::size_t(w));
        const int dir = ditherer.Direction();
        for (int i = 0, x = dir > 0 ? 0 : w - 1; i < w; ++i, x += dir) {
            if (m && src[x] == tindex) {
                SetMaskBit(m, x);
                anyTransparent = true;
                continue;
            }
            const TGIFColor c = colorOf(src[x]);
            dst[x] = ditherer.Dither(c.Red, c.Green, c.Blue);
        }
        ditherer.NextLine();
    }
    mask_ = anyTransparent ? std::move(mask) : nullptr;
    return writer.Release();
}

}  // namespace vx
