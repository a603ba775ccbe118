// libjpeg's error handling for the platform's JPEG decoder and encoders:
// errors jump back to the call that started the work, which then raises EJPEG
// with the library's message; and the set-up both encoders share. Internal to
// the platform's JPEG files.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/Jpeg.h"

namespace vx::jpegio {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code = 0;
    // The compressed data ran out: the source then hands libjpeg an
    // end-of-image marker, which is all a file cut after its last scan lacks.
    bool dataEnded = false;
    // The decoder wanted more data after that: the file was cut inside its
    // entropy-coded data, and libjpeg fills the rest of the picture.
    bool truncated = false;
    char text[JMSG_LENGTH_MAX] = {0};
};

// Installs the handlers on err (call before jpeg_create_*).
void SetupErrors(ErrorManager& err);
// The user's message for the error err holds.
std::string ErrorText(const ErrorManager& err);
// Records code (a libjpeg message number without parameters) with the
// library's text as the error, and jumps back to the work's start.
[[noreturn]] void Fail(j_common_ptr cinfo, int code);

// The luma sampling factors of a chroma subsampling (2x2 for 4:2:0, 2x1 for
// 4:2:2, 1x1 for 4:4:4), every chroma component at 1x1.
void SetSubsampling(jpeg_compress_struct& cinfo, TChromaSubsampling s);

}  // namespace vx::jpegio
