// Where pictures' pixels live: the allocator of bitmaps and of decoders'
// picture-sized buffers, with its process-wide choice of heap or mappings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vx {

// Storage for pixels and for decoders' picture-sized buffers. Blocks under
// 4 MiB always come from the heap; where larger ones come from is a
// process-wide setting:
// - psHeap, the default: the heap.
// - psMapped: each block gets its own mapping, a multiple of 2 MiB (where
//   the system's policy gives large pages, the block can take them), and
//   is unmapped when freed, so the memory goes back at once: what a
//   process that converts one picture wants.
// - psKept: the same mappings, but a freed block is kept by the thread that
//   frees it and handed to that thread's next request it fits (at most
//   twice the size asked for), so a thread converting picture after picture
//   touches fresh memory only for its first ones; a thread keeps at most
//   kKeptBlocks blocks and at most the bytes SetKeptPixelStorageLimit
//   allows (no limit until it is set), and unmaps them when it ends.
// A block is freed the way it was allocated even when the setting changed
// in between. AllocatePixelStorage raises std::bad_alloc.
enum class TPixelStorage { psHeap, psMapped, psKept };
constexpr std::size_t kKeptBlocks = 8;
void SetPixelStorage(TPixelStorage storage);
TPixelStorage PixelStorage();
// The most bytes one thread keeps under psKept.
void SetKeptPixelStorageLimit(std::size_t bytes);
std::size_t KeptPixelStorageLimit();
// Unmaps the blocks the calling thread keeps.
void ReleaseKeptPixelStorage();
void* AllocatePixelStorage(std::size_t bytes);
void FreePixelStorage(void* p, std::size_t bytes) noexcept;
// Bytes of the calling thread's kept blocks (psKept).
std::size_t KeptPixelStorage();

// An allocator whose resize leaves new elements default-initialised (bytes
// unset): a bitmap fills its pixels itself, white when sized, or with the
// file's bytes when a reader writes every byte of every row.
template <class T>
struct TDefaultInitAllocator : std::allocator<T> {
    T* allocate(std::size_t n) { return static_cast<T*>(AllocatePixelStorage(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreePixelStorage(p, n * sizeof(T)); }
    using value_type = T;
    template <class U>
    struct rebind {
        using other = TDefaultInitAllocator<U>;
    };
    TDefaultInitAllocator() = default;
    template <class U>
    TDefaultInitAllocator(const TDefaultInitAllocator<U>&) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) ::new (static_cast<void*>(p)) U;
        else ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A byte buffer from pixel storage whose resize leaves the new bytes unset:
// for data a decoder writes in full before reading it.
using TPixelBytes = std::vector<std::uint8_t, TDefaultInitAllocator<std::uint8_t>>;

}  // namespace vx
