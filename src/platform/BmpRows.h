// The rows of a Windows bitmap file read where they lie, a band at a time,
// for the 24-bit uncompressed layout: the file's rows have a fixed stride,
// so a bottom-up file is read from its end backwards with positioned reads
// as easily as a top-down one from its start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Rows.h"

namespace vx {

class TBmpRowReader : public IRowSource {
public:
    // Opens the file and judges its headers. Streamable() is false for
    // every layout read whole (palettes, 16 and 32 bits, bit fields, runs),
    // for a file that is not a bitmap, whose headers are damaged or whose
    // pixels do not all lie in it: the whole-picture reader reports those.
    explicit TBmpRowReader(const std::string& path);
    ~TBmpRowReader() override;
    TBmpRowReader(const TBmpRowReader&) = delete;
    TBmpRowReader& operator=(const TBmpRowReader&) = delete;
    bool Streamable() const { return streamable_; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    // A file that shrank meanwhile raises EReadError.
    void Read(std::uint8_t* const* rows, int count) override;

private:
    int fd_ = -1;
    int width_ = 0, height_ = 0, next_ = 0;
    bool topDown_ = false, streamable_ = false;
    std::uint64_t pixels_ = 0;     // offset of the first row in the file
    std::size_t rowBytes_ = 0;     // one row in the file, padded to 4 bytes
    std::vector<std::uint8_t> block_;
};

}  // namespace vx
