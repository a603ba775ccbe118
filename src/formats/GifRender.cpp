// Rendering of the GIF model: the 8-bit bitmap of a frame, the bitmap of the
// whole image (its first frame on the logical screen), the palettes, the
// transparency mask, and the dithering to the web palette for screens that
// show 256 colours or fewer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "formats/GifReader.h"
#include "platform/SafeMath.h"

namespace vx {

// Read by TGIFImage::UseDithering when both Dither and AutoDither are set. The palettes and
// bitmaps derived from it are cached, so a change shows in an already rendered image only after
// FreeRendering.
bool ScreenIsPaletted = false;

namespace {

// Ends a lookup of the image palette on every way out.
struct PaletteGuard {
    bool& flag;
    explicit PaletteGuard(bool& f) : flag(f) { flag = true; }
    ~PaletteGuard() { flag = false; }
};

// round(a * b / c) for a, b >= 0, c > 0, halves away from zero.
long long MulDivRound(long long a, long long b, long long c) { return (2 * a * b + c) / (2 * c); }

// Progress in whole percent, e.g. row 32 of 64 gives (2*32*100 + 64) / 128 = 50. The height is a
// divisor and must not be 0; the row loops that call this run only when there is a row.
int RoundPercent(int row, int height) { return int(MulDivRound(row, 100, height)); }

// A zeroed 1-bit bitmap; bit 1 marks a transparent pixel.
std::unique_ptr<TBitmap> NewMask(int width, int height) {
    auto mask = std::make_unique<TBitmap>(width, height, TPixelFormat::pf1bit);
    mask->SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    std::memset(mask->Bits(), 0, mask->BitsSize());
    return mask;
}

// The leftmost pixel is the high bit of its byte: x = 10 goes to byte 1 with 0x80 >> 2 = 0x20. The
// OR keeps the bits already set for the neighbouring pixels.
void SetMaskBit(std::uint8_t* row, int x) { row[x >> 3] = std::uint8_t(row[x >> 3] | (0x80 >> (x & 7))); }

}  // namespace

// ---------------------------------------------------------------------------
// Web palette, lookup and ditherer

TPalette WebPalette() {
    // The loop order fixes the entry numbers, with blue running fastest, and TNetscapeColorLookup
    // computes its index from that same order. Levels 2, 1, 3 stand at 36*2 + 6*1 + 3 = 81, which
    // is the colour 102, 51, 153. Change the two together.
    TPalette p;
    p.reserve(216);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back({std::uint8_t(51 * r), std::uint8_t(51 * g), std::uint8_t(51 * b), 0});
    return p;
}

// Needs no search: each channel falls on one of six levels, 51 apart. Adding 3 before the division
// lets values just under a level reach it, so 47 gives level 0 and 48 gives level 1, while 255
// gives 258 / 51 = 5 and stays in range. The chosen colour is handed back so that a ditherer can
// work out its error.
std::uint8_t TNetscapeColorLookup::Lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b, TGIFColor& chosen) const {
    const int ri = (r + 3) / 51, gi = (g + 3) / 51, bi = (b + 3) / 51;
    chosen = {std::uint8_t(51 * ri), std::uint8_t(51 * gi), std::uint8_t(51 * bi)};
    return std::uint8_t(36 * ri + 6 * gi + bi);
}

std::uint8_t TDitherEngine::Dither(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    TGIFColor chosen;
    const std::uint8_t index = lookup_.Lookup(r, g, b, chosen);
    column_ += direction_;
    return index;
}

// Rows run in alternating directions. The direction has to flip first, because the starting column
// is taken from the new one.
void TDitherEngine::NextLine() {
    direction_ = -direction_;
    column_ = direction_ > 0 ? 0 : width_ - 1;
}

