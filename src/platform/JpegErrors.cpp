#include "platform/JpegErrors.h"

#include "platform/Errors.h"
#include "platform/Jpeg.h"

namespace vx::jpegio {

namespace {

extern "C" void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->code = err->pub.msg_code;
    (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

extern "C" void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // The memory source answers the end of the data with an end-of-image
    // marker and this warning. A file whose last scan is complete needs
    // nothing more and decodes whole. Any further complaint means the
    // decoder wanted data the file does not have: it was cut inside its
    // entropy-coded data (or a segment). As libjpeg does by default, the
    // part that decoded is kept and the rest is filled (gray), with a
    // warning. A file cut before its first scan, or inside the first row of
    // blocks of its first scan, has no picture to show: that is an error,
    // so a short file that declares a huge picture costs no time filling it.
    if (err->pub.msg_code == JWRN_JPEG_EOF) {
        err->dataEnded = true;
        return;
    }
    if (!err->dataEnded) return;
    if (cinfo->is_decompressor) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number <= 1 && d->input_iMCU_row == 0) Fail(cinfo, JWRN_JPEG_EOF);
    }
    err->truncated = true;
}

extern "C" void OnOutput(j_common_ptr) {}

}  // namespace

void SetupErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.pub.output_message = OnOutput;
}

void Fail(j_common_ptr cinfo, int code) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->pub.msg_code = code;
    err->code = code;
    (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

std::string ErrorText(const ErrorManager& err) {
    std::string text = FormatMessage(msg::JpegError, std::to_string(err.code));
    if (err.text[0]) text += std::string(" : ") + err.text;
    return text;
}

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

}  // namespace vx::jpegio

namespace vx {

std::string JpegErrorMessage(int code) {
    jpegio::ErrorManager err;
    jpegio::SetupErrors(err);
    jpeg_common_struct common{};
    common.err = &err.pub;
    err.pub.msg_code = code;
    err.code = code;
    (*err.pub.format_message)(&common, err.text);
    return jpegio::ErrorText(err);
}


}  // namespace vx
