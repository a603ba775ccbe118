#include "platform/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "platform/Exif.h"
#include "platform/JpegErrors.h"
#include "platform/Orientation.h"
#include "platform/SafeMath.h"
#include "platform/Translation.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TJPEGImage, nullptr)

using jpegio::ErrorManager;
using jpegio::ErrorText;
using jpegio::SetupErrors;

namespace {

// The work bound. Every scan walks every block of the picture, so a small
// file made of many tiny scans keeps the decoder busy for minutes. Encoders
// write one to three scans for a sequential picture and about ten for a
// progressive one; the bound leaves ample room above that for pictures of
// every size the picture limit admits, and refuses the rest before the
// first scan is decoded.
constexpr std::uint64_t kMaxScans = 100;
// Scans x pixels: about twelve scans over the largest picture the picture
// limit admits, a hundred over a 40-megapixel photo.
constexpr std::uint64_t kMaxScanPixels = std::uint64_t(4) << 30;

constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kPhotoshopMarker = JPEG_APP0 + 13;
// Bound on the ICC profile a file may carry (libjpeg assembles it from up
// to 255 APP2 segments, about 16 MB).
constexpr std::size_t kMaxIccBytes = std::size_t(16) << 20;
// The joined APP13 image resources kept (16 segments).
constexpr std::size_t kMaxPhotoshopBytes = std::size_t(16) * 0xFFFF;

const std::uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // with its terminating zero
const char kPhotoshopId[] = "Photoshop 3.0";                // with its terminating zero

// The scans a stream holds and whether it ends with an end-of-image marker,
// from a walk over its markers (ITU T.81, B.1): marker segments carry their
// length; the entropy-coded data after a start-of-scan header runs to the
// next marker other than a stuffed 0xFF00 or a restart marker.
struct JpegLayout {
    std::uint64_t scans = 0;
    bool endMarker = false;
};

JpegLayout WalkMarkers(const std::uint8_t* data, std::size_t size) {
    JpegLayout layout;
    ByteReader r(data, size);
    try {
        if (r.ReadU16BE() != 0xFFD8) return layout;
        for (;;) {
            if (r.ReadU8() != 0xFF) return layout;  // libjpeg judges the damage
            std::uint8_t m = r.ReadU8();
            while (m == 0xFF) m = r.ReadU8();  // fill bytes
            if (m == 0xD9) {
                layout.endMarker = true;
                return layout;
            }
            if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length
            const std::uint16_t length = r.ReadU16BE();
            if (length < 2) return layout;
            r.Skip(length - 2u);
            if (m != 0xDA) continue;
            ++layout.scans;
            // Entropy-coded data up to the next real marker.
            for (;;) {
                const std::size_t pos = r.Position();
                const void* ff = std::memchr(data + pos, 0xFF, size - pos);
                if (!ff) return layout;
                r.Seek(std::size_t(static_cast<const std::uint8_t*>(ff) - data));
                if (r.Remaining() < 2) return layout;
                const std::uint8_t next = data[r.Position() + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                    r.Skip(next == 0xFF ? 1 : 2);
                    continue;
                }
                break;
            }
        }
    } catch (const EReadError&) {
        return layout;
    }
}

extern "C" void OnProgress(j_common_ptr cinfo);

struct ScanBound {
    jpeg_progress_mgr progress{};
    std::uint64_t pixels = 0;
};

bool WithinWorkBound(std::uint64_t scans, std::uint64_t pixels) {
    return scans <= kMaxScans && (pixels == 0 || scans <= kMaxScanPixels / pixels);
}

// A second guard inside the decoder, should its own count of scans ever
// outrun the walk's.
extern "C" void OnProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* bound = reinterpret_cast<ScanBound*>(cinfo->progress);
    const auto scans = std::uint64_t(reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number);
    if (WithinWorkBound(scans, bound->pixels)) return;
    jpegio::Fail(cinfo, JWRN_BOGUS_PROGRESSION);
}

struct DecodeRequest {
    int minWidth = 0;  // 0: full size
    int minHeight = 0;
    bool orient = true;
};

// State shared with the setjmp frames lives on the heap, reached through a
// pointer set before setjmp, so nothing depends on locals across longjmp.
struct DecodeState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    ScanBound bound;
    JpegLayout layout;
    DecodeRequest request;
    TBitmap* out = nullptr;
    TPictureMetadata metadata;
    std::vector<std::uint8_t> row;
    JOCTET* icc = nullptr;
    bool created = false;
};

