// Byte streams: the abstract stream, files, memory, and a bounded reader over
// a byte span. Reads that cannot be satisfied raise EReadError; no reader ever
// sees invented zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/SafeMath.h"

namespace vx {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads at most count bytes; returns how many were read (0 at the end).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes at most count bytes; returns how many were written.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual std::int64_t Size();
    // Bytes between the position and the end, never negative.
    std::int64_t Remaining();

    // Reads exactly count bytes or raises EReadError.
    void ReadBuffer(void* buffer, std::size_t count);
    // Writes exactly count bytes or raises EWriteError.
    void WriteBuffer(const void* buffer, std::size_t count);
    // Copies count bytes (all from the position when count is 0) from source.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);

    // Passes over count bytes; EReadError when fewer remain (nothing moves).
    void Skip(std::uint64_t count);
    // The next count bytes in a new buffer (a byte vector; another
    // allocator may leave it unfilled before the read). The stream's length
    // is checked before anything is allocated (EReadError), and the buffer
    // against the picture limit (EOutOfMemory), so a length field cannot ask
    // for more memory than the file holds.
    template <class Bytes = std::vector<std::uint8_t>>
    Bytes ReadBytes(std::uint64_t count);

    // Typed reads in the file's byte order; EReadError at the end.
    std::uint8_t ReadU8();
    std::uint16_t ReadU16LE();
    std::uint32_t ReadU32LE();
    std::uint16_t ReadU16BE();
    std::uint32_t ReadU32BE();
    std::int16_t ReadI16LE() { return std::int16_t(ReadU16LE()); }
    std::int32_t ReadI32LE() { return std::int32_t(ReadU32LE()); }
    std::int16_t ReadI16BE() { return std::int16_t(ReadU16BE()); }
    std::int32_t ReadI32BE() { return std::int32_t(ReadU32BE()); }

    // Typed writes in the file's byte order; EWriteError when they fail.
    void WriteU8(std::uint8_t v);
    void WriteU16LE(std::uint16_t v);
    void WriteU32LE(std::uint32_t v);
    void WriteU16BE(std::uint16_t v);
    void WriteU32BE(std::uint32_t v);
};

template <class Bytes>
Bytes TStream::ReadBytes(std::uint64_t count) {
    if (const std::int64_t rest = Remaining(); count > std::uint64_t(rest))
        throw EReadError::Truncated(std::uint64_t(Position()), count, std::uint64_t(rest));
    CheckPictureBytes(std::size_t(count));
    Bytes data;
    try {
        data.resize(std::size_t(count));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    ReadBuffer(data.data(), data.size());
    return data;
}

enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A file opened for reading, writing or both. fmCreate creates the file or
// empties an existing one. The sharing modes map to advisory locks. An
// existing file is opened without blocking and must be a regular file: a
// FIFO, a socket, a device or a directory raises EFOpenError at once.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;

    // Flushes to disk and closes; raises EWriteError when that fails.
    void Close();
    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    int fd_ = -1;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
    TMemoryStream(const void* data, std::size_t size);

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return std::int64_t(data_.size()); }

    const std::vector<std::uint8_t>& Data() const { return data_; }
    std::vector<std::uint8_t>& Data() { return data_; }
    void Clear() { data_.clear(); pos_ = 0; }
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

private:
    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Bounded reader over a byte span, with the read vocabulary of TStream. Every
// accessor checks the remaining length first and raises EReadError on
// overrun; nothing is read past the end.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

    std::size_t Position() const { return pos_; }
    std::size_t Size() const { return data_.size(); }
    std::size_t Remaining() const { return data_.size() - pos_; }
    bool AtEnd() const { return pos_ >= data_.size(); }

    void Seek(std::size_t pos);
    void Skip(std::size_t count);
    std::uint8_t ReadU8();
    std::uint16_t ReadU16LE();
    std::uint32_t ReadU32LE();
    std::uint16_t ReadU16BE();
    std::uint32_t ReadU32BE();
    std::int16_t ReadI16LE() { return std::int16_t(ReadU16LE()); }
    std::int32_t ReadI32LE() { return std::int32_t(ReadU32LE()); }
    std::int16_t ReadI16BE() { return std::int16_t(ReadU16BE()); }
    std::int32_t ReadI32BE() { return std::int32_t(ReadU32BE()); }
    // The next count bytes, consumed, as a view into the span (no copy).
    std::span<const std::uint8_t> ReadBytes(std::size_t count);
    void ReadBuffer(void* dest, std::size_t count);

private:
    void Need(std::size_t count) const;
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Reads a whole stream from its position to its end, refusing more than limit bytes.
std::vector<std::uint8_t> ReadRemaining(TStream& stream, std::size_t limit = std::size_t(1) << 31);

// Reads an open descriptor (standard input, a pipe) to its end, in chunks of
// chunk bytes. More than limit bytes raise EOutOfMemory, so an endless
// source such as /dev/zero ends at the limit; the bytes held while reading
// never pass the limit plus one chunk. A read error raises EReadError.
constexpr std::size_t kDescriptorChunk = std::size_t(4) << 20;
std::vector<std::uint8_t> ReadDescriptor(int fd, std::size_t limit, std::size_t chunk = kDescriptorChunk);

}  // namespace vx
