// The LZW decoder of the GIF model (GIF89a, appendix F): variable-width
// codes packed least significant bit first into data sub-blocks, decoded
// with a prefix table, a suffix table and an output stack. The tables, the
// stack and the bit buffer live in one block per frame; nothing is
// allocated per code, and whole sub-blocks are read at once.
#pragma once

#include <cstdint>

#include "formats/GifStream.h"
#include "formats/GifSubImage.h"
#include "formats/GifTypes.h"

namespace vx {

class TGIFDecoder {
public:
    static constexpr int TableSize = 4096;
    static constexpr int StackSize = 8192;
    static constexpr int MaxCodeSize = 11;  // largest minimum code size 12-bit codes can carry

    TGIFDecoder(TStream& stream, TGIFSubImage& frame, int minCodeSize)
        : s_(stream), frame_(frame), size_(minCodeSize) {
        clear_ = 1 << size_;
        end_ = clear_ + 1;
        bits_ = size_ + 1;
        limit_ = 2 * clear_;
        next_ = clear_ + 2;
    }

    // The next colour index, or -1 at the end of the data, -2 after the end code.
    int ReadPixel() {
        if (sp_ > 0) return stack_[--sp_];
        return DecodeNext();
    }

private:
    void Push(int value) {
        // A prefix chain longer than the stack only arises from entries that
        // refer to each other in a cycle.
        if (sp_ >= StackSize) throw GIFException(gifmsg::CircularTable);
        stack_[sp_++] = std::uint16_t(value);
    }

    void Reset() {
        for (int i = 0; i < clear_; ++i) {
            prefix_[i] = 0;
            suffix_[i] = std::uint16_t(i);
        }
        for (int i = clear_; i < TableSize; ++i) prefix_[i] = suffix_[i] = 0;
        bits_ = size_ + 1;
        limit_ = 2 * clear_;
        next_ = clear_ + 2;
        sp_ = 0;
    }

    // Moves the two last bytes of the buffer to its front and appends the
    // next sub-block. False at the end of the data.
    bool Refill() {
        buffer_[0] = buffer_[count_ - 2];
        buffer_[1] = buffer_[count_ - 1];
        std::uint8_t size;
        if (!gifio::TryReadByte(s_, size)) return false;
        int n = size;
        if (size == 0) {
            finished_ = true;
        } else {
            const std::int64_t left = s_.Remaining();
            if (left < size) {
                frame_.ReportWarning(GIFWarningSeverity, gifmsg::PrematureEnd);
                n = int(left);
            }
            s_.ReadBuffer(buffer_ + 2, std::size_t(n));
        }
        count_ = n + 2;
        current_ = current_ - last_ + 16;
        last_ = 8 * (n + 2);
        return true;
    }

    int ReadCode() {
        if (firstCall_) {
            firstCall_ = false;
            return clear_;
        }
        if (current_ + bits_ >= last_) {
            // A code may span several sub-blocks when they are short.
            do {
                if (finished_) {
                    if (current_ >= last_) frame_.ReportWarning(GIFWarningSeverity, gifmsg::BitBufferUnderrun);
                    return -1;
                }
                if (!Refill()) return -1;
            } while (current_ + bits_ > last_);
        }
        const int byte = current_ >> 3;
        const std::uint32_t window = std::uint32_t(buffer_[byte]) | (std::uint32_t(buffer_[byte + 1]) << 8) |
                                     (std::uint32_t(buffer_[byte + 2]) << 16);
        const int code = int((window >> (current_ & 7)) & ((1u << bits_) - 1));
        current_ += bits_;
        return code;
    }

    int DecodeNext() {
        if (ended_) return -2;
        int code = ReadCode();
        if (code < 0) return code;
        if (code == clear_) {
            Reset();
            do code = ReadCode();
            while (code == clear_);
            first_ = previous_ = code;
            return code;
        }
        if (code == end_) {
            if (!finished_) {
                std::uint8_t size;
                while (gifio::TryReadByte(s_, size) && size != 0) gifio::SkipClamped(s_, size);
            }
            ended_ = true;
            return -2;
        }
        const int incoming = code;
        if (code >= next_) {
            Push(first_);
            code = previous_;
        }
        while (code >= clear_) {
            Push(suffix_[code]);
            if (prefix_[code] == code) throw GIFException(gifmsg::CircularTable);
            code = prefix_[code];
        }
        first_ = suffix_[code];
        Push(first_);
        if (next_ < TableSize) {
            prefix_[next_] = std::uint16_t(previous_);
            suffix_[next_] = std::uint16_t(first_);
            ++next_;
            if (next_ >= limit_ && limit_ < TableSize) {
                limit_ *= 2;
                ++bits_;
            }
        }
        previous_ = incoming;
        return stack_[--sp_];
    }

    TStream& s_;
    TGIFSubImage& frame_;
    int size_, clear_, end_, bits_, limit_, next_;
    int first_ = 0, previous_ = 0;
    int sp_ = 0;
    int current_ = 0, last_ = 0, count_ = 2;
    bool firstCall_ = true, finished_ = false, ended_ = false;
    std::uint16_t prefix_[TableSize] = {};
    std::uint16_t suffix_[TableSize] = {};
    std::uint16_t stack_[StackSize] = {};
    // 2 carried bytes and one sub-block, plus slack for the 3-byte code window.
    std::uint8_t buffer_[2 + 255 + 3] = {};
};

}  // namespace vx
