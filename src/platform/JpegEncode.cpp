#include <cstdlib>
#include <memory>

#include "platform/Jpeg.h"
#include "platform/JpegErrors.h"
#include "platform/SafeMath.h"

namespace vx {

using jpegio::ErrorManager;
using jpegio::ErrorText;
using jpegio::SetupErrors;

namespace {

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

}  // namespace vx
