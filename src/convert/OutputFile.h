// Output files. The file a user names shows nothing of an output before
// its bytes are complete, and keeps its identity:
//
// - a new file, or a regular file with one name, is replaced as a whole: the
//   bytes go to an unnamed temporary file (O_TMPFILE) in the target's folder,
//   are flushed, take the owner, group and mode of the file they replace, and
//   only then get the target's name, so a failure or a kill never leaves a
//   truncated file nor a stray temporary. On a file system without unnamed
//   temporaries a hidden named one is used and removed on every way out (and
//   by RemoveTemporariesNow, which a signal handler may call);
// - a symbolic link is written through: the link stays, its target is
//   replaced as above;
// - a file with several hard links, or whose owner could not be given to a
//   replacement, is rewritten in place so every name sees the new picture.
//   The space is reserved before the first byte changes; a failure after
//   that (an I/O error) leaves a damaged file, the price of keeping the links;
// - a FIFO, a character device (/dev/stdout, /dev/null) or an inherited
//   descriptor (/dev/fd/N) is written directly, never replaced.
//
// A file that cannot be opened for writing (mode 0444, a folder in the way,
// a missing folder) fails with EFCreateError before anything changes; a
// failed or short write raises EWriteError and leaves the target as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vx {

struct TOutputOptions {
    // When set, the output's modification (and access) time.
    bool SetTime = false;
    timespec Time{};
    // The bytes of a new file reach the disk (fsync) before it gets its
    // name. A run that writes many files turns this off and flushes the
    // destination's file system once at its end (FlushFileSystem): a new
    // name is still never seen with partial content by any process, but a
    // system crash before that flush may leave new files empty or short.
    // A file that replaces an existing one is always flushed first, so a
    // crash never costs the picture it replaces.
    bool Flush = true;
};

// Writes data under fileName as described above.
void WriteOutputFile(const std::string& fileName, const std::uint8_t* data, std::size_t size,
                     const TOutputOptions& options = {});

// The former name of WriteOutputFile, kept for its callers.
inline void WriteFileAtomically(const std::string& fileName, const std::uint8_t* data, std::size_t size) {
    WriteOutputFile(fileName, data, size);
}

// A write in two steps, so that several can be prepared at once (in worker
// threads) and made visible in a chosen order. The constructor does
// everything that can fail slowly or for lack of space: it resolves the
// name, checks that the target can be written (EFCreateError) and, for a
// replacement, writes and flushes the bytes into the unnamed temporary
// (EWriteError). Commit gives the temporary the target's name, or writes in
// place or directly for the targets that are never replaced; it is the only
// step that changes what the name shows. A pending file that is never
// committed leaves nothing behind.
class TPendingFile {
public:
    TPendingFile() = default;
    TPendingFile(const std::string& fileName, const std::uint8_t* data, std::size_t size,
                 const TOutputOptions& options = {});
    ~TPendingFile();
    TPendingFile(TPendingFile&& other) noexcept;
    TPendingFile& operator=(TPendingFile&& other) noexcept;
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;

    // The same write with its bytes given in pieces as they are made, so
    // that they need not be held: the constructor resolves and checks the
    // name and opens the temporary (EFCreateError), Append writes into it
    // (EWriteError, the temporary removed), Finish flushes it; Commit
    // finishes first when that was not done. Targets that are never
    // replaced (in place, direct) keep the pieces in memory until Commit,
    // as the one-step write does; Holds() says so.
    TPendingFile(const std::string& fileName, const TOutputOptions& options);
    void Append(const std::uint8_t* data, std::size_t size);
    void Finish();
    bool Holds() const { return kind_ == Kind::InPlace || kind_ == Kind::Direct; }

    // Raises EFCreateError when the name cannot be given (a folder took its
    // place meanwhile) and EWriteError when an in-place or direct write
    // fails; the temporary is removed either way.
    void Commit();
    bool Pending() const { return kind_ != Kind::None; }
    // Drops the prepared write.
    void Discard() noexcept;

private:
    enum class Kind { None, Staging, Unnamed, Named, InPlace, Direct };
    void CommitUnnamed();
    void CommitNamed();
    void CommitInPlace();
    void CommitDirect();

    Kind kind_ = Kind::None;
    std::string target_;         // the name given
    std::string path_;           // the file written: target_ with its links resolved
    std::string temp_;           // the named temporary
    int fd_ = -1;                // the unnamed temporary, or the file written in place
    int directFd_ = -1;          // an inherited descriptor written directly (not owned)
    std::vector<std::uint8_t> data_;  // kept for the in-place and direct writes
    TOutputOptions options_;
    bool flushed_ = true;  // the temporary's bytes were flushed when it was staged
    bool replaces_ = false;  // the temporary replaces an existing file
};

// Writes everything the file system holding folder has in memory to its
// disk (syncfs): the one flush of a run of files written with Flush off.
// Returns false when the file system reports a write error (errno set).
bool FlushFileSystem(const std::string& folder);

// The file systems of this machine offer unnamed temporaries unless told
// otherwise; false makes every write use a named temporary (tests, and file
// systems that accept O_TMPFILE but misbehave).
void SetUnnamedTemporaries(bool enabled);

// Removes every named temporary file in flight. Async-signal-safe: a signal
// handler that ends the process calls it first.
void RemoveTemporariesNow() noexcept;

// Sets the density units of the JFIF header to dots per inch and both
// densities in an encoded JPEG held in memory: looks for "JFIF\0" in the
// first 50 bytes and patches the five bytes after the version; data without
// it is left as it is.
void StampJfifDensity(std::vector<std::uint8_t>& jpeg, std::uint16_t xDensity, std::uint16_t yDensity);

// The same on a file, in place. Raises EFOpenError when the file cannot be
// opened.
void StampJfifDensity(const std::string& fileName, std::uint16_t xDensity, std::uint16_t yDensity);

}  // namespace vx
