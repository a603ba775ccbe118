#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <utility>

#include "platform/SafeMath.h"

namespace vx {

std::int64_t TStream::Size() {
    const std::int64_t pos = Position();
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

std::int64_t TStream::Remaining() {
    const std::int64_t rest = Size() - Position();
    // The position can lie past the end: at 15 in a 10-byte memory stream the difference is -5,
    // reported as 0.
    return rest < 0 ? 0 : rest;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    if (count == 0) return;
    const std::size_t got = Read(buffer, count);
    if (got == count) return;
    // The data ends here: say where (the position is asked only now, so
    // reads that succeed cost nothing more).
    const std::int64_t end = Position();
    const std::uint64_t at = end >= std::int64_t(got) ? std::uint64_t(end) - got : 0;
    throw EReadError::Truncated(at, count, got);
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count == 0) {
        // Count 0 means the whole source, wherever it stood: it is rewound first, so Size is also
        // what remains.
        source.SetPosition(0);
        count = source.Size();
    }
    // Copies in blocks of at most 64 KiB: 150000 bytes go as 65536, 65536 and 18928.
    std::vector<std::uint8_t> buf(std::size_t(std::min<std::int64_t>(count, 1 << 16)));
    std::int64_t left = count;
    while (left > 0) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(left, std::int64_t(buf.size())));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= std::int64_t(n);
    }
    return count;
}

void TStream::Skip(std::uint64_t count) {
    if (const std::int64_t rest = Remaining(); count > std::uint64_t(rest))
        throw EReadError::Truncated(std::uint64_t(Position()), count, std::uint64_t(rest));
    Seek(std::int64_t(count), TSeekOrigin::soCurrent);
}

std::uint8_t TStream::ReadU8() {
    std::uint8_t b;
    ReadBuffer(&b, 1);
    return b;
}
std::uint16_t TStream::ReadU16LE() {
    std::uint8_t b[2];
    ReadBuffer(b, 2);
    return std::uint16_t(b[0] | (b[1] << 8));
}
std::uint32_t TStream::ReadU32LE() {
    std::uint8_t b[4];
    ReadBuffer(b, 4);
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
    // reach the sign bit.
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}
std::uint16_t TStream::ReadU16BE() {
    std::uint8_t b[2];
    ReadBuffer(b, 2);
    return std::uint16_t((b[0] << 8) | b[1]);
}
std::uint32_t TStream::ReadU32BE() {
    std::uint8_t b[4];
    ReadBuffer(b, 4);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}

void TStream::WriteU8(std::uint8_t v) { WriteBuffer(&v, 1); }
void TStream::WriteU16LE(std::uint16_t v) {
    const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
    WriteBuffer(b, 2);
}
void TStream::WriteU32LE(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    WriteBuffer(b, 4);
}
void TStream::WriteU16BE(std::uint16_t v) {
    const std::uint8_t b[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
    WriteBuffer(b, 2);
}
void TStream::WriteU32BE(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    WriteBuffer(b, 4);
}

// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : fileName_(fileName) {
    const bool create = (mode & 0xFF00) == fmCreate;
    int flags = O_CLOEXEC | O_NOCTTY;
    if (create) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        switch (mode & 0x3) {
            case fmOpenWrite: flags |= O_WRONLY; break;
            case fmOpenReadWrite: flags |= O_RDWR; break;
            default: flags |= O_RDONLY; break;
        }
        // An existing file is opened without waiting: a FIFO without a
        // writer or a device would otherwise block the open itself. Only
        // regular files are accepted below, so the flag never changes how
        // the reads behave.
        flags |= O_NONBLOCK;
    }
    fd_ = ::open(fileName.c_str(), flags, 0666);
    if (fd_ < 0) {
        const int reason = errno;
        if (create) throw EFCreateError(fileName, reason);
        throw EFOpenError(fileName, reason);
    }
    struct stat st {};
    const bool statted = ::fstat(fd_, &st) == 0;
    // A picture is read from a regular file only: a FIFO, a socket or a
    // device such as /dev/zero never ends or blocks the reader, and a
    // directory holds no bytes.
    const bool usable = statted && (create ? !S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    if (!usable) {
        ::close(fd_);
        fd_ = -1;
        // Not a regular file: a folder says so, anything else (a FIFO, a
        // device) is refused as the system refuses an unsuitable file.
        const int reason = !statted ? EIO : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        if (create) throw EFCreateError(fileName, reason);
        throw EFOpenError(fileName, reason);
    }
    if (!create) {
        const int fl = ::fcntl(fd_, F_GETFL);
        if (fl >= 0) ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
    }
    // Sharing modes become advisory locks: exclusive access takes a write
    // lock, deny-write a shared one. Another holder makes the open fail, as a
    // sharing violation would.
    const unsigned share = mode & 0x00F0;
    int lock = 0;
    if (share == fmShareExclusive) lock = LOCK_EX;
    else if (share == fmShareDenyWrite) lock = LOCK_SH;
    if (lock != 0 && ::flock(fd_, lock | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd_);
        fd_ = -1;
        if (create) throw EFCreateError(fileName, EWOULDBLOCK);
        throw EFOpenError(fileName, EWOULDBLOCK);
    }
}

