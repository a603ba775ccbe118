// The LZW decoder of the GIF model (GIF89a, appendix F): variable-width
// codes packed least significant bit first into data sub-blocks, decoded
// with a prefix table, a suffix table and an output stack. The tables, the
// stack and the bit buffer live in one block per frame; nothing is
// allocated per code, and whole sub-blocks are read at once.
//
// ReadPixels writes a code's string straight into the caller's row, last
// pixel first, when the string fits there and the table is known to hold no
// cycle: every entry's prefix is a smaller code, so each code's string length
// is its prefix's plus one and is kept beside the entry. A damaged file can
// make an entry refer to itself or to a later entry; from then until the next
// clear code every string goes through the stack, where such chains are
// caught.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "formats/gif/GifStream.h"
#include "formats/gif/GifSubImage.h"
#include "formats/gif/GifTypes.h"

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

    // The n next values ReadPixel would give, each one's low byte, into dst,
    // stopping before the first negative one: fewer than n only at the end of
    // the data or after the end code.
    std::size_t ReadPixels(std::uint8_t* __restrict dst, std::size_t n) {
        std::size_t k = 0;
        for (;;) {
            // The rest of the current string waits on the stack, next pixel on top.
            const std::size_t take = std::min(std::size_t(sp_), n - k);
            const std::uint16_t* top = stack_ + sp_;
            for (std::size_t i = 0; i < take; ++i) dst[k + i] = std::uint8_t(top[-1 - std::ptrdiff_t(i)]);
            sp_ -= int(take);
            k += take;
            if (k == n) return k;
            if (ended_) return k;
            const int code = ReadCode();
            if (code >= 0 && code != clear_ && code != end_ && !irregular_) {
                // A literal, a table entry, or a code past the table, which
                // repeats the previous string and its first pixel.
                const bool repeat = code >= next_;
                int c = repeat ? previous_ : code;
                const std::size_t length = std::size_t(length_[c]) + (repeat ? 1 : 0);
                if (length <= n - k) {
                    std::uint8_t* out = dst + k;
                    if (repeat) out[length - 1] = std::uint8_t(first_);
                    for (std::size_t i = std::size_t(length_[c]) - 1; i > 0; --i) {
                        out[i] = std::uint8_t(suffix_[c]);
                        c = prefix_[c];
                    }
                    first_ = suffix_[c];
                    out[0] = std::uint8_t(first_);
                    AddEntry();
                    previous_ = code;
                    k += length;
                    continue;
                }
            }
            const int v = Expand(code);
            if (v < 0) return k;
            dst[k++] = std::uint8_t(v);
        }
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
        // A literal is one pixel; any other entry not yet defined (prefix 0,
        // suffix 0) gives two.
        std::fill(length_, length_ + clear_, std::uint16_t(1));
        std::fill(length_ + clear_, length_ + TableSize, std::uint16_t(2));
        irregular_ = false;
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
        // A code wholly inside the buffer, with the two carried bytes left
        // over: the common case, kept small enough to be inlined. (The first
        // call always takes the other path: the buffer starts empty.)
        if (current_ + bits_ < last_) [[likely]] return TakeCode();
        return ReadCodeRefilling();
    }

    [[gnu::noinline]] int ReadCodeRefilling() {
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
        return TakeCode();
    }

    // The code at the bit position, which the buffer holds whole.
    int TakeCode() {
        const int byte = current_ >> 3;
        const std::uint32_t window = std::uint32_t(buffer_[byte]) | (std::uint32_t(buffer_[byte + 1]) << 8) |
                                     (std::uint32_t(buffer_[byte + 2]) << 16);
        const int code = int((window >> (current_ & 7)) & ((1u << bits_) - 1));
        current_ += bits_;
        return code;
    }

    // The entry for the previous string followed by the first pixel of the
    // current one, while the table has room.
    void AddEntry() {
        if (next_ < TableSize) {
            prefix_[next_] = std::uint16_t(previous_);
            suffix_[next_] = std::uint16_t(first_);
            if (previous_ < next_) length_[next_] = std::uint16_t(length_[previous_] + 1);
            else irregular_ = true;
            ++next_;
            if (next_ >= limit_ && limit_ < TableSize) {
                limit_ *= 2;
                ++bits_;
            }
        }
    }

    int DecodeNext() {
        if (ended_) return -2;
        return Expand(ReadCode());
    }

    // The first pixel of a code's string, the others pushed on the stack.
    int Expand(int code) {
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
        AddEntry();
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
    bool irregular_ = false;  // an entry refers to itself or to a later entry
    std::uint16_t prefix_[TableSize] = {};
    std::uint16_t suffix_[TableSize] = {};
    std::uint16_t length_[TableSize] = {};
    std::uint16_t stack_[StackSize] = {};
    // 2 carried bytes and one sub-block, plus slack for the 3-byte code window.
    std::uint8_t buffer_[2 + 255 + 3] = {};
};

}  // namespace vx
