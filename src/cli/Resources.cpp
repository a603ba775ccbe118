#include "cli/Resources.h"

#include "cli/Limits.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "convert/OutputFile.h"
#include "platform/PictureFormats.h"
#include "platform/Streams.h"

namespace vx::cli {

std::uint64_t TMemoryBudget::Acquire(std::uint64_t bytes) {
    // Clamped to 1..budget_: with a budget of 100, requests of 0, 40 and 250 become 1, 40 and 100.
    const std::uint64_t want = bytes < budget_ ? (bytes ? bytes : 1) : budget_;
    std::unique_lock lock(mutex_);
    if (want == budget_) {
        // The whole budget: later requests wait behind this one, so it is
        // not starved by a stream of small pictures.
        ++waitingWhole_;
        freed_.wait(lock, [&] { return inUse_ == 0; });
        // Smaller requests held back by this count need no wake here: inUse_ is about to become
        // the whole budget, and Release wakes them later.
        --waitingWhole_;
    } else {
        // With a budget of 100 and 70 in use, a request for 30 goes ahead and one for 31 waits.
        freed_.wait(lock, [&] { return waitingWhole_ == 0 && (inUse_ == 0 || inUse_ + want <= budget_); });
    }
    inUse_ += want;
    return want;
}

void TMemoryBudget::Release(std::uint64_t granted) {
    {
        std::lock_guard lock(mutex_);
        // Stops at zero, since an unsigned count would wrap to a huge value and block later
        // requests.
        inUse_ -= granted <= inUse_ ? granted : inUse_;
    }
    // Waiters have different conditions, so waking just one could pick a job that still cannot go
    // on while another could.
    freed_.notify_all();
}

std::uint64_t TMemoryBudget::InUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

bool ReservedMemoryIsCounted() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) return true;
    std::ifstream mode("/proc/sys/vm/overcommit_memory");
    int v = 0;
    // Mode 2 is strict commit accounting. A file that cannot be read fails the extraction and
    // gives false.
    return mode >> v && v == 2;
}