TFileStream::~TFileStream() {
    // Closes without reporting errors; a writer that must know its data arrived calls Close first.
    if (fd_ >= 0) ::close(fd_);
}

void TFileStream::Close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before anything can fail, so the destructor does not close the same number again,
    // even when this raises.
    fd_ = -1;
    // EINVAL means the descriptor does not support syncing, which is not counted as a lost write.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) throw EWriteError();
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    std::size_t done = 0;
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (done < count) {
        // One read may return less than asked, so the loop goes on until the count is met, the
        // file ends or a real error occurs; an interrupting signal only repeats the call.
        const ssize_t n = ::read(fd_, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
    std::size_t done = 0;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(fd_, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    int whence = SEEK_SET;
    if (origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
    if (origin == TSeekOrigin::soEnd) whence = SEEK_END;
    const off_t r = ::lseek(fd_, off_t(offset), whence);
    // A target before the start is refused by lseek and raises here, whereas TMemoryStream clamps
    // it to 0.
    if (r < 0) throw EReadError();
    return std::int64_t(r);
}

std::int64_t TFileStream::Size() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    return std::int64_t(st.st_size);
}

// ---------------------------------------------------------------------------

TMemoryStream::TMemoryStream(const void* data, std::size_t size)
    : data_(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size) {}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    // Seek allows a position past the end; without this test the subtraction below would wrap to a
    // huge size.
    if (pos_ >= data_.size()) return 0;
    const std::size_t n = std::min(count, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return 0;
    // A write past the end first fills the gap with zero bytes: position 8 in a 5-byte stream adds
    // three.
    if (pos_ > data_.size()) data_.resize(pos_);
    const std::size_t end = pos_ + count;
    try {
        if (end > data_.size()) data_.resize(end);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    std::memcpy(data_.data() + pos_, buffer, count);
    pos_ = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = std::int64_t(pos_);
    if (origin == TSeekOrigin::soEnd) base = std::int64_t(data_.size());
    std::int64_t target = base + offset;
    if (target < 0) target = 0;
    // No upper bound is applied: the data grows only when something is written there.
    pos_ = std::size_t(target);
    return target;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    // ReadRemaining finishes before the assignment, so a failed load keeps the old data and
    // position.
    data_ = ReadRemaining(f);
    pos_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
    TFileStream f(fileName, fmCreate);
    f.WriteBuffer(data_.data(), data_.size());
    f.Close();
}

// ---------------------------------------------------------------------------

void ByteReader::Need(std::size_t count) const {
    if (count > data_.size() - pos_) throw EReadError::Truncated(pos_, count, data_.size() - pos_);
}

void ByteReader::Seek(std::size_t pos) {
    if (pos > data_.size()) throw EReadError();
    pos_ = pos;
}

void ByteReader::Skip(std::size_t count) {
    Need(count);
    pos_ += count;
}

std::uint8_t ByteReader::ReadU8() {
    Need(1);
    return data_[pos_++];
}

std::uint16_t ByteReader::ReadU16LE() {
    // Checked for the whole value before any byte is used, so a failed read leaves the position
    // unchanged.
    Need(2);
    const std::uint16_t v = std::uint16_t(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

std::uint32_t ByteReader::ReadU32LE() {
    Need(4);
    const std::uint32_t v = std::uint32_t(data_[pos_]) | (std::uint32_t(data_[pos_ + 1]) << 8) |
                            (std::uint32_t(data_[pos_ + 2]) << 16) | (std::uint32_t(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return v;
}

std::uint16_t ByteReader::ReadU16BE() {
    Need(2);
    const std::uint16_t v = std::uint16_t((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}

std::uint32_t ByteReader::ReadU32BE() {
    Need(4);
    const std::uint32_t v = (std::uint32_t(data_[pos_]) << 24) | (std::uint32_t(data_[pos_ + 1]) << 16) |
                            (std::uint32_t(data_[pos_ + 2]) << 8) | std::uint32_t(data_[pos_ + 3]);
    pos_ += 4;
    return v;
}

std::span<const std::uint8_t> ByteReader::ReadBytes(std::size_t count) {
    Need(count);
    // The view stays valid only as long as the bytes the reader was built on.
    auto s = data_.subspan(pos_, count);
    pos_ += count;
    return s;
}

void ByteReader::ReadBuffer(void* dest, std::size_t count) {
    auto s = ReadBytes(count);
    if (count) std::memcpy(dest, s.data(), count);
}

std::vector<std::uint8_t> ReadRemaining(TStream& stream, std::size_t limit) {
    const std::int64_t rest = stream.Remaining();
    if (std::uint64_t(rest) > limit) throw EOutOfMemory();
    std::vector<std::uint8_t> out;
    try {
        out.resize(std::size_t(rest));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    stream.ReadBuffer(out.data(), out.size());
    return out;
}

namespace {

// One block of a descriptor's bytes, mapped for its use and unmapped when
// freed, so that what is given back leaves the process at once.
class TChunk {
public:
    explicit TChunk(std::size_t size) : size_(size) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw EOutOfMemory();
        data_ = static_cast<std::uint8_t*>(p);
    }
    ~TChunk() {
        if (data_) ::munmap(data_, size_);
    }
    TChunk(TChunk&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(o.size_) {}
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;
    TChunk& operator=(TChunk&&) = delete;
    std::uint8_t* Data() const { return data_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_;
};

}  // namespace

std::vector<std::uint8_t> ReadDescriptor(int fd, std::size_t limit, std::size_t chunk) {
    // The bytes come in chunks; a source longer than the limit is refused
    // once it has passed it, so no more than the limit plus one chunk is
    // ever held. The chunks are then copied into the one buffer of the
    // result, each unmapped once copied: the result's pages are written as
    // the chunks' go, and the two together stay within the same bound.
    chunk = std::max<std::size_t>(chunk, 4096);
    std::deque<TChunk> chunks;
    std::size_t used = 0;  // bytes in the chunks
    std::size_t last = 0;  // of which in the last chunk
    for (;;) {
        if (chunks.empty() || last == chunk) {
            if (used > limit) throw EOutOfMemory();
            chunks.emplace_back(chunk);
            last = 0;
        }
        const ssize_t n = ::read(fd, chunks.back().Data() + last, chunk - last);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EReadError();
        }
        if (n == 0) break;
        used += std::size_t(n);
        last += std::size_t(n);
        if (used > limit) throw EOutOfMemory();
    }
    std::vector<std::uint8_t> out;
    try {
        out.reserve(used);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    while (!chunks.empty()) {
        const std::size_t n = std::min(chunk, used - out.size());
        out.insert(out.end(), chunks.front().Data(), chunks.front().Data() + n);
        chunks.pop_front();
    }
    return out;
}

}  // namespace vx
