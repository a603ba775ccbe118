/*
 * Serves small reads from a block of the source held in memory and keeps its own logical position
 * apart from the source's. Seek only changes that position; the source is moved when Read needs
 * bytes the block lacks, or by Sync. The source must outlive this object, whose destructor still
 * repositions it.
 */
#include "platform/BufferedStream.h"

#include <algorithm>
#include <cstring>

namespace vx {

TBufferedReadStream::TBufferedReadStream(TStream& source, std::size_t bufferSize)
    : source_(source), buffer_(std::max<std::size_t>(bufferSize, 16)) {
    pos_ = source_.Position();
    bufferStart_ = pos_;
    size_ = source_.Size();
}

TBufferedReadStream::~TBufferedReadStream() {
    try {
        Sync();
    } catch (const Exception&) {
        // A source that cannot seek back keeps the position it has.
    }
}

void TBufferedReadStream::Sync() { source_.SetPosition(pos_); }

std::size_t TBufferedReadStream::Read(void* dest, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(dest);
    std::size_t done = 0;
    while (done < count) {
        // From the buffer when the position lies inside it.
        if (pos_ >= bufferStart_ && pos_ < bufferStart_ + std::int64_t(filled_)) {
            const std::size_t at = std::size_t(pos_ - bufferStart_);
            const std::size_t n = std::min(count - done, filled_ - at);
            std::memcpy(out + done, buffer_.data() + at, n);
            done += n;
            pos_ += std::int64_t(n);
            continue;
        }
        source_.SetPosition(pos_);
        const std::size_t want = count - done;
        if (want >= buffer_.size()) {
            // A large read needs no copy through the buffer.
            const std::size_t n = source_.Read(out + done, want);
            done += n;
            pos_ += std::int64_t(n);
            break;
        }
        bufferStart_ = pos_;
        filled_ = source_.Read(buffer_.data(), buffer_.size());
        // Nothing more to read: the caller gets the shorter count, without an error.
        if (filled_ == 0) break;
    }
    return done;
}

std::size_t TBufferedReadStream::Write(const void*, std::size_t) { return 0; }

std::int64_t TBufferedReadStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = pos_;
    if (origin == TSeekOrigin::soEnd) base = size_;
    const std::int64_t target = base + offset;
    // Only the start is a limit; a target past the end is accepted.
    if (target < 0) throw EReadError();
    pos_ = target;
    return pos_;
}

}  // namespace vx
