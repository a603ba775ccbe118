// What the parallel batch run shares between its jobs: a memory budget for
// the pictures in flight, and the interrupt signals.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace vx::cli {

// Bytes the pictures of all jobs may hold at once. A job asks for its
// picture's estimate before it decodes and waits while the pictures in
// flight would exceed the budget; a picture larger than the whole budget
// waits until it is alone. So N jobs never need more memory at once than
// one job does for its largest picture.
class TMemoryBudget {
public:
    explicit TMemoryBudget(std::uint64_t bytes) : budget_(bytes ? bytes : 1) {}
    // Blocks until bytes fit (or nothing else is in flight); returns what was
    // granted (at most the budget), to be given back with Release.
    std::uint64_t Acquire(std::uint64_t bytes);
    void Release(std::uint64_t granted);
    std::uint64_t InUse() const;
    std::uint64_t Budget() const { return budget_; }

private:
    const std::uint64_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t inUse_ = 0;
    int waitingWhole_ = 0;
};

// Whether what the process reserves counts against a limit it meets before
// the machine's memory runs out: an address-space limit (ulimit -v) or the
// kernel's strict commit accounting. Memory a heap keeps after a free, and
// the address space the C library reserves for each thread's heap, then
// leave less for the next picture.
bool ReservedMemoryIsCounted();

// A thread on a stack this process maps, and unmaps when it joins the
// thread. The C library keeps the stacks of finished threads for reuse (up
// to 40 MB of them), which under an address-space limit is room a file then
// converted on its own would lack. The stack has the size the system gives
// new threads (the stack limit, at least 1 MB; 8 MB without one) and a
// guard page.
class TWorkerThread {
public:
    // Throws std::system_error when the stack cannot be mapped or the
    // thread cannot be started.
    explicit TWorkerThread(std::function<void()> body);
    ~TWorkerThread();
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;
    void Join();

private:
    pthread_t thread_{};
    void* stack_ = nullptr;
    std::size_t mapped_ = 0;
    bool joinable_ = false;
};

// Half of the memory this process may use: the smaller of the machine's
// physical memory, the control group's limit and the address-space limit.
std::uint64_t DefaultMemoryBudget();

// What a picture file will take in memory once decoded, from its header when
// its reader can read one alone, else from the file's size.
std::uint64_t EstimatePictureMemory(const std::string& path, std::uint64_t fileSize);
// The same from a picture size already read (PicturePixels), 0 when unknown.
std::uint64_t EstimatePictureMemory(std::uint64_t pixels, std::uint64_t fileSize);
// Width times height from the file's header when its reader can read one
// alone; 0 otherwise (no header reader, a damaged or unreadable file).
std::uint64_t PicturePixels(const std::string& path);

// "2G", "512M", "300k", "1000000": bytes; false for anything else.
bool ParseByteSize(const std::string& text, std::uint64_t& bytes);

// SIGINT and SIGTERM set a flag the run polls instead of ending the process;
// a second one removes the temporary files in flight and ends it at once.
// Install returns false when the handlers were in place already (a caller
// that installed them restores them).
bool InstallInterruptHandlers();
void RestoreInterruptHandlers();
// 0 while no signal came, else its number.
int InterruptSignal();
// Tests: forget a signal received.
void ResetInterrupt();

}  // namespace vx::cli
