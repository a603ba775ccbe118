#include "platform/Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TJPEGImage, nullptr)

namespace {

// libjpeg's default error handler ends the process; this one jumps back to
// the call that started the work, which then raises EJPEG.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code = 0;
    bool truncated = false;
    char text[JMSG_LENGTH_MAX] = {0};
};

extern "C" void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->code = err->pub.msg_code;
    (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

extern "C" void OnMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // A stream that ends before its end-of-image marker is damage we do not
    // accept: libjpeg would fill the rest with gray and report success. The
    // decode stops right here, so a short file that declares a huge picture
    // costs no time filling it.
    if (level < 0 && err->pub.msg_code == JWRN_JPEG_EOF) {
        err->truncated = true;
        err->code = JWRN_JPEG_EOF;
        std::longjmp(err->jump, 1);
    }
}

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

extern "C" void OnOutput(j_common_ptr) {}

void SetupErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.pub.output_message = OnOutput;
}

std::string ErrorText(const ErrorManager& err) {
    return FormatMessage(msg::JpegError, std::to_string(err.code));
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

struct EncodeState {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    const TBitmap* in = nullptr;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> row;
    bool created = false;
};

int RunEncode(EncodeState* s, int quality, bool grayscale) {
    if (setjmp(s->err.jump)) return 1;
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    jpeg_mem_dest(&s->cinfo, &s->buffer, &s->size);
    s->cinfo.image_width = JDIMENSION(s->in->Width());
    s->cinfo.image_height = JDIMENSION(s->in->Height());
    s->cinfo.input_components = 3;
    s->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s->cinfo);
    s->cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&s->cinfo, quality, TRUE);
    if (grayscale) jpeg_set_colorspace(&s->cinfo, JCS_GRAYSCALE);
    jpeg_start_compress(&s->cinfo, TRUE);
    const std::size_t w = std::size_t(s->in->Width());
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
        const std::uint8_t* src = s->in->ScanLine(int(s->cinfo.next_scanline));
        std::uint8_t* d = s->row.data();
        for (std::size_t x = 0; x < w; ++x) {
            d[3 * x] = src[3 * x + 2];
            d[3 * x + 1] = src[3 * x + 1];
            d[3 * x + 2] = src[3 * x];
        }
        JSAMPROW rows[1] = {d};
        jpeg_write_scanlines(&s->cinfo, rows, 1);
    }
    jpeg_finish_compress(&s->cinfo);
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

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality, bool grayscale) {
    if (bitmap.Empty()) return {};
    const TBitmap* src = &bitmap;
    TBitmap converted;
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit) {
        converted = To24Bit(bitmap);
        src = &converted;
    }
    auto state = std::make_unique<EncodeState>();
    SetupErrors(state->err);
    state->cinfo.err = &state->err.pub;
    state->in = src;
    state->row.resize(CheckedMul(std::size_t(src->Width()), 3));
    const int rc = RunEncode(state.get(), quality, grayscale);
    std::vector<std::uint8_t> out;
    if (rc == 0 && state->buffer) out.assign(state->buffer, state->buffer + state->size);
    if (state->created) jpeg_destroy_compress(&state->cinfo);
    std::free(state->buffer);
    if (rc != 0) throw EJPEG(ErrorText(state->err));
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