enum class DecodeResult { ok, libraryError, tooLarge, tooMuchWork };

// The EXIF and XMP segments libjpeg saved, and the ICC profile it assembles.
void CollectMetadata(DecodeState* s) {
    TPictureMetadata& m = s->metadata;
    for (jpeg_saved_marker_ptr p = s->cinfo.marker_list; p; p = p->next) {
        const std::span<const std::uint8_t> body(p->data, p->data_length);
        // The image resources (IPTC among them, often after a preview) may
        // span several segments: they are joined, up to kMaxPhotoshopBytes.
        if (p->marker == kPhotoshopMarker) {
            if (body.size() > sizeof kPhotoshopId && std::memcmp(body.data(), kPhotoshopId, sizeof kPhotoshopId) == 0 &&
                m.Iptc.size() + body.size() <= kMaxPhotoshopBytes)
                m.Iptc.insert(m.Iptc.end(), body.begin() + sizeof kPhotoshopId, body.end());
            continue;
        }
        if (p->marker != kExifMarker) continue;
        if (m.Exif.empty() && body.size() > sizeof kExifId && std::memcmp(body.data(), kExifId, sizeof kExifId) == 0) {
            const auto tiff = FindTiffHeader(body);
            m.Exif.assign(tiff.begin(), tiff.end());
        } else if (m.Xmp.empty() && body.size() > sizeof kXmpId &&
                   std::memcmp(body.data(), kXmpId, sizeof kXmpId) == 0) {
            m.Xmp.assign(body.begin() + sizeof kXmpId, body.end());
        }
    }
    m.Orientation = ExifOrientation(m.Exif);
    unsigned int iccSize = 0;
    if (jpeg_read_icc_profile(&s->cinfo, &s->icc, &iccSize) && iccSize <= kMaxIccBytes)
        m.Icc.assign(s->icc, s->icc + iccSize);
}

// Reads the header: metadata, then the work bound. The caller has set up
// the error jump.
// data null: from the file (stdio source), which answers the end of the
// file as the memory source answers the end of the data.
void ReadHeader(DecodeState* s, const std::uint8_t* data, std::size_t size, std::FILE* file = nullptr) {
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    s->cinfo.mem->max_memory_to_use = long(std::min<std::size_t>(MaxPictureBytes() * 2, 0x7FFFFFFF));
    s->bound.progress.progress_monitor = OnProgress;
    s->cinfo.progress = &s->bound.progress;
    if (file) jpeg_stdio_src(&s->cinfo, file);
    else jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&s->cinfo, kExifMarker, 0xFFFF);
    jpeg_save_markers(&s->cinfo, kIccMarker, 0xFFFF);
    jpeg_save_markers(&s->cinfo, kPhotoshopMarker, 0xFFFF);
    jpeg_read_header(&s->cinfo, TRUE);
    CollectMetadata(s);
    s->bound.pixels = std::uint64_t(s->cinfo.image_width) * s->cinfo.image_height;
}

// The numerator n of the scale n/8 for the request.
unsigned ScaleNumerator(const jpeg_decompress_struct& cinfo, const DecodeRequest& req, int orientation) {
    if (req.minWidth <= 0 && req.minHeight <= 0) return 8;
    // Minimums apply to the upright picture.
    const bool swap = req.orient && orientation >= 5 && orientation <= 8;
    const std::uint64_t minW = std::uint64_t(std::max(swap ? req.minHeight : req.minWidth, 1));
    const std::uint64_t minH = std::uint64_t(std::max(swap ? req.minWidth : req.minHeight, 1));
    for (unsigned n = 1; n < 8; ++n) {
        // libjpeg rounds scaled sizes up (jdiv_round_up).
        const std::uint64_t w = (std::uint64_t(cinfo.image_width) * n + 7) / 8;
        const std::uint64_t h = (std::uint64_t(cinfo.image_height) * n + 7) / 8;
        if (w >= minW && h >= minH) return n;
    }
    return 8;
}

// ReadHeader inside its own error frame; false on a libjpeg error.
bool ReadHeaderOnly(DecodeState* s, const std::uint8_t* data, std::size_t size) {
    if (setjmp(s->err.jump)) return false;
    ReadHeader(s, data, size);
    return true;
}

