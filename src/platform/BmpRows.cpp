#include "platform/BmpRows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/BmpCodec.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

namespace {

// The headers and masks fit in this many bytes (the largest info header the
// reader accepts is 4096 bytes).
constexpr std::size_t kHeadBytes = 14 + 4096 + 16;

// Most bytes one positioned read asks for.
constexpr std::size_t kMostPerRead = std::size_t(8) << 20;

bool ReadAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

TBmpRowReader::TBmpRowReader(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::uint64_t size = std::uint64_t(st.st_size);
    std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(size, kHeadBytes)));
    if (!ReadAt(fd_, head.data(), head.size(), 0)) return;
    try {
        ByteReader r(head.data(), head.size());
        const TBmpFileHeader file = ReadBmpFileHeader(r);
        CheckBmpFileHeader(file);
        const TDibHeader header = ReadDibHeader(r);
        const TDibLayout l = CheckDibHeader(header);
        if (l.FileBpp != 24 || l.Coding != TDibCoding::Raw || l.Expand || l.Format != TPixelFormat::pf24bit) return;
        // Without an offset the pixels follow the headers (a 24-bit file has
        // no colour table).
        const std::uint64_t at = file.BitsOffset ? file.BitsOffset : r.Position();
        if (at > size) return;
        if (CheckedMul(l.FileRowBytes, std::size_t(l.Height)) > size - at) return;
        width_ = l.Width;
        height_ = l.Height;
        topDown_ = l.TopDown;
        pixels_ = at;
        rowBytes_ = l.FileRowBytes;
        streamable_ = true;
    } catch (const std::exception&) {
        streamable_ = false;
    }
}

TBmpRowReader::~TBmpRowReader() {
    if (fd_ >= 0) ::close(fd_);
}

void TBmpRowReader::Read(std::uint8_t* const* rows, int count) {
    count = std::min(count, height_ - next_);
    const std::size_t copy = std::size_t(width_) * 3;
    const int perRead = int(std::max<std::size_t>(1, kMostPerRead / rowBytes_));
    for (int done = 0; done < count;) {
        const int n = std::min(perRead, count - done);
        const int first = next_ + done;  // picture rows [first, first + n)
        // Their place in the file: the same rows in file order, which a
        // bottom-up file stores last-first.
        const std::uint64_t fileRow = topDown_ ? std::uint64_t(first) : std::uint64_t(height_ - first - n);
        block_.resize(std::size_t(n) * rowBytes_);
        if (!ReadAt(fd_, block_.data(), block_.size(), pixels_ + fileRow * rowBytes_)) throw EReadError();
        for (int i = 0; i < n; ++i) {
            const int k = topDown_ ? i : n - 1 - i;
            std::memcpy(rows[done + i], block_.data() + std::size_t(k) * rowBytes_, copy);
        }
        done += n;
    }
    next_ += count;
}

}  // namespace vx
