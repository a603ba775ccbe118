#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/Jpeg.h"
#include "platform/JpegErrors.h"
#include "platform/JpegTrellis.h"
#include "platform/SafeMath.h"

namespace vx {

using jpegio::ErrorManager;
using jpegio::ErrorText;
using jpegio::SetupErrors;

namespace {

// Rows handed to libjpeg per call.
constexpr int kRowBatch = 16;

// The encoded bytes go to a vector the state owns: on every way out,
// libjpeg's error included, the vector frees what it holds (libjpeg's
// memory destination frees its first buffer when it grows, while the
// pointer the caller passed still names it).
// With a sink, a full buffer goes to the sink and is used again: the
// bytes leave as they are made.
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t> bytes;
    TJpegByteSink sink;
    std::uint64_t sent = 0;
};

constexpr std::size_t kFirstOutput = std::size_t(64) << 10;

extern "C" void InitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    bool ok = true;
    try {
        d->bytes.resize(kFirstOutput);
    } catch (...) {
        ok = false;
    }
    if (!ok) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    d->pub.next_output_byte = d->bytes.data();
    d->pub.free_in_buffer = d->bytes.size();
}

extern "C" boolean EmptyDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    const std::size_t used = d->bytes.size();
    if (d->sink) {
        d->sink(d->bytes.data(), used);
        d->sent += used;
        d->pub.next_output_byte = d->bytes.data();
        d->pub.free_in_buffer = used;
        return TRUE;
    }
    bool ok = true;
    try {
        d->bytes.resize(used * 2);
    } catch (...) {
        ok = false;
    }
    if (!ok) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    d->pub.next_output_byte = d->bytes.data() + used;
    d->pub.free_in_buffer = d->bytes.size() - used;
    return TRUE;
}

extern "C" void TermDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->bytes.resize(d->bytes.size() - d->pub.free_in_buffer);
    if (d->sink && !d->bytes.empty()) {
        d->sink(d->bytes.data(), d->bytes.size());
        d->sent += d->bytes.size();
        d->bytes.clear();
    }
}

struct EncodeState {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    const TJpegEncodeSettings* settings = nullptr;
    VectorDestination dest{};
    bool created = false;
};

int StartEncode(EncodeState* s, int width, int height, int quality) {
    if (setjmp(s->err.jump)) return 1;
    const TJpegEncodeSettings& opt = *s->settings;
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    s->dest.pub.init_destination = InitDestination;
    s->dest.pub.empty_output_buffer = EmptyDestination;
    s->dest.pub.term_destination = TermDestination;
    s->cinfo.dest = &s->dest.pub;
    s->cinfo.image_width = JDIMENSION(width);
    s->cinfo.image_height = JDIMENSION(height);
    // The bitmap's rows are blue, green, red: libjpeg reads them as they are.
    s->cinfo.input_components = 3;
    s->cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&s->cinfo);
    s->cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&s->cinfo, quality, TRUE);
    if (opt.Grayscale) jpeg_set_colorspace(&s->cinfo, JCS_GRAYSCALE);
    else jpegio::SetSubsampling(s->cinfo, opt.Subsampling);
    s->cinfo.density_unit = opt.DensityUnit;
    s->cinfo.X_density = opt.XDensity;
    s->cinfo.Y_density = opt.YDensity;
    if (opt.OptimizeCoding) s->cinfo.optimize_coding = TRUE;
    // After the colour space: the script depends on the components.
    if (opt.Progressive) jpeg_simple_progression(&s->cinfo);
    jpeg_start_compress(&s->cinfo, TRUE);
    for (const TJpegSegment& seg : opt.Segments)
        jpeg_write_marker(&s->cinfo, seg.Marker, seg.Data.data(), unsigned(seg.Data.size()));
    if (!opt.IccProfile.empty())
        jpeg_write_icc_profile(&s->cinfo, opt.IccProfile.data(), unsigned(opt.IccProfile.size()));
    return 0;
}