namespace {

void* RunWorkerBody(void* arg) {
    // Takes over the function object the constructor allocated and frees it when the body is done.
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

std::size_t ThreadStackSize() {
    constexpr std::size_t kDefault = std::size_t(8) << 20;
    rlimit rl{};
    if (::getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kDefault;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with pages of 4096 bytes, 5000 becomes 8192.
    const std::size_t size = (std::size_t(rl.rlim_cur) + page - 1) / page * page;
    return size < kDefault / 8 ? kDefault / 8 : size;
}

}  // namespace

TWorkerThread::TWorkerThread(std::function<void()> body) {
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t size = ThreadStackSize();
    // One page more than the stack, for the guard below it.
    mapped_ = size + page;
    void* base = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE,
                        -1, 0);
    if (base == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "thread stack");
    stack_ = base;
    // The lowest page stays unmapped for access, so an overflow faults
    // instead of writing into whatever lies below.
    ::mprotect(base, page, PROT_NONE);
    pthread_attr_t attr;
    int rc = ::pthread_attr_init(&attr);
    if (rc == 0) {
        // The stack starts above the guard page. The guard is set up by hand because pthreads adds
        // none to a stack supplied by the caller.
        rc = ::pthread_attr_setstack(&attr, static_cast<char*>(base) + page, size);
        auto* arg = new std::function<void()>(std::move(body));
        if (rc == 0) rc = ::pthread_create(&thread_, &attr, RunWorkerBody, arg);
        // The new thread owns arg only if pthread_create succeeded.
        if (rc != 0) delete arg;
        ::pthread_attr_destroy(&attr);
    }
    // A constructor that throws gets no destructor call, so the mapping must be given back here.
    if (rc != 0) {
        ::munmap(stack_, mapped_);
        stack_ = nullptr;
        throw std::system_error(rc, std::generic_category(), "thread");
    }
    joinable_ = true;
}

// The stack is unmapped only after pthread_join, because the thread runs on it until then. A
// second call does nothing, so the destructor may follow an explicit Join.
void TWorkerThread::Join() {
    if (joinable_) {
        ::pthread_join(thread_, nullptr);
        joinable_ = false;
    }
    if (stack_) {
        ::munmap(stack_, mapped_);
        stack_ = nullptr;
    }
}

TWorkerThread::~TWorkerThread() { Join(); }

std::uint64_t DefaultMemoryBudget() { return ProcessLimits().MemoryBytes / 2; }

std::uint64_t PicturePixels(const std::string& path) {
    try {
        if (const TGraphicClass* cls = FindReaderByExtension(PictureExtension(path))) {
            std::unique_ptr<TGraphic> g = cls->Create();
            TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
            TPictureInfo info;
            if (g->ReadInfo(stream, info) && info.Width > 0 && info.Height > 0)
                return std::uint64_t(info.Width) * std::uint64_t(info.Height);
        }
    } catch (...) {
        // The conversion itself reports what is wrong with the file.
    }
    return 0;
}

std::uint64_t EstimatePictureMemory(std::uint64_t pixels, std::uint64_t fileSize) {
    // A decoded picture, its 24-bit copy and the reduced one: about eight
    // bytes a pixel at the peak of a conversion.
    constexpr std::uint64_t kBytesPerPixel = 8;
    if (pixels > 0) return pixels > UINT64_MAX / kBytesPerPixel ? UINT64_MAX : pixels * kBytesPerPixel;
    // Without a header: compressed pictures commonly take ten times their
    // file size once decoded. A job that still runs out of memory is
    // tried again with no other job running (Batch.cpp).
    return fileSize * 10 + (std::uint64_t(1) << 20);
}

std::uint64_t EstimatePictureMemory(const std::string& path, std::uint64_t fileSize) {
    return EstimatePictureMemory(PicturePixels(path), fileSize);
}

bool ParseByteSize(const std::string& text, std::uint64_t& bytes) {
    if (text.empty()) return false;
    std::size_t i = 0;
    std::uint64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Tested before each digit is added, so v * 10 stays far below 64 bits.
        if (v > (std::uint64_t(1) << 50)) return false;
        v = v * 10 + std::uint64_t(text[i] - '0');
        ++i;
    }
    if (i == 0) return false;
    std::uint64_t unit = 1;
    if (i < text.size()) {
        switch (text[i]) {
            case 'k': case 'K': unit = std::uint64_t(1) << 10; break;
            case 'm': case 'M': unit = std::uint64_t(1) << 20; break;
            case 'g': case 'G': unit = std::uint64_t(1) << 30; break;
            case 't': case 'T': unit = std::uint64_t(1) << 40; break;
            default: return false;
        }
        ++i;
        if (i < text.size() && (text[i] == 'o' || text[i] == 'B')) ++i;  // "2Go", "2GB"
    }
    // Leftover characters and zero are refused: "2GiB" stops at the i, and "0" is no size. bytes
    // is written only on success.
    if (i != text.size() || v == 0) return false;
    bytes = v * unit;
    return true;
}

namespace {
std::atomic<int> gSignal{0};
struct sigaction gOldInt, gOldTerm;
bool gInstalled = false;

void OnInterrupt(int sig) {
    // exchange stores the signal and returns the previous one in a single step, so the first
    // signal only sets the flag. A second of either kind exits with 128 plus its number, 130 for
    // SIGINT. _exit runs no destructors, hence the removal of temporaries before it.
    if (gSignal.exchange(sig) != 0) {
        // The second interrupt: the user wants out now.
        RemoveTemporariesNow();
        ::_exit(128 + sig);
    }
}
}  // namespace

bool InstallInterruptHandlers() {
    if (gInstalled) return false;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or wait returns
    ::sigaction(SIGINT, &sa, &gOldInt);
    ::sigaction(SIGTERM, &sa, &gOldTerm);
    gInstalled = true;
    return true;
}

// Leaves gSignal as it is, so a signal received can still be read after the handlers are gone.
void RestoreInterruptHandlers() {
    if (!gInstalled) return;
    ::sigaction(SIGINT, &gOldInt, nullptr);
    ::sigaction(SIGTERM, &gOldTerm, nullptr);
    gInstalled = false;
}

int InterruptSignal() { return gSignal.load(); }
void ResetInterrupt() { gSignal = 0; }

}  // namespace vx::cli
