// Output files: bytes written under a temporary name and renamed over the
// name given, so that a failure never leaves a truncated file, and the JFIF
// resolution stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vx {

// Writes bytes to fileName atomically (temporary file, flush, rename).
// Raises EFCreateError when the file cannot be created, EWriteError when a
// write or the close fails.
void WriteFileAtomically(const std::string& fileName, const std::uint8_t* data, std::size_t size);

// The two halves of WriteFileAtomically: the constructor writes and flushes
// the bytes under a temporary name in the target's folder (raising as
// WriteFileAtomically does); Commit renames that file over the target. A
// pending file that is never committed is removed when it is destroyed.
// Several can be prepared at once and committed in a chosen order.
class TPendingFile {
public:
    TPendingFile() = default;
    TPendingFile(const std::string& fileName, const std::uint8_t* data, std::size_t size);
    ~TPendingFile();
    TPendingFile(TPendingFile&& other) noexcept;
    TPendingFile& operator=(TPendingFile&& other) noexcept;
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;

    // Raises EFCreateError when the rename fails (the temporary file is removed).
    void Commit();
    bool Pending() const { return !temp_.empty(); }

private:
    void Discard() noexcept;
    std::string target_;
    std::string temp_;
};

// Sets the density units of the JFIF header to dots per inch and both
// densities, in place. Looks for "JFIF\0" in the first 50 bytes; a file
// without it is left as it is. Raises EFOpenError when the file cannot be opened.
void StampJfifDensity(const std::string& fileName, std::uint16_t xDensity, std::uint16_t yDensity);

}  // namespace vx
