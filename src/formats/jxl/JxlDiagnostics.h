// libjxl's diagnostic lines kept off the standard error.
//
// libjxl 0.7 as Debian builds it prints a line on the standard error for
// every check that fails inside it ("./lib/jxl/dec_bit_reader.h:212:
// JXL_FAILURE: ..."), then one per function that passes the failure up
// ("JXL_RETURN_IF_ERROR code=1: ...") and one from its API ("frame
// processing failed"), all through vfprintf(stderr, "%s:%d: ...", __FILE__,
// __LINE__, ...) from its own code; its API has no switch for them. A
// damaged picture thus fills the user's terminal before our one French line.
//
// The programs define the two vfprintf entry points a library can call (the
// fortified one, which Debian's build uses, and the plain one). The dynamic
// linker binds every library's calls to an executable's definitions first,
// so libjxl's calls come here. A call made from inside libjxl, to the
// standard error, with that format and one of libjxl's source files, is
// dropped; every other call goes on to the C library unchanged: the
// program's own lines, other libraries', and libjxl's lines before an abort
// (JXL_ASSERT, JXL_CHECK, JXL_DASSERT, JXL_ABORT), which belong to the crash
// report. Nothing touches descriptor 2, so other threads' lines, sanitizer
// reports and crash output arrive as they are written, in order.
//
// The environment variable VELOXIMAG_JXL_DIAGNOSTICS=1 keeps libjxl's lines
// (read once, at the first line libjxl prints).
#pragma once

namespace vx {

// Records the library whose lines are filtered: the handle dlopen gave for
// libjxl. Until it is called nothing is filtered.
void NoteJxlLibrary(void* handle);

// Whether a line printed from libjxl with this format, whose first argument
// (the source file) is file, is one of the diagnostics dropped. Pure.
bool IsDroppedJxlDiagnostic(const char* format, const char* file);

}  // namespace vx
