// Rows that lie in a file at a fixed stride, uncompressed, each starting
// with the picture's 24-bit pixels (blue, green, red): read where they lie,
// a band at a time, with positioned reads. Rows stored bottom-up are read
// from the end of the pixels backwards as easily as top-down ones from
// their start, so neither needs the picture held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Rows.h"

namespace vx {

class TStridedFileRows : public IRowSource {
public:
    // fd: an open regular file, owned from now on. The caller has checked
    // that the height rows of stride bytes from offset lie in the file.
    TStridedFileRows(int fd, int width, int height, std::uint64_t offset, std::size_t stride, bool topDown);
    ~TStridedFileRows() override;
    TStridedFileRows(const TStridedFileRows&) = delete;
    TStridedFileRows& operator=(const TStridedFileRows&) = delete;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    // A file that shrank meanwhile raises EReadError.
    void Read(std::uint8_t* const* rows, int count) override;

private:
    int fd_;
    int width_, height_, next_ = 0;
    std::uint64_t offset_;
    std::size_t stride_;
    bool topDown_;
    std::vector<std::uint8_t> block_;
};

// A regular file opened for positioned reads and its size; -1 for anything
// else (a missing file, a FIFO).
int OpenRegularFile(const std::string& path, std::uint64_t& size);
// Reads size bytes at offset; false when the file ends first or fails.
bool ReadFileAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset);

// The rows of a Windows bitmap file of 24 bits per pixel without
// compression, top-down or bottom-up; null for every other layout (palettes,
// 16 and 32 bits, bit fields, runs), for a file that is not a bitmap, whose
// headers are damaged or whose pixels do not all lie in it: the
// whole-picture reader reads and reports those.
std::unique_ptr<IRowSource> OpenBmpRows(const std::string& path);

}  // namespace vx