TFloydSteinbergDitherer::TFloydSteinbergDitherer(const TColorLookup& lookup, int width)
    : TDitherEngine(lookup, width) {
    // Two slots more than the width keep pos_ in range both ways: a row to the right writes 0 to
    // width - 1 and then width in NextLine; a row to the left starts at width + 1 and ends with
    // slot 1 in NextLine.
    for (Channel& c : channels_) c.errors.assign(std::size_t(std::max(width, 0)) + 2, 0);
}

// Errors are kept in sixteenths and divided only when they are applied. With no earlier error, a
// red of 40 maps to 0 and leaves 40; the next pixel receives 7 * 40 = 280, which adds (280 + 8) /
// 16 = 18, so another 40 becomes 58 and maps to 51.
std::uint8_t TFloydSteinbergDitherer::Dither(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const int input[3] = {r, g, b};
    std::uint8_t value[3];
    for (int i = 0; i < 3; ++i) {
        Channel& c = channels_[std::size_t(i)];
        // The old error at pos_ must be read here, before the second loop overwrites the same slot
        // with the sum for the row below. The clamp keeps the corrected value within a byte, which
        // the lookup needs.
        c.current = std::clamp(input[i] + (c.errors[std::size_t(pos_)] + c.current + 8) / 16, 0, 255);
        value[i] = std::uint8_t(c.current);
    }
    TGIFColor chosen;
    const std::uint8_t index = lookup_.Lookup(value[0], value[1], value[2], chosen);
    column_ += direction_;
    const int got[3] = {chosen.Red, chosen.Green, chosen.Blue};
    for (int i = 0; i < 3; ++i) {
        // 7/16 of the error goes to the next pixel, 3/16, 5/16 and 1/16 to the
        // row below (behind, under, ahead), accumulated in the error row.
        Channel& c = channels_[std::size_t(i)];
        const int error = c.current - got[i];
        c.errors[std::size_t(pos_)] = c.belowBehind + 3 * error;
        c.belowBehind = c.below + 5 * error;
        c.below = error;
        c.current = 7 * error;
    }
    pos_ += direction_;
    return index;
}

// Must be called after each row, or the next one starts with the running errors and position of
// the last.
void TFloydSteinbergDitherer::NextLine() {
    for (Channel& c : channels_) {
        // The last sum of the row is still only in belowBehind, so it is stored while pos_ still
        // belongs to the finished row.
        c.errors[std::size_t(pos_)] = c.belowBehind;
        c.current = c.below = c.belowBehind = 0;
    }
    TDitherEngine::NextLine();
    // Depends on the base call above having already flipped direction_.
    pos_ = direction_ > 0 ? 0 : width_ + 1;
}

// ---------------------------------------------------------------------------
// Bitmap builder

TDIBWriter::TDIBWriter(int width, int height, TPixelFormat pf, const TPalette& colorTable) {
    if (pf != TPixelFormat::pf8bit && pf != TPixelFormat::pf24bit) throw GIFException(gifmsg::UnsupportedPixelFormat);
    if (width <= 0 || height <= 0) throw GIFException(gifmsg::InvalidDimensions);
    try {
        bitmap_ = std::make_unique<TBitmap>(width, height, pf);
    } catch (const EOutOfMemory&) {
        throw EOutOfMemory(gifmsg::DIBOutOfMemory);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(gifmsg::DIBOutOfMemory);
    }
    if (pf == TPixelFormat::pf8bit) {
        // The table is cut or padded with black to exactly 256 entries, so any byte value in the
        // pixels has an entry.
        TPalette table(colorTable.begin(), colorTable.begin() + std::ptrdiff_t(std::min<std::size_t>(colorTable.size(), 256)));
        table.resize(256, TPaletteEntry{0, 0, 0, 0});
        bitmap_->SetPalette(table);
    }
}

std::uint8_t* TDIBWriter::Row(int y) {
    if (!bitmap_) throw GIFException(gifmsg::NoDIB);
    return bitmap_->ScanLine(y);
}

// Hands ownership to the caller and leaves the writer empty; a later Row or Release throws NoDIB.
std::unique_ptr<TBitmap> TDIBWriter::Release() {
    if (!bitmap_) throw GIFException(gifmsg::NoDIB);
    return std::move(bitmap_);
}

