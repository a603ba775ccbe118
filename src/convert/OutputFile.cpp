#include "convert/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/Errors.h"
#include "platform/FileInfo.h"
#include "platform/Streams.h"

namespace vx {

TPendingFile::TPendingFile(const std::string& fileName, const std::uint8_t* data, std::size_t size)
    : target_(fileName) {
    std::string dir = ExtractFileDir(fileName);
    if (dir.empty()) dir.push_back('.');
    const std::string base = ExtractFileName(fileName);
    std::random_device rd;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", unsigned(rd()));
        temp = dir + "/." + base + "." + suffix + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw EFCreateError(fileName);
    // The new file takes the permissions of the one it replaces.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += std::size_t(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        throw EWriteError();
    }
    temp_ = std::move(temp);
}

TPendingFile::~TPendingFile() { Discard(); }

TPendingFile::TPendingFile(TPendingFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)) {
    other.temp_.clear();
}

TPendingFile& TPendingFile::operator=(TPendingFile&& other) noexcept {
    if (this != &other) {
        Discard();
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        other.temp_.clear();
    }
    return *this;
}

void TPendingFile::Discard() noexcept {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

void TPendingFile::Commit() {
    if (temp_.empty()) return;
    const std::string temp = std::move(temp_);
    temp_.clear();
    if (::rename(temp.c_str(), target_.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw EFCreateError(target_);
    }
}

void WriteFileAtomically(const std::string& fileName, const std::uint8_t* data, std::size_t size) {
    TPendingFile file(fileName, data, size);
    file.Commit();
}

void StampJfifDensity(const std::string& fileName, std::uint16_t xDensity, std::uint16_t yDensity) {
    TFileStream f(fileName, fmOpenReadWrite | fmShareExclusive);
    std::uint8_t head[50];
    const std::size_t n = f.Read(head, sizeof head);
    static const std::uint8_t sig[5] = {0x4A, 0x46, 0x49, 0x46, 0x00};
    for (std::size_t i = 0; i + 5 <= n; ++i) {
        if (std::memcmp(head + i, sig, 5) != 0) continue;
        const std::uint8_t patch[5] = {1, std::uint8_t(xDensity >> 8), std::uint8_t(xDensity),
                                       std::uint8_t(yDensity >> 8), std::uint8_t(yDensity)};
        f.Seek(std::int64_t(i + 7), TSeekOrigin::soBeginning);
        f.WriteBuffer(patch, sizeof patch);
        break;
    }
    f.Close();
}

}  // namespace vx
