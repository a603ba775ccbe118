#include "platform/FileRows.h"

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

// Most bytes one positioned read asks for.
constexpr std::size_t kMostPerRead = std::size_t(8) << 20;

// The headers and masks of a bitmap file fit in this many bytes (the
// largest info header the reader accepts is 4096 bytes).
constexpr std::size_t kBmpHeadBytes = 14 + 4096 + 16;

}  // namespace

int OpenRegularFile(const std::string& path, std::uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = std::uint64_t(st.st_size);
    return fd;
}

bool ReadFileAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

TStridedFileRows::TStridedFileRows(int fd, int width, int height, std::uint64_t offset, std::size_t stride,
                                   bool topDown, TFilePixels pixels)
    : fd_(fd), width_(width), height_(height), offset_(offset), stride_(std::max<std::size_t>(stride, 1)),
      topDown_(topDown), pixels_(std::move(pixels)) {}

TStridedFileRows::~TStridedFileRows() {
    if (fd_ >= 0) ::close(fd_);
}

void TStridedFileRows::Read(std::uint8_t* const* rows, int count) {
    count = std::min(count, height_ - next_);
    const std::size_t copy = std::size_t(width_) * 3;
    const int perRead = int(std::max<std::size_t>(1, kMostPerRead / stride_));
    for (int done = 0; done < count;) {
        const int n = std::min(perRead, count - done);
        const int first = next_ + done;  // picture rows [first, first + n)
        // Their place in the file: the same rows in file order, which a
        // bottom-up file stores last-first.
        const std::uint64_t fileRow = topDown_ ? std::uint64_t(first) : std::uint64_t(height_ - first - n);
        block_.resize(std::size_t(n) * stride_);
        if (!ReadFileAt(fd_, block_.data(), block_.size(), offset_ + fileRow * stride_)) throw EReadError();
        for (int i = 0; i < n; ++i) {
            const int k = topDown_ ? i : n - 1 - i;
            const std::uint8_t* s = block_.data() + std::size_t(k) * stride_;
            std::uint8_t* d = rows[done + i];
            switch (pixels_.Kind) {
                case TFilePixels::TKind::Bgr: std::memcpy(d, s, copy); break;
                case TFilePixels::TKind::Bgrx:
                    for (int x = 0; x < width_; ++x, d += 3, s += 4) {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                    }
                    break;
                case TFilePixels::TKind::Indexed:
                    for (int x = 0; x < width_; ++x, d += 3) std::memcpy(d, pixels_.Table.data() + 3 * s[x], 3);
                    break;
            }
        }
        done += n;
    }
    next_ += count;
}

std::unique_ptr<IRowSource> OpenBmpRows(const std::string& path) {
    std::uint64_t size = 0;
    const int fd = OpenRegularFile(path, size);
    if (fd < 0) return nullptr;
    try {
        std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(size, kBmpHeadBytes)));
        if (ReadFileAt(fd, head.data(), head.size(), 0)) {
            ByteReader r(head.data(), head.size());
            const TBmpFileHeader file = ReadBmpFileHeader(r);
            CheckBmpFileHeader(file);
            const TDibHeader header = ReadDibHeader(r);
            const TDibLayout l = CheckDibHeader(header);
            TFilePixels pixels;
            const std::uint64_t tableAt = r.Position();
            std::uint64_t afterTable = tableAt;
            const bool raw = l.Coding == TDibCoding::Raw && !l.Expand;
            if (raw && l.FileBpp == 24 && l.Format == TPixelFormat::pf24bit) {
                pixels.Kind = TFilePixels::TKind::Bgr;
            } else if (raw && l.FileBpp == 32 && l.Format == TPixelFormat::pf32bit && !l.Alpha) {
                pixels.Kind = TFilePixels::TKind::Bgrx;  // the fourth byte is not alpha: left out
            } else if (raw && l.FileBpp == 8 && l.Format == TPixelFormat::pf8bit) {
                // The colour table as the reader takes it: the entries the
                // header announces that the file holds, at most 256; none
                // gives the default palette; values past it are black.
                pixels.Kind = TFilePixels::TKind::Indexed;
                const std::uint64_t left = size - std::min<std::uint64_t>(size, tableAt);
                const std::uint64_t present = std::min<std::uint64_t>(l.TableEntries, left / l.EntrySize);
                const std::size_t keep = std::size_t(std::min<std::uint64_t>(present, l.KeepEntries));
                std::vector<std::uint8_t> table(keep * l.EntrySize);
                if (!ReadFileAt(fd, table.data(), table.size(), tableAt)) throw EReadError();
                TPalette palette;
                for (std::size_t i = 0; i < keep; ++i) {
                    const std::uint8_t* e = table.data() + i * l.EntrySize;
                    palette.push_back({e[2], e[1], e[0], 0});
                }
                if (palette.empty()) palette = DefaultPalette(l.Format);
                pixels.Table.assign(256 * 3, 0);
                for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
                    pixels.Table[3 * i] = palette[i].Blue;
                    pixels.Table[3 * i + 1] = palette[i].Green;
                    pixels.Table[3 * i + 2] = palette[i].Red;
                }
                afterTable = tableAt + present * l.EntrySize;
            } else {
                ::close(fd);
                return nullptr;
            }
            // Without an offset the pixels follow the headers and the colour table.
            const std::uint64_t at = file.BitsOffset ? file.BitsOffset : afterTable;
            if (at <= size && CheckedMul(l.FileRowBytes, std::size_t(l.Height)) <= size - at)
                return std::make_unique<TStridedFileRows>(fd, l.Width, l.Height, at, l.FileRowBytes, l.TopDown,
                                                          std::move(pixels));
        }
    } catch (const std::exception&) {
        // The whole-picture reader reports it.
    }
    ::close(fd);
    return nullptr;
}

}  // namespace vx