// ---------------------------------------------------------------------------
// Frames

const TGIFColorMap& TGIFSubImage::ActiveColorTable() const {
    if (!colorMap_.Empty()) return colorMap_;
    if (image_ && !image_->Header().ColorMap().Empty()) return image_->Header().ColorMap();
    return colorMap_;
}

// Tries the rendered bitmap, then the cached palette, then the source that fits the current
// dithering setting. A palette borrowed from the image is not cached in the frame.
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

// Renders on first use and keeps the result; the frame owns the bitmap, and the pointer holds
// until FreeRendering. Null means either a frame without data or a rendering stopped by EAbort.
// Other exceptions pass through to the caller.
TBitmap* TGIFSubImage::FrameBitmap() {
    if (bitmap_) return bitmap_.get();
    if (data_.empty()) return nullptr;
    const bool hadNeedMask = needMask_;
    std::unique_ptr<TBitmap> built;
    try {
        RenderProgress(TProgressStage::psStarting, 0);
        try {
            built = image_->UseDithering() ? BuildDithered() : BuildPlain();
        } catch (...) {
            // The builders clear needMask_ early and may have set mask_ already. Both are put back
            // so that a later attempt builds the mask again.
            needMask_ = hadNeedMask;
            mask_.reset();
            RenderProgress(TProgressStage::psEnding, 0);
            throw;
        }
        RenderProgress(TProgressStage::psEnding, 100);
    } catch (const EAbort&) {
        // The user stopped the rendering: nothing is kept, nothing is shown.
        needMask_ = hadNeedMask;
        mask_.reset();
        return nullptr;
    }
    // Stored only after the final progress call, since that call can still abort the rendering.
    bitmap_ = std::move(built);
    return bitmap_.get();
}

