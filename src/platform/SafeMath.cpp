/*
 * Keeps the process-wide picture limit in one atomic, so it can be changed while other threads
 * read it.
 */
#include "platform/SafeMath.h"

#include <atomic>

namespace vx {

namespace {
constexpr std::size_t kDefaultMaxPictureBytes = std::size_t(1) << 30;
std::atomic<std::size_t> g_maxPictureBytes{kDefaultMaxPictureBytes};
}  // namespace

std::size_t MaxPictureBytes() { return g_maxPictureBytes.load(std::memory_order_relaxed); }

void SetMaxPictureBytes(std::size_t bytes) {
    // Zero is never stored.
    g_maxPictureBytes.store(bytes ? bytes : kDefaultMaxPictureBytes, std::memory_order_relaxed);
}

}  // namespace vx
