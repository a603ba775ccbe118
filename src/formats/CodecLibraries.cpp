#include "formats/CodecLibraries.h"

#include <dlfcn.h>

#include <string>

#include "formats/LibraryReader.h"
#include "formats/jxl/JxlDiagnostics.h"
#include "platform/Errors.h"
#include "platform/Translation.h"

// The names the build found the libraries under (their sonames), given by
// the build; these are Debian 12's.
#ifndef VX_HEIF_SONAME
#define VX_HEIF_SONAME "libheif.so.1"
#endif
#ifndef VX_JXL_SONAME
#define VX_JXL_SONAME "libjxl.so.0.7"
#endif
#ifndef VX_JXL_THREADS_SONAME
#define VX_JXL_THREADS_SONAME "libjxl_threads.so.0.7"
#endif

namespace vx {

namespace {

// One opened library: its handle, or why it could not be opened. The
// handle is never closed: the functions taken from it serve until the
// process ends.
void* Open(const char* name, std::string& error) {
    if (!error.empty()) return nullptr;
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = TrFormat("bibliothèque %s introuvable (%s)", {name, why ? why : Tr("raison inconnue")});
    }
    return handle;
}

template <class F>
void Take(void* handle, const char* library, const char* name, F& function, std::string& error) {
    if (!error.empty()) return;
    function = reinterpret_cast<F>(::dlsym(handle, name));
    if (!function) error = TrFormat("fonction %s absente de la bibliothèque %s", {name, library});
}

template <class Table>
struct TLoaded {
    Table Functions;
    std::string Error;  // empty when every function was found
};

}  // namespace

#define VX_TAKE(name) Take(handle, library, #name, t.Functions.name, t.Error);

const THeifLibrary& HeifLibrary() {
    static const TLoaded<THeifLibrary> loaded = [] {
        TLoaded<THeifLibrary> t;
        const char* library = VX_HEIF_SONAME;
        void* handle = Open(library, t.Error);
        VX_HEIF_FUNCTIONS(VX_TAKE)
        return t;
    }();
    if (!loaded.Error.empty()) libreader::Fail("HEIF", loaded.Error);
    return loaded.Functions;
}

const TJxlLibrary& JxlLibrary() {
    static const TLoaded<TJxlLibrary> loaded = [] {
        TLoaded<TJxlLibrary> t;
        {
            const char* library = VX_JXL_SONAME;
            void* handle = Open(library, t.Error);
            NoteJxlLibrary(handle);
            VX_JXL_FUNCTIONS(VX_TAKE)
        }
        {
            const char* library = VX_JXL_THREADS_SONAME;
            void* handle = Open(library, t.Error);
            VX_JXL_THREADS_FUNCTIONS(VX_TAKE)
        }
        return t;
    }();
    if (!loaded.Error.empty()) libreader::Fail("JPEG XL", loaded.Error);
    return loaded.Functions;
}

const TButteraugliLibrary& ButteraugliLibrary() {
    static const TLoaded<TButteraugliLibrary> loaded = [] {
        TLoaded<TButteraugliLibrary> t;
        const char* library = VX_JXL_SONAME;
        void* handle = Open(library, t.Error);
        NoteJxlLibrary(handle);
        VX_BUTTERAUGLI_FUNCTIONS(VX_TAKE)
        return t;
    }();
    if (!loaded.Error.empty()) throw Exception(TrFormat("Erreur de mesure : %s", {loaded.Error}));
    return loaded.Functions;
}

#undef VX_TAKE

}  // namespace vx
