#include <algorithm>
#include <cstdlib>
#include <memory>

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

struct EncodeState {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    const TBitmap* in = nullptr;
    const TJpegEncodeSettings* settings = nullptr;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
};

void SetSubsampling(jpeg_compress_struct& cinfo, TChromaSubsampling s) {
    int h = 2, v = 2;
    if (s == TChromaSubsampling::cs444) h = v = 1;
    else if (s == TChromaSubsampling::cs422) v = 1;
    cinfo.comp_info[0].h_samp_factor = h;
    cinfo.comp_info[0].v_samp_factor = v;
    for (int c = 1; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
}

int RunEncode(EncodeState* s, int quality) {
    if (setjmp(s->err.jump)) return 1;
    const TJpegEncodeSettings& opt = *s->settings;
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    jpeg_mem_dest(&s->cinfo, &s->buffer, &s->size);
    s->cinfo.image_width = JDIMENSION(s->in->Width());
    s->cinfo.image_height = JDIMENSION(s->in->Height());
    // The bitmap's rows are blue, green, red: libjpeg reads them as they are.
    s->cinfo.input_components = 3;
    s->cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&s->cinfo);
    s->cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&s->cinfo, quality, TRUE);
    if (opt.Grayscale) jpeg_set_colorspace(&s->cinfo, JCS_GRAYSCALE);
    else SetSubsampling(s->cinfo, opt.Subsampling);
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
    JSAMPROW rows[kRowBatch];
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
        const int first = int(s->cinfo.next_scanline);
        const int count = std::min(kRowBatch, int(s->cinfo.image_height) - first);
        for (int i = 0; i < count; ++i) rows[i] = const_cast<JSAMPROW>(s->in->ScanLine(first + i));
        jpeg_write_scanlines(&s->cinfo, rows, JDIMENSION(count));
    }
    jpeg_finish_compress(&s->cinfo);
    return 0;
}

}  // namespace

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality, const TJpegEncodeSettings& settings) {
    if (bitmap.Empty()) return {};
    if (settings.Encoder == TJpegEncoder::Smallest) return EncodeJpegSmallest(bitmap, quality, settings);
    if (settings.IccProfile.size() > kMaxJpegIccBytes)
        throw EJPEG(FormatMessage(msg::JpegError, std::to_string(JERR_BAD_LENGTH)));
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
    state->settings = &settings;
    const int rc = RunEncode(state.get(), quality);
    std::vector<std::uint8_t> out;
    if (rc == 0 && state->buffer) out.assign(state->buffer, state->buffer + state->size);
    if (state->created) jpeg_destroy_compress(&state->cinfo);
    std::free(state->buffer);
    if (rc != 0) throw EJPEG(ErrorText(state->err));
    return out;
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality, bool grayscale) {
    TJpegEncodeSettings settings;
    settings.Grayscale = grayscale;
    return EncodeJpeg(bitmap, quality, settings);
}

}  // namespace vx