// The output colour space of the file's: BGR straight from libjpeg, gray
// and CMYK through the row buffer.
void ChooseOutputSpace(DecodeState* s) {
    const J_COLOR_SPACE in = s->cinfo.jpeg_color_space;
    const bool cmyk = in == JCS_CMYK || in == JCS_YCCK;
    if (cmyk) s->cinfo.out_color_space = JCS_CMYK;
    else if (in == JCS_GRAYSCALE) s->cinfo.out_color_space = JCS_GRAYSCALE;
    else s->cinfo.out_color_space = JCS_EXT_BGR;
}

// The next output row as 24 bits (after jpeg_start_decompress, row buffer
// sized to 4 bytes a pixel).
void ReadOneRow(DecodeState* s, std::uint8_t* dst) {
    const std::size_t w = s->cinfo.output_width;
    if (s->cinfo.out_color_space == JCS_EXT_BGR) {
        JSAMPROW rows[1] = {dst};
        jpeg_read_scanlines(&s->cinfo, rows, 1);
        return;
    }
    JSAMPROW rows[1] = {s->row.data()};
    jpeg_read_scanlines(&s->cinfo, rows, 1);
    const std::uint8_t* src = s->row.data();
    if (s->cinfo.out_color_space == JCS_GRAYSCALE) {
        for (std::size_t x = 0; x < w; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
        return;
    }
    const bool adobeInverted = s->cinfo.saw_Adobe_marker;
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

DecodeResult RunDecode(DecodeState* s, const std::uint8_t* data, std::size_t size) {
    if (setjmp(s->err.jump)) return DecodeResult::libraryError;
    ReadHeader(s, data, size);
    if (!WithinWorkBound(s->layout.scans, s->bound.pixels)) return DecodeResult::tooMuchWork;
    const unsigned n = ScaleNumerator(s->cinfo, s->request, s->metadata.Orientation);
    s->cinfo.scale_num = n;
    s->cinfo.scale_denom = 8;
    ChooseOutputSpace(s);
    jpeg_calc_output_dimensions(&s->cinfo);
    const std::size_t w = s->cinfo.output_width, h = s->cinfo.output_height;
    // Size check before libjpeg allocates its own buffers.
    try {
        CheckPictureBytes(CheckedMul(AlignedRowBytes(w, 24), h));
        s->out->SetPixelFormat(TPixelFormat::pf24bit);
        // Every row is written below (a failed decode keeps no picture): no fill.
        s->out->SetSizeForOverwrite(int(w), int(h));
        s->row.resize(CheckedMul(w, 4));
    } catch (...) {
        return DecodeResult::tooLarge;
    }
    jpeg_start_decompress(&s->cinfo);
    while (s->cinfo.output_scanline < s->cinfo.output_height)
        ReadOneRow(s, s->out->ScanLine(int(s->cinfo.output_scanline)));
    jpeg_finish_decompress(&s->cinfo);
    return DecodeResult::ok;
}

void Release(DecodeState& s) {
    if (s.created) jpeg_destroy_decompress(&s.cinfo);
    s.created = false;
    std::free(s.icc);
    s.icc = nullptr;
}

[[noreturn]] void ThrowTooMuchWork(std::uint64_t scans, unsigned width, unsigned height) {
    throw EJPEG(FormatMessage(msg::JpegTooManyScans, std::to_string(scans),
                              std::to_string(width) + " x " + std::to_string(height)));
}

// Decodes into a 24-bit bitmap carrying the file's metadata; turned tells
// whether the pixels were turned upright.
TBitmap Decode(const std::uint8_t* data, std::size_t size, const DecodeRequest& request, bool* turned = nullptr) {
    if (size == 0) throw EJPEG(JpegErrorMessage(JERR_INPUT_EMPTY));
    TBitmap out;
    auto state = std::make_unique<DecodeState>();
    SetupErrors(state->err);
    state->cinfo.err = &state->err.pub;
    state->out = &out;
    state->request = request;
    state->layout = WalkMarkers(data, size);
    const DecodeResult rc = RunDecode(state.get(), data, size);
    const std::uint64_t scans = std::max<std::uint64_t>(state->layout.scans, std::uint64_t(state->cinfo.input_scan_number));
    const unsigned width = state->cinfo.image_width, height = state->cinfo.image_height;
    Release(*state);
    switch (rc) {
        case DecodeResult::ok: break;
        case DecodeResult::tooLarge: throw EOutOfMemory();
        case DecodeResult::tooMuchWork: ThrowTooMuchWork(scans, width, height);
        case DecodeResult::libraryError:
            if (state->err.code == JWRN_BOGUS_PROGRESSION) ThrowTooMuchWork(scans, width, height);
            throw EJPEG(ErrorText(state->err));
    }
    out.Metadata = std::move(state->metadata);
    out.Metadata.Truncated = state->err.truncated;
    const bool turn = request.orient && out.Metadata.Orientation >= 2 && out.Metadata.Orientation <= 8;
    if (turn) ApplyOrientation(out, out.Metadata.Orientation);
    out.Metadata.OrientationApplied = turn;
    if (turned) *turned = turn;
    return out;
}

}  // namespace

namespace msg {
const char* const JpegTruncated = VX_N("fichier JPEG tronqué");
const char* const JpegTooManyScans =
    VX_N("Image JPEG refusée : %s passes de décodage sur %s pixels dépassent la limite de travail du décodeur");
}  // namespace msg

TBitmap DecodeJpeg(const std::uint8_t* data, std::size_t size) {
    return Decode(data, size, DecodeRequest{0, 0, AutoOrient()});
}

TBitmap DecodeJpegScaled(const std::uint8_t* data, std::size_t size, int minWidth, int minHeight) {
    return Decode(data, size, DecodeRequest{std::max(minWidth, 1), std::max(minHeight, 1), AutoOrient()});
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

void TJPEGImage::SetEncoder(TJpegEncoder e) {
    if (e == encoder_) return;
    encoder_ = e;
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
        throw EJPEG(JpegErrorMessage(JERR_INPUT_EOF));
    }
    bool turned = false;
    TBitmap pixels = Decode(bytes.data(), bytes.size(), DecodeRequest{0, 0, AutoOrient()}, &turned);
    Metadata = pixels.Metadata;
    // A bitmap's copy and move leave its metadata behind: set it again.
    auto decoded = std::make_shared<TBitmap>(std::move(pixels));
    decoded->Metadata = Metadata;
    // Turned pixels are no longer what the bytes hold: a write encodes them.
    if (turned) data_.clear();
    else data_ = std::move(bytes);
    bitmap_ = std::move(decoded);
    Changed();
}

bool TJPEGImage::ReadInfo(TStream& stream, TPictureInfo& info) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ReadRemaining(stream, MaxPictureBytes());
    } catch (const EReadError&) {
        throw EJPEG(JpegErrorMessage(JERR_INPUT_EOF));
    }
    if (bytes.empty()) throw EJPEG(JpegErrorMessage(JERR_INPUT_EMPTY));
    auto s = std::make_unique<DecodeState>();
    SetupErrors(s->err);
    s->cinfo.err = &s->err.pub;
    const bool failed = !ReadHeaderOnly(s.get(), bytes.data(), bytes.size());
    const int w = int(s->cinfo.image_width), h = int(s->cinfo.image_height);
    const bool gray = s->cinfo.jpeg_color_space == JCS_GRAYSCALE;
    Release(*s);
    if (failed) throw EJPEG(ErrorText(s->err));
    // The refusals a load makes from the header alone.
    CheckPictureBytes(CheckedMul(AlignedRowBytes(std::size_t(w), 24), std::size_t(h)));
    const JpegLayout layout = WalkMarkers(bytes.data(), bytes.size());
    if (!WithinWorkBound(layout.scans, s->bound.pixels)) ThrowTooMuchWork(layout.scans, unsigned(w), unsigned(h));
    const int o = s->metadata.Orientation;
    const bool swap = AutoOrient() && o >= 5 && o <= 8;
    info.Width = swap ? h : w;
    info.Height = swap ? w : h;
    info.BitsPerPixel = gray ? 8 : 24;
    info.HasAlpha = false;
    info.Metadata = std::move(s->metadata);
    return true;
}

