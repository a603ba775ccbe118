#include "platform/PixelStorage.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vx {

namespace {
constexpr std::size_t kLargePage = std::size_t(2) << 20;
constexpr std::size_t kLargeBlock = std::size_t(4) << 20;
std::atomic<TPixelStorage> gStorage{TPixelStorage::psHeap};
std::atomic<std::size_t> gKeptLimit{SIZE_MAX};

std::size_t MappedSize(std::size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }

// A large block starts with a 64-byte header that says how it was made, so a
// block is freed the way it was allocated even when the setting changed
// in between.
constexpr std::size_t kHeader = 64;
constexpr std::uint64_t kMapped = 0x4D41505049584C53ull, kHeap = 0x48454150504958ull;

// Gives a mapped block back. Its pages are freed first, under the shared
// hold of the address space that page faults also take, and only the empty
// mapping is removed under the exclusive one: threads that end together
// then free their memory side by side instead of one after another, and a
// block given back does not stop the other threads' page faults while its
// pages are freed.
void UnmapBlock(void* base, std::size_t size) {
    ::madvise(base, size, MADV_DONTNEED);
    ::munmap(base, size);
}

struct TMappedBlock {
    void* Base = nullptr;
    std::size_t Size = 0;
};

// The blocks a thread freed under psKept, for its next requests.
class TKeptBlocks {
public:
    ~TKeptBlocks() {
        Release();
        ended_ = true;
    }
    // The smallest kept block of at least size bytes and at most twice that.
    void* Take(std::size_t size) {
        std::size_t best = count_;
        for (std::size_t i = 0; i < count_; ++i)
            if (blocks_[i].Size >= size && blocks_[i].Size / 2 <= size &&
                (best == count_ || blocks_[i].Size < blocks_[best].Size))
                best = i;
        if (best == count_) return nullptr;
        void* base = blocks_[best].Base;
        bytes_ -= blocks_[best].Size;
        blocks_[best] = blocks_[--count_];
        return base;
    }
    // Keeps the block; when the thread holds kKeptBlocks blocks or the
    // limit's worth, the smallest blocks go first (the largest are the
    // costliest to map and touch again).
    void Keep(void* base, std::size_t size) {
        // A block freed by the thread's last destructors, or one larger
        // than the thread may keep, goes back at once.
        const std::size_t limit = gKeptLimit;
        if (ended_ || size > limit) {
            UnmapBlock(base, size);
            return;
        }
        while (count_ == kKeptBlocks || bytes_ + size > limit) {
            std::size_t smallest = 0;
            for (std::size_t i = 1; i < count_; ++i)
                if (blocks_[i].Size < blocks_[smallest].Size) smallest = i;
            if (count_ == kKeptBlocks && blocks_[smallest].Size >= size) {
                UnmapBlock(base, size);
                return;
            }
            UnmapBlock(blocks_[smallest].Base, blocks_[smallest].Size);
            bytes_ -= blocks_[smallest].Size;
            blocks_[smallest] = blocks_[--count_];
        }
        blocks_[count_++] = {base, size};
        bytes_ += size;
    }
    std::size_t Bytes() const { return bytes_; }
    void Release() {
        for (std::size_t i = 0; i < count_; ++i) UnmapBlock(blocks_[i].Base, blocks_[i].Size);
        count_ = bytes_ = 0;
    }

private:
    TMappedBlock blocks_[kKeptBlocks];
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
    bool ended_ = false;
};

thread_local TKeptBlocks tKept;

void* MapBlock(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // No large-page advice: whether a block gets large pages is the
    // system's policy. Asked for, they can cost more than they save: on a
    // virtual machine measured here, the first touch of fresh memory in
    // large pages took about six times as long as in small ones, and a run
    // touches hundreds of megabytes fresh (docs/benchmarks.md).
    return p;
}
}  // namespace

void SetPixelStorage(TPixelStorage storage) { gStorage = storage; }

TPixelStorage PixelStorage() { return gStorage; }

void SetKeptPixelStorageLimit(std::size_t bytes) { gKeptLimit = bytes; }

std::size_t KeptPixelStorageLimit() { return gKeptLimit; }

void ReleaseKeptPixelStorage() { tKept.Release(); }

std::size_t KeptPixelStorage() { return tKept.Bytes(); }

void* AllocatePixelStorage(std::size_t bytes) {
    if (bytes < kLargeBlock) return ::operator new(bytes);
    if (bytes > SIZE_MAX - kLargePage - kHeader) throw std::bad_alloc();
    const TPixelStorage storage = gStorage;
    if (storage != TPixelStorage::psHeap) {
        const std::size_t size = MappedSize(bytes + kHeader);
        void* p = storage == TPixelStorage::psKept ? tKept.Take(size) : nullptr;
        auto* head = static_cast<std::uint64_t*>(p ? p : MapBlock(size));
        if (!p) head[1] = size;  // a kept block keeps its own size
        head[0] = kMapped;
        return reinterpret_cast<std::uint8_t*>(head) + kHeader;
    }
    void* p = std::malloc(bytes + kHeader);
    if (!p) throw std::bad_alloc();
    static_cast<std::uint64_t*>(p)[0] = kHeap;
    return static_cast<std::uint8_t*>(p) + kHeader;
}

void FreePixelStorage(void* p, std::size_t bytes) noexcept {
    if (bytes < kLargeBlock) {
        ::operator delete(p);
        return;
    }
    auto* block = static_cast<std::uint8_t*>(p) - kHeader;
    const auto* head = reinterpret_cast<const std::uint64_t*>(block);
    if (head[0] != kMapped) std::free(block);
    else if (gStorage == TPixelStorage::psKept) tKept.Keep(block, std::size_t(head[1]));
    else UnmapBlock(block, std::size_t(head[1]));
}

}  // namespace vx
