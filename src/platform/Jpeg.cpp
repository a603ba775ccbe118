#include "platform/Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/JpegErrors.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TJPEGImage, nullptr)

using jpegio::ErrorManager;
using jpegio::ErrorText;
using jpegio::SetupErrors;

namespace {

// More scans than any encoder writes (a progressive colour picture has about
// ten). Each scan walks every block of the picture, so a small file made of
// thousands of tiny scans would keep the decoder busy for minutes.
constexpr int kMaxScans = 500;

extern "C" void OnProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->code = JWRN_BOGUS_PROGRESSION;
    std::longjmp(err->jump, 1);
}

// State shared with the setjmp frames lives on the heap, reached through a
// pointer set before setjmp, so nothing depends on locals across longjmp.
struct DecodeState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress{};
    TBitmap* out = nullptr;
    std::vector<std::uint8_t> row;
    bool created = false;
    bool failedAlloc = false;
};

// Returns 0 on success, 1 on a libjpeg error, 2 when the picture is too large.
int RunDecode(DecodeState* s, const std::uint8_t* data, std::size_t size) {
    if (setjmp(s->err.jump)) return 1;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    s->cinfo.mem->max_memory_to_use = long(std::min<std::size_t>(MaxPictureBytes() * 2, 0x7FFFFFFF));
    s->progress.progress_monitor = OnProgress;
    s->cinfo.progress = &s->progress;
    jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&s->cinfo, TRUE);
    const J_COLOR_SPACE in = s->cinfo.jpeg_color_space;
    const bool cmyk = in == JCS_CMYK || in == JCS_YCCK;
    if (cmyk) s->cinfo.out_color_space = JCS_CMYK;
    else if (in == JCS_GRAYSCALE) s->cinfo.out_color_space = JCS_GRAYSCALE;
    else s->cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_calc_output_dimensions(&s->cinfo);
    const std::size_t w = s->cinfo.output_width, h = s->cinfo.output_height;
    // Size check before libjpeg allocates its own buffers.
    try {
        CheckPictureBytes(CheckedMul(AlignedRowBytes(w, 24), h));
        s->out->SetPixelFormat(TPixelFormat::pf24bit);
        s->out->SetSize(int(w), int(h));
        s->row.resize(CheckedMul(w, 4));
    } catch (...) {
        s->failedAlloc = true;
        return 2;
    }
    jpeg_start_decompress(&s->cinfo);
    const bool adobeInverted = cmyk && s->cinfo.saw_Adobe_marker;
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        const int y = int(s->cinfo.output_scanline);
        std::uint8_t* dst = s->out->ScanLine(y);
        if (s->cinfo.out_color_space == JCS_EXT_BGR) {
            JSAMPROW rows[1] = {dst};
            jpeg_read_scanlines(&s->cinfo, rows, 1);
            continue;
        }
        JSAMPROW rows[1] = {s->row.data()};
        jpeg_read_scanlines(&s->cinfo, rows, 1);
        const std::uint8_t* src = s->row.data();
        if (!cmyk) {
            for (std::size_t x = 0; x < w; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
            continue;
        }
        for (std::size_t x = 0; x < w; ++x) {
            unsigned c = src[4 * x], m = src[4 * x + 1], yy = src[4 * x + 2], k = src[4 * x + 3];
            // Adobe applications write CMYK inverted (0 is full ink); plain
            // CMYK files store ink amounts directly.
            if (!adobeInverted) {
                c = 255 - c;
                m = 255 - m;
                yy = 255 - yy;
                k = 255 - k;
            }
            dst[3 * x + 2] = std::uint8_t((c * k + 127) / 255);
            dst[3 * x + 1] = std::uint8_t((m * k + 127) / 255);
            dst[3 * x] = std::uint8_t((yy * k + 127) / 255);
        }
    }
    jpeg_finish_decompress(&s->cinfo);
    return 0;
}

}  // namespace

TBitmap DecodeJpeg(const std::uint8_t* data, std::size_t size) {
    if (size == 0) throw EJPEG(FormatMessage(msg::JpegError, std::to_string(JERR_INPUT_EMPTY)));
    TBitmap out;
    auto state = std::make_unique<DecodeState>();
    SetupErrors(state->err);
    state->cinfo.err = &state->err.pub;
    state->out = &out;
    const int rc = RunDecode(state.get(), data, size);
    if (state->created) jpeg_destroy_decompress(&state->cinfo);
    if (rc == 2) throw EOutOfMemory();
    if (rc == 1) throw EJPEG(ErrorText(state->err));
    if (state->err.truncated) throw EJPEG(FormatMessage(msg::JpegError, std::to_string(JWRN_JPEG_EOF)));
    return out;
}

// ---------------------------------------------------------------------------

int TJPEGImage::Width() const { return bitmap_ ? bitmap_->Width() : 0; }
int TJPEGImage::Height() const { return bitmap_ ? bitmap_->Height() : 0; }
bool TJPEGImage::Empty() const { return !bitmap_ || bitmap_->Empty(); }

void TJPEGImage::SetCompressionQuality(int q) {
    if (q == quality_) return;
    quality_ = q;
    // A new quality means a new encoding at the next write.
    data_.clear();
    Changed();
}

void TJPEGImage::SetGrayscale(bool g) {
    if (g == grayscale_) return;
    grayscale_ = g;
    data_.clear();
    Changed();
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) {
    if (bitmap_) canvas.StretchBitmap(rect, *bitmap_);
}

void TJPEGImage::LoadFromStream(TStream& stream) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ReadRemaining(stream, MaxPictureBytes());
    } catch (const EReadError&) {
        throw EJPEG(FormatMessage(msg::JpegError, std::to_string(JERR_INPUT_EOF)));
    }
    auto decoded = std::make_shared<TBitmap>(DecodeJpeg(bytes.data(), bytes.size()));
    data_ = std::move(bytes);
    bitmap_ = std::move(decoded);
    Changed();
}

std::vector<std::uint8_t> TJPEGImage::Compress() const {
    if (!bitmap_) return {};
    return EncodeJpeg(*bitmap_, quality_, grayscale_);
}

void TJPEGImage::SaveToStream(TStream& stream) {
    if (data_.empty() && bitmap_ && !bitmap_->Empty()) data_ = Compress();
    stream.WriteBuffer(data_.data(), data_.size());
}

void TJPEGImage::Assign(const TGraphic* source) {
    if (source == this) return;
    if (!source) {
        data_.clear();
        bitmap_.reset();
        Changed();
        return;
    }
    if (const auto* j = dynamic_cast<const TJPEGImage*>(source)) {
        data_ = j->data_;
        bitmap_ = j->bitmap_;
        quality_ = j->quality_;
        grayscale_ = j->grayscale_;
        Changed();
        return;
    }
    if (const auto* b = dynamic_cast<const TBitmap*>(source)) {
        auto copy = std::make_shared<TBitmap>(*b);
        if (copy->PixelFormat() != TPixelFormat::pf24bit) copy->SetPixelFormat(TPixelFormat::pf24bit);
        bitmap_ = std::move(copy);
        data_.clear();
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

bool TJPEGImage::AssignTo(TGraphic& dest) const {
    if (auto* b = dynamic_cast<TBitmap*>(&dest)) {
        if (bitmap_) b->Assign(bitmap_.get());
        else b->Assign(nullptr);
        return true;
    }
    return false;
}

void TJPEGImage::SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) {
    TBitmap b;
    AssignTo(b);
    b.SaveToClipboardFormat(format, data, palette);
}

}  // namespace vx
