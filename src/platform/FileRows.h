// Rows that lie in a file at a fixed stride, uncompressed, each starting
// with the picture's pixels (blue, green, red; the same and a byte left
// out; or 8-bit indices into a colour table): read where they lie,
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

// How a file's pixels become 24-bit ones.
struct TFilePixels {
    enum class TKind { Bgr, Bgrx, Indexed } Kind = TKind::Bgr;
    // Indexed: blue, green, red of each of the 256 values.
    std::vector<std::uint8_t> Table;
};

class TStridedFileRows : public IRowSource {
public:
    // fd: an open regular file, owned from now on. The caller has checked
    // that the height rows of stride bytes from offset lie in the file.
    TStridedFileRows(int fd, int width, int height, std::uint64_t offset, std::size_t stride, bool topDown,
                     TFilePixels pixels = {});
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
    TFilePixels pixels_;
    std::vector<std::uint8_t> block_;
};

// A regular file opened for positioned reads and its size; -1 for anything
// else (a missing file, a FIFO).
int OpenRegularFile(const std::string& path, std::uint64_t& size);
// Reads size bytes at offset; false when the file ends first or fails.
bool ReadFileAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset);

// The rows of a Windows bitmap file without compression, top-down or
// bottom-up, of 24 bits per pixel, 32 bits without alpha, or 8-bit indices
// (the colour table read as the whole-picture reader reads it, black past
// its end); null for every other layout (1, 4 and 16 bits, alpha, bit
// fields, runs), for a file that is not a bitmap, whose
// headers are damaged or whose pixels do not all lie in it: the
// whole-picture reader reads and reports those.
std::unique_ptr<IRowSource> OpenBmpRows(const std::string& path);

}  // namespace vx
