#include "platform/JpegErrors.h"

#include "platform/Errors.h"

namespace vx::jpegio {

namespace {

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

extern "C" void OnOutput(j_common_ptr) {}

}  // namespace

void SetupErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.pub.output_message = OnOutput;
}

std::string ErrorText(const ErrorManager& err) {
    return FormatMessage(msg::JpegError, std::to_string(err.code));
}

}  // namespace vx::jpegio