int WriteRows(EncodeState* s, const std::uint8_t* const* rows, int count) {
    if (setjmp(s->err.jump)) return 1;
    for (int done = 0; done < count;) {
        const int n = std::min(kRowBatch, count - done);
        JSAMPROW batch[kRowBatch];
        for (int i = 0; i < n; ++i) batch[i] = const_cast<JSAMPROW>(rows[done + i]);
        jpeg_write_scanlines(&s->cinfo, batch, JDIMENSION(n));
        done += n;
    }
    return 0;
}

int FinishEncode(EncodeState* s) {
    if (setjmp(s->err.jump)) return 1;
    jpeg_finish_compress(&s->cinfo);
    return 0;
}

void ReleaseEncode(EncodeState& s) {
    if (s.created) jpeg_destroy_compress(&s.cinfo);
    s.created = false;
    std::vector<std::uint8_t>().swap(s.dest.bytes);
}

}  // namespace

struct TJpegRowEncoder::TState : EncodeState {
    TJpegEncodeSettings Settings;
};

TJpegRowEncoder::TJpegRowEncoder(int width, int height, int quality, const TJpegEncodeSettings& settings)
    : s_(std::make_unique<TState>()) {
    if (settings.IccProfile.size() > kMaxJpegIccBytes)
        throw EJPEG(FormatMessage(msg::JpegError, std::to_string(JERR_BAD_LENGTH)));
    s_->Settings = settings;
    SetupErrors(s_->err);
    s_->cinfo.err = &s_->err.pub;
    s_->settings = &s_->Settings;
    if (StartEncode(s_.get(), width, height, quality) != 0) Fail();
}

TJpegRowEncoder::~TJpegRowEncoder() {
    if (s_) ReleaseEncode(*s_);
}

void TJpegRowEncoder::Fail() {
    const std::string text = ErrorText(s_->err);
    const int code = s_->err.code;
    ReleaseEncode(*s_);
    // libjpeg's own allocations and the output's growth: the program's
    // out-of-memory error, which a parallel batch answers by going on alone.
    if (code == JERR_OUT_OF_MEMORY) throw EOutOfMemory();
    throw EJPEG(text);
}

void TJpegRowEncoder::Write(const std::uint8_t* const* rows, int count) {
    if (count > 0 && WriteRows(s_.get(), rows, count) != 0) Fail();
}

void TJpegRowEncoder::SendTo(TJpegByteSink sink) { s_->dest.sink = std::move(sink); }

std::uint64_t TJpegRowEncoder::BytesSent() const { return s_->dest.sent; }

std::vector<std::uint8_t> TJpegRowEncoder::Finish() {
    if (FinishEncode(s_.get()) != 0) Fail();
    std::vector<std::uint8_t> out = std::move(s_->dest.bytes);
    ReleaseEncode(*s_);
    return out;
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality, const TJpegEncodeSettings& settings) {
    if (bitmap.Empty()) return {};
    if (settings.Encoder != TJpegEncoder::Standard) return EncodeJpegSmallest(bitmap, quality, settings);
    if (settings.IccProfile.size() > kMaxJpegIccBytes)
        throw EJPEG(FormatMessage(msg::JpegError, std::to_string(JERR_BAD_LENGTH)));
    const TBitmap* src = &bitmap;
    TBitmap converted;
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit) {
        converted = To24Bit(bitmap);
        src = &converted;
    }
    TJpegRowEncoder encoder(src->Width(), src->Height(), quality, settings);
    const std::uint8_t* rows[kRowBatch];
    for (int first = 0; first < src->Height(); first += kRowBatch) {
        const int count = std::min(kRowBatch, src->Height() - first);
        for (int i = 0; i < count; ++i) rows[i] = src->ScanLine(first + i);
        encoder.Write(rows, count);
    }
    return encoder.Finish();
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality, bool grayscale) {
    TJpegEncodeSettings settings;
    settings.Grayscale = grayscale;
    return EncodeJpeg(bitmap, quality, settings);
}

}  // namespace vx