// Copies the colour indices unchanged, so the palette must be the one they refer to. Expects data_
// to hold width * height bytes, row after row without padding.
std::unique_ptr<TBitmap> TGIFSubImage::BuildPlain() {
    const int w = Width(), h = Height();
    TDIBWriter writer(w, h, TPixelFormat::pf8bit, FramePalette());

    const bool wantMask = needMask_ && transparent_;
    needMask_ = false;
    const std::uint8_t tindex = gce_ ? std::uint8_t(gce_->TransparentColorIndex()) : 0;
    std::unique_ptr<TBitmap> mask = wantMask ? NewMask(w, h) : nullptr;
    bool anyTransparent = false;

    for (int y = 0; y < h; ++y) {
        // Reported every 32nd row. An EAbort thrown from here unwinds to FrameBitmap, which
        // discards the unfinished bitmap.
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
    // A mask in which no pixel was marked is dropped, so a frame that declares transparency but
    // does not use it ends up with none.
    mask_ = anyTransparent ? std::move(mask) : nullptr;
    return writer.Release();
}

std::unique_ptr<TBitmap> TGIFSubImage::BuildDithered() {
    const int w = Width(), h = Height();
    const TNetscapeColorLookup lookup;
    TFloydSteinbergDitherer ditherer(lookup, w);
    TDIBWriter writer(w, h, TPixelFormat::pf8bit, WebPalette());
    // Pixel values are looked up in the source table, while the bitmap being written carries the
    // web palette; the two kinds of index must not be mixed.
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
        // Transparent pixels are skipped below and keep this value, so the row has to be filled
        // before the loop.
        if (mask) std::memset(dst, fill, std::size_t(w));
        // Read anew for each row, because NextLine reverses it and x has to walk the same way as
        // the ditherer.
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

// ---------------------------------------------------------------------------
// The image

bool TGIFImage::UseDithering() const {
    if (!Options.DrawOptions.Dither) return false;
    if (!Options.DrawOptions.AutoDither) return true;
    return ScreenIsPaletted;
}

// Drops what was derived from the model, for the image and its frames; the next request builds it
// again under the options then in force.
void TGIFImage::FreeRendering() {
    bitmap_.reset();
    palette_.reset();
    for (int i = 0; i < images_.Count(); ++i) images_[i].FreeRendering();
}

TPalette TGIFImage::ImagePalette() {
    // A frame without a table asks the image, whose last resort is the first
    // frame: coming back here means there is no table at all.
    if (inPaletteLookup_) throw GIFException(gifmsg::NoColorTable);
    // Set only after the test above, which would otherwise always throw. The guard also clears the
    // flag when the exception comes back through the first frame, so a later lookup is not
    // blocked.
    PaletteGuard guard(inPaletteLookup_);
    if (bitmap_ && !bitmap_->Palette().empty()) return bitmap_->Palette();
    if (palette_) return *palette_;
    if (UseDithering()) {
        palette_ = WebPalette();
        return *palette_;
    }
    if (!header_.ColorMap().Empty()) {
        palette_ = header_.ColorMap().ToPalette();
        return *palette_;
    }
    if (images_.Count() > 0) return images_[0].FramePalette();
    return {};
}

// Null means no frames or an aborted rendering. The result is kept apart from the frame's bitmap,
// is owned by the image and holds until FreeRendering.
TBitmap* TGIFImage::ImageBitmap() {
    if (Empty()) return nullptr;
    if (bitmap_) return bitmap_.get();
    TGIFSubImage& frame = images_[0];
    const int sw = header_.Width(), sh = header_.Height();
    auto bitmap = std::make_unique<TBitmap>();
    if (frame.Width() == sw && frame.Height() == sh) {
        TBitmap* fb = frame.FrameBitmap();
        if (fb) *bitmap = *fb;
        else if (!frame.Empty()) return nullptr;  // rendering aborted: nothing kept
    } else {
        // The frame on the logical screen. Outside the frame the bitmap keeps
        // the white of a new bitmap; the drawing is clipped to the screen.
        ImagePalette();
        bitmap->SetSize(sw, sh);
        TBitmap* fb = frame.FrameBitmap();
        // FrameBitmap returns null for an empty frame too; only a frame with data counts as
        // aborted. An empty one still yields a blank bitmap.
        if (!fb && !frame.Empty()) return nullptr;
        if (fb && sw > 0 && sh > 0) {
            const TRect d(0, 0, sw, sh);
            const long long fl = frame.Left(), ft = frame.Top(), fw = frame.Width(), fh = frame.Height();
            // The target is the screen itself, so the scale is 1: a left edge of 10 on a width of
            // 100 gives (2*10*100 + 100) / 200 = 10. Scaling both edges, not the size, makes
            // adjoining edges round alike.
            const TRect r(int(d.Left + MulDivRound(fl, d.Width(), sw)), int(d.Top + MulDivRound(ft, d.Height(), sh)),
                          int(d.Left + MulDivRound(fl + fw, d.Width(), sw)),
                          int(d.Top + MulDivRound(ft + fh, d.Height(), sh)));
            bitmap->Canvas().StretchBitmap(r, *fb);
        }
    }
    bitmap_ = std::move(bitmap);
    return bitmap_.get();
}

TPalette TGIFImage::Palette() const {
    // The palette is built on demand and kept; the model itself is not changed.
    return const_cast<TGIFImage*>(this)->ImagePalette();
}

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) {
    if (TBitmap* b = ImageBitmap()) canvas.StretchBitmap(rect, *b);
}

// Returns false for a target that is not a TBitmap and leaves it untouched. With no bitmap to
// copy, the target is cleared and the result is still true.
bool TGIFImage::AssignTo(TGraphic& dest) const {
    auto* target = dynamic_cast<TBitmap*>(&dest);
    if (!target) return false;
    // Rendering fills the image's caches only.
    TBitmap* source = const_cast<TGIFImage*>(this)->ImageBitmap();
    if (source) {
        *target = *source;
        target->Changed();
    } else {
        target->Clear();
    }
    return true;
}

}  // namespace vx
