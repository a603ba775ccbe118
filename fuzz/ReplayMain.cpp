// A plain main() for builds without libFuzzer: feeds every file named on the
// command line, or found in a folder named there, to the target once.
// Missing folders are skipped; names beginning with "." are ignored. A replay
// that finds no input at all fails: a target whose seeds went missing would
// otherwise pass while checking nothing.
//
// The replay holds every input to the memory limits the fuzzers run with
// (tools/fuzz.sh: -malloc_limit_mb, -rss_limit_mb), so an input that once
// made a reader ask for gigabytes fails here too: one allocation above
// VX_FUZZ_MALLOC_MB (default 256) or a peak resident size above
// VX_FUZZ_RSS_MB (default 512) while the input is read ends the replay.
// Builds with a sanitizer keep the sanitizer's own allocator and limits.
//
// A fault (an exception from outside the program's error hierarchy, on the
// replay's thread or on a library's own thread, or an abort) ends the replay
// with exit status 1 and a line naming the input and what went wrong, so a
// test log says which file to look at.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#if defined(__SANITIZE_ADDRESS__)
#define VX_REPLAY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define VX_REPLAY_SANITIZED 1
#endif
#endif

namespace {

std::size_t LimitFromEnvironment(const char* name, std::size_t megabytes) {
    if (const char* v = std::getenv(name)) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(v, &end, 10);
        if (end != v && *end == '\0' && n > 0) megabytes = std::size_t(n);
    }
    return megabytes << 20;
}

const std::size_t kMallocLimit = LimitFromEnvironment("VX_FUZZ_MALLOC_MB", 256);
const std::size_t kRssLimit = LimitFromEnvironment("VX_FUZZ_RSS_MB", 512);

// The input being replayed, for the messages of the handlers below; they
// may run inside the allocator or a signal handler, so it is a plain C string.
const char* g_input = "(no input yet)";

// Writes "replay: <input>: <what><detail>\n" without allocating.
void Report(const char* what, const char* detail = "") {
    for (const char* part : {"replay: ", g_input, ": ", what, detail, "\n"})
        if (const std::size_t n = std::strlen(part)) (void)!write(2, part, n);
}

// An exception nobody caught (on any thread), or std::terminate called.
[[noreturn]] void OnTerminate() {
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            Report("fault: uncaught exception: ", x.what());
        } catch (...) {
            Report("fault: uncaught exception of an unknown type");
        }
    } else {
        Report("fault: std::terminate called");
    }
    std::_Exit(1);
}

// An abort: a broken invariant of the target, a sanitizer report ending the
// process, a library's own assertion. Their text is already on stderr.
extern "C" void OnAbort(int) {
    Report("fault: aborted (the lines above say why)");
    _exit(1);
}

// The peak resident size of the process since the last reset, in bytes.
// Not judged under a sanitizer, whose shadow memory counts as resident.
[[maybe_unused]] std::size_t PeakResident() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    std::size_t kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtoull(line + 6, nullptr, 10);
    std::fclose(f);
    return kb << 10;
}

// Starts a new peak (Linux: "5" in clear_refs resets VmHWM to the current size).
void ResetPeakResident() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

}  // namespace

#ifndef VX_REPLAY_SANITIZED
// Every allocation of the process, the libraries' included, passes through
// these before glibc's allocator.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

static void CheckAllocation(std::size_t bytes) {
    if (bytes <= kMallocLimit || kMallocLimit == 0) return;
    char msg[128];
    std::snprintf(msg, sizeof msg, "one allocation of %zu bytes exceeds the limit of %zu", bytes, kMallocLimit);
    Report(msg);
    std::_Exit(3);
}

void* malloc(std::size_t bytes) {
    CheckAllocation(bytes);
    return __libc_malloc(bytes);
}
void* calloc(std::size_t count, std::size_t size) {
    if (size && count > SIZE_MAX / size) return nullptr;
    CheckAllocation(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t bytes) {
    CheckAllocation(bytes);
    return __libc_realloc(p, bytes);
}
void* memalign(std::size_t alignment, std::size_t bytes) {
    CheckAllocation(bytes);
    return __libc_memalign(alignment, bytes);
}
void* aligned_alloc(std::size_t alignment, std::size_t bytes) { return memalign(alignment, bytes); }
int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) {
    void* p = memalign(alignment, bytes);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}
#endif

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path p(argv[i]);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            for (const auto& e : fs::directory_iterator(p, ec))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
        } else if (fs::is_regular_file(p, ec)) {
            files.push_back(p);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    std::sort(files.begin(), files.end());
    std::set_terminate(OnTerminate);
    std::signal(SIGABRT, OnAbort);
    for (const auto& f : files) {
        const std::string name = f.string();
        std::ifstream in(f, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::fprintf(stderr, "%s\n", name.c_str());
        g_input = name.c_str();
        ResetPeakResident();
        try {
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        } catch (const std::exception& e) {
            Report("fault: exception from outside the program's errors: ", e.what());
            return 1;
        } catch (...) {
            Report("fault: exception of an unknown type");
            return 1;
        }
        g_input = "(between inputs)";
#ifndef VX_REPLAY_SANITIZED
        if (const std::size_t peak = PeakResident(); peak > kRssLimit) {
            std::fprintf(stderr, "replay: %s took a peak of %zu MB, above the limit of %zu MB\n", f.string().c_str(),
                         peak >> 20, kRssLimit >> 20);
            return 1;
        }
#endif
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
