#include "formats/gif/GifImage.h"

#include <algorithm>

#include "formats/FormatModules.h"
#include "formats/gif/GifDither.h"
#include "formats/gif/GifStream.h"
#include "formats/Registry.h"
#include "platform/BufferedStream.h"
#include "platform/SafeMath.h"

namespace vx {

std::uint16_t CF_GIF = 0;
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

}  // namespace

VX_DEFINE_GRAPHIC_CLASS(TGIFImage, nullptr)

TGIFImageOptions& GIFImageDefaults() {
    static TGIFImageOptions defaults;
    return defaults;
}

TGIFImage::TGIFImage() : Options(GIFImageDefaults()), header_(this), images_(this) {}

TGIFImage::~TGIFImage() = default;

void TGIFImage::ReportWarning(TGIFPersistent* sender, int severity, const std::string& message) {
    if (OnWarning) OnWarning(*this, sender, severity, message);
}

void TGIFImage::Charge(std::size_t bytes) {
    const std::size_t total = CheckedAdd(modelBytes_, bytes);
    CheckPictureBytes(total);
    modelBytes_ = total;
}

void TGIFImage::Clear() {
    FreeRendering();
    images_.Clear();
    header_.Clear();
    modelBytes_ = 0;
}

int TGIFImage::RequiredVersion() const {
    int v = header_.RequiredVersion();
    for (int i = 0; i < images_.Count(); ++i) v = std::max(v, images_[i].RequiredVersion());
    return v;
}

void TGIFImage::LoadFromStream(TStream& source) {
    Progress(TProgressStage::psStarting, 0, false, TRect(), gifmsg::Loading);
    Clear();
    TBufferedReadStream stream(source);
    const std::int64_t start = stream.Position();
    {
        // After an error the stream is back where the load began; the frames
        // read before the damage stay in the model.
        gifio::OnFailure failed([&] {
            stream.SetPosition(start);
            Progress(TProgressStage::psEnding, 0, false, TRect(), gifmsg::Loading);
        });
        try {
            header_.LoadFromStream(stream);
            if (!images_.LoadFromStream(stream)) {
                TGIFTrailer trailer(this);
                trailer.LoadFromStream(stream);
            }
        } catch (const EReadError&) {
            // A fixed-size part cut short.
            throw GIFException(gifmsg::PrematureEnd);
        }
    }
    Progress(TProgressStage::psEnding, 100, false, TRect(), gifmsg::Loading);
    Changed();
}

bool TGIFImage::ReadInfo(TStream& source, TPictureInfo& info) {
    TBufferedReadStream stream(source);
    TGIFImage probe;
    TGIFSubImage frame(&probe);
    try {
        probe.header_.LoadFromStream(stream);
        // The frame list's first block: zero bytes are passed over, and the
        // extensions before the first image belong to the first frame.
        std::uint8_t b = 0;
        while (gifio::TryReadByte(stream, b) && b == 0) {
        }
        if (b == kGIFExtensionIntroducer) {
            gifio::StepBack(stream);
            frame.Extensions().LoadFromStream(stream);
        }
    } catch (const EReadError&) {
        throw GIFException(gifmsg::PrematureEnd);
    }
    info.Width = probe.Width();
    info.Height = probe.Height();
    info.BitsPerPixel = 8;
    info.HasAlpha = frame.Transparent();
    return true;
}

void TGIFImage::LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette&) {
    if (format == 0 || format != CF_GIF) throw EInvalidGraphic(msg::UnknownClipboardFormat);
    TMemoryStream stream(data.Bytes.data(), data.Bytes.size());
    LoadFromStream(stream);
}

void TGIFImage::Assign(const TGraphic* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        Changed();
        return;
    }
    if (const auto* gif = dynamic_cast<const TGIFImage*>(source)) {
        Clear();
        header_.CopyFrom(gif->header_);
        for (int i = 0; i < gif->images_.Count(); ++i) {
            auto frame = std::make_unique<TGIFSubImage>(this);
            frame->CopyFrom(gif->images_[i]);
            images_.Add(std::move(frame));
        }
        modelBytes_ = gif->modelBytes_;
        Options = gif->Options;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

// ---------------------------------------------------------------------------
// Rendering

bool TGIFImage::UseDithering() const {
    if (!Options.DrawOptions.Dither) return false;
    if (!Options.DrawOptions.AutoDither) return true;
    return ScreenIsPaletted;
}

void TGIFImage::FreeRendering() {
    bitmap_.reset();
    palette_.reset();
    for (int i = 0; i < images_.Count(); ++i) images_[i].FreeRendering();
}

TPalette TGIFImage::ImagePalette() {
    // A frame without a table asks the image, whose last resort is the first
    // frame: coming back here means there is no table at all.
    if (inPaletteLookup_) throw GIFException(gifmsg::NoColorTable);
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
        if (!fb && !frame.Empty()) return nullptr;
        if (fb && sw > 0 && sh > 0) {
            const TRect d(0, 0, sw, sh);
            const long long fl = frame.Left(), ft = frame.Top(), fw = frame.Width(), fh = frame.Height();
            const TRect r(int(d.Left + MulDivRound(fl, d.Width(), sw)), int(d.Top + MulDivRound(ft, d.Height(), sh)),
                          int(d.Left + MulDivRound(fl + fw, d.Width(), sw)),
                          int(d.Top + MulDivRound(ft + fh, d.Height(), sh)));
            bitmap->Canvas().StretchBitmap(r, *fb);
        }
    }
    bitmap_ = std::move(bitmap);
    return bitmap_.get();
}

bool TGIFImage::TakeImageBitmap(TBitmap& out) {
    if (Empty()) return false;
    TGIFSubImage& frame = images_[0];
    if (!bitmap_ && frame.Width() == header_.Width() && frame.Height() == header_.Height()) {
        if (std::unique_ptr<TBitmap> fb = frame.TakeFrameBitmap()) {
            out = std::move(*fb);
            return true;
        }
        if (!frame.Empty()) return false;  // rendering aborted
        out = TBitmap();
        return true;
    }
    TBitmap* b = ImageBitmap();
    if (!b) return false;
    out = std::move(*b);
    bitmap_.reset();
    return true;
}

TPalette TGIFImage::Palette() const {
    // The palette is built on demand and kept; the model itself is not changed.
    return const_cast<TGIFImage*>(this)->ImagePalette();
}

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) {
    if (TBitmap* b = ImageBitmap()) canvas.StretchBitmap(rect, *b);
}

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

// ---------------------------------------------------------------------------

void RegisterGifReaderFormats() {
    RegisterPictureFormat("GIF", "GIF Image", TGIFImage::StaticClass());
    CF_GIF = RegisterClipboardFormat("GIF Image");
    RegisterClipboardReader(CF_GIF, TGIFImage::StaticClass());
}

}  // namespace vx
