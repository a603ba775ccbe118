// This file defines vfprintf and the C library's fortified __vfprintf_chk:
// the header's inline fortified wrappers would clash with those definitions.
#undef _FORTIFY_SOURCE

#include "formats/jxl/JxlDiagnostics.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args);
int vfprintf(FILE* stream, const char* format, va_list args);
}

namespace vx {

namespace {

// libjxl's link map once loaded (null before).
std::atomic<const link_map*> gJxl{nullptr};

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

bool Shown() {
    static const bool shown = [] {
        const char* v = std::getenv("VELOXIMAG_JXL_DIAGNOSTICS");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return shown;
}

// Whether the code at address belongs to libjxl.
bool FromJxl(const void* address) {
    const link_map* jxl = gJxl.load(std::memory_order_acquire);
    if (!jxl || !address) return false;
    Dl_info info;
    link_map* map = nullptr;
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return false;
    return map == jxl;
}

// A call about to be made: true when it is one of libjxl's diagnostics,
// which is then not printed.
bool Drop(FILE* stream, const char* format, va_list args, const void* caller) {
    // The cheap tests first: every other line of the process passes here.
    if (stream != stderr || !format || !StartsWith(format, "%s:%d: ")) return false;
    if (!FromJxl(caller)) return false;
    va_list copy;
    va_copy(copy, args);
    const char* file = va_arg(copy, const char*);
    va_end(copy);
    return IsDroppedJxlDiagnostic(format, file) && !Shown();
}

// What the dropped call would have returned: the length of its text.
int Length(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return n;
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void NoteJxlLibrary(void* handle) {
    link_map* map = nullptr;
    if (handle && ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0) gJxl.store(map, std::memory_order_release);
}

bool IsDroppedJxlDiagnostic(const char* format, const char* file) {
    if (!format || !file || !StartsWith(format, "%s:%d: ")) return false;
    // libjxl's sources, as its build names them: "./lib/jxl/..." for
    // Debian's, an absolute path ending in the same for others.
    if (!std::strstr(file, "lib/jxl/")) return false;
    // The lines printed just before libjxl aborts stay: they explain a crash.
    const char* what = format + std::strlen("%s:%d: ");
    for (const char* fatal : {"JXL_ASSERT", "JXL_CHECK", "JXL_DASSERT", "JXL_ABORT"})
        if (StartsWith(what, fatal)) return false;
    return true;
}

}  // namespace vx

// The process's entry points. Each finds the C library's own function once
// (the next definition after the program's) and hands every call on to it
// but the dropped ones.
extern "C" int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args) {
    using F = int (*)(FILE*, int, const char*, va_list);
    static const F next = vx::Next<F>("__vfprintf_chk");
    if (!next) return -1;
    if (vx::Drop(stream, format, args, __builtin_return_address(0))) return vx::Length(format, args);
    return next(stream, flag, format, args);
}

extern "C" int vfprintf(FILE* stream, const char* format, va_list args) {
    using F = int (*)(FILE*, const char*, va_list);
    static const F next = vx::Next<F>("vfprintf");
    if (!next) return -1;
    if (vx::Drop(stream, format, args, __builtin_return_address(0))) return vx::Length(format, args);
    return next(stream, format, args);
}
