// A read buffer in front of another stream, for readers that take their
// file in small pieces (a byte, a 255-byte sub-block): the file stream is
// unbuffered, so each of those pieces would otherwise be a system call.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Streams.h"

namespace vx {

// Reads and seeks through a buffer of the source. The source's size is taken
// once, when the buffer is made (a file being read is not expected to grow).
// Reads of at least the buffer's size go straight to the source. The source
// is left at the buffered stream's position when the buffer goes away (and
// by Sync), so a caller sees its stream where the reader stopped. Writing is
// refused (nothing is written, Write returns 0).
class TBufferedReadStream : public TStream {
public:
    static constexpr std::size_t kDefaultSize = 64 * 1024;

    explicit TBufferedReadStream(TStream& source, std::size_t bufferSize = kDefaultSize);
    ~TBufferedReadStream() override;
    TBufferedReadStream(const TBufferedReadStream&) = delete;
    TBufferedReadStream& operator=(const TBufferedReadStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return size_; }

    // Puts the source at this stream's position.
    void Sync();

private:
    TStream& source_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t size_ = 0;
    std::int64_t bufferStart_ = 0;  // source position of buffer_[0]
    std::size_t filled_ = 0;        // valid bytes in buffer_
    std::int64_t pos_ = 0;          // logical position
};

}  // namespace vx