TBitmap TJPEGImage::ReleaseBitmap() {
    TBitmap out;
    if (bitmap_) {
        if (bitmap_.use_count() == 1) out = std::move(const_cast<TBitmap&>(*bitmap_));
        else out = *bitmap_;
    }
    bitmap_.reset();
    data_.clear();
    Changed();
    return out;
}

void TJPEGImage::TakeBitmap(TBitmap&& bitmap) {
    auto taken = std::make_shared<TBitmap>(std::move(bitmap));
    if (taken->PixelFormat() != TPixelFormat::pf24bit) taken->SetPixelFormat(TPixelFormat::pf24bit);
    bitmap_ = std::move(taken);
    data_.clear();
    Changed();
}

std::vector<std::uint8_t> TJPEGImage::Compress() const {
    if (!bitmap_) return {};
    if (encoder_ == TJpegEncoder::Standard) return EncodeJpeg(*bitmap_, quality_, grayscale_);
    TJpegEncodeSettings settings;
    settings.Grayscale = grayscale_;
    settings.Encoder = encoder_;
    return EncodeJpeg(*bitmap_, quality_, settings);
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
        encoder_ = j->encoder_;
        Metadata = j->Metadata;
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

// ---------------------------------------------------------------------------
// Rows straight from the file.

struct TJpegRowReader::TState : DecodeState {
    std::FILE* File = nullptr;
    bool Finished = false;
};

namespace {

int OpenRows(TJpegRowReader::TState* s) {
    if (setjmp(s->err.jump)) return 1;
    ReadHeader(s, nullptr, 0, s->File);
    return 0;
}

int StartRows(TJpegRowReader::TState* s, unsigned scale) {
    if (setjmp(s->err.jump)) return 1;
    s->cinfo.scale_num = scale;
    s->cinfo.scale_denom = 8;
    ChooseOutputSpace(s);
    jpeg_calc_output_dimensions(&s->cinfo);
    s->row.resize(CheckedMul(std::size_t(s->cinfo.output_width), 4));
    jpeg_start_decompress(&s->cinfo);
    return 0;
}

int ReadRowsOf(TJpegRowReader::TState* s, std::uint8_t* const* rows, int count) {
    if (setjmp(s->err.jump)) return 1;
    for (int i = 0; i < count; ++i) ReadOneRow(s, rows[i]);
    if (s->cinfo.output_scanline >= s->cinfo.output_height && !s->Finished) {
        jpeg_finish_decompress(&s->cinfo);
        s->Finished = true;
    }
    return 0;
}

}  // namespace

TJpegRowReader::TJpegRowReader(const std::string& path) : s_(std::make_unique<TState>()) {
    s_->File = std::fopen(path.c_str(), "rb");
    if (!s_->File) throw EFOpenError(path);
    SetupErrors(s_->err);
    s_->cinfo.err = &s_->err.pub;
    if (OpenRows(s_.get()) != 0) Fail();
    // One scan: libjpeg decodes it row by row. Several scans need the
    // whole picture's coefficients, and a turned picture its last rows
    // first: both are read whole (DecodeJpeg).
    const int o = s_->metadata.Orientation;
    streamable_ = !jpeg_has_multiple_scans(&s_->cinfo) && !(AutoOrient() && o >= 2 && o <= 8) &&
                  s_->cinfo.image_width > 0 && s_->cinfo.image_height > 0;
    metadata_ = s_->metadata;
}

TJpegRowReader::~TJpegRowReader() {
    if (!s_) return;
    Release(*s_);
    if (s_->File) std::fclose(s_->File);
}

void TJpegRowReader::Fail() {
    const std::string text = ErrorText(s_->err);
    const int code = s_->err.code;
    Release(*s_);
    if (code == JWRN_BOGUS_PROGRESSION)
        ThrowTooMuchWork(std::uint64_t(s_->cinfo.input_scan_number), s_->cinfo.image_width, s_->cinfo.image_height);
    if (code == JERR_OUT_OF_MEMORY) throw EOutOfMemory();
    throw EJPEG(text);
}

// libjpeg's scaled size: the stored size times n/8, rounded up (jdiv_round_up).
static int ScaledSide(JDIMENSION side, unsigned n) { return int((std::uint64_t(side) * n + 7) / 8); }

int TJpegRowReader::Width() const { return ScaledSide(s_->cinfo.image_width, scale_); }
bool TJpegRowReader::Truncated() const { return s_->err.truncated; }
int TJpegRowReader::Height() const { return ScaledSide(s_->cinfo.image_height, scale_); }
int TJpegRowReader::StoredWidth() const { return int(s_->cinfo.image_width); }
int TJpegRowReader::StoredHeight() const { return int(s_->cinfo.image_height); }

void TJpegRowReader::SetScale(unsigned numerator) {
    if (!started_) scale_ = std::clamp(numerator, 1u, 8u);
}

void TJpegRowReader::Read(std::uint8_t* const* rows, int count) {
    if (!started_) {
        if (StartRows(s_.get(), scale_) != 0) Fail();
        if (int(s_->cinfo.output_width) != Width() || int(s_->cinfo.output_height) != Height())
            throw EJPEG(JpegErrorMessage(JERR_BAD_DCTSIZE));
        started_ = true;
    }
    if (ReadRowsOf(s_.get(), rows, count) != 0) Fail();
}

}  // namespace vx
