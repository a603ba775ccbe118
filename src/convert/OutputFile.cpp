#include "convert/OutputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/Errors.h"
#include "platform/FileInfo.h"
#include "platform/Streams.h"

namespace vx {

namespace {

std::atomic<bool> gUnnamedTemporaries{true};

// Named temporaries in flight, for RemoveTemporariesNow. Each slot holds a
// malloc'ed path or null; a signal handler only reads the slots.
constexpr std::size_t kTemporarySlots = 4096;
std::array<std::atomic<char*>, kTemporarySlots> gTemporaries{};

void RegisterTemporary(const std::string& path) {
    char* copy = static_cast<char*>(std::malloc(path.size() + 1));
    if (!copy) return;
    std::memcpy(copy, path.c_str(), path.size() + 1);
    for (auto& slot : gTemporaries) {
        char* expected = nullptr;
        if (slot.compare_exchange_strong(expected, copy)) return;
    }
    std::free(copy);  // more in flight than slots: this one is removed by its owner only
}

void UnregisterTemporary(const std::string& path) {
    for (auto& slot : gTemporaries) {
        char* p = slot.load();
        if (p && path == p && slot.compare_exchange_strong(p, nullptr)) {
            std::free(p);
            return;
        }
    }
}

// Blocks the signals that end a run while a named temporary briefly exists
// between its link and its rename, so an interrupt cannot leave it behind.
class TSignalsHeld {
public:
    TSignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        sigaddset(&set, SIGQUIT);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~TSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    TSignalsHeld(const TSignalsHeld&) = delete;
    TSignalsHeld& operator=(const TSignalsHeld&) = delete;

private:
    sigset_t saved_;
};

// /dev/stdout, /dev/fd/N, /proc/self/fd/N: a descriptor this process holds.
// Returns its number, or -1 for any other name.
int InheritedDescriptor(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
        int fd = 0;
        for (std::size_t i = n; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

// Follows symbolic links from name to the file they lead to (which may not
// exist yet). Stops at an inherited descriptor, returned in fd.
std::string ResolveLinks(const std::string& name, int& fd) {
    std::string path = name;
    fd = -1;
    for (int hop = 0; hop < 40; ++hop) {
        fd = InheritedDescriptor(path);
        if (fd >= 0) return path;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0 || std::size_t(n) >= buf.size()) return path;
        std::string link(buf.data(), std::size_t(n));
        if (link.empty()) return path;
        if (link[0] != '/') {
            const std::string dir = ExtractFileDir(path);
            link = (dir.empty() ? std::string(".") : dir) + "/" + link;
        }
        path = std::move(link);
    }
    throw EFCreateError(name);  // a loop of links
}

std::string FolderOf(const std::string& path) {
    std::string dir = ExtractFileDir(path);
    return dir.empty() ? std::string(".") : dir;
}

// Writes all bytes at the descriptor's position; false on any error or a
// device that takes nothing.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool PwriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

std::string RandomSuffix() {
    thread_local std::mt19937 gen{std::random_device{}()};
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", unsigned(gen()));
    return suffix;
}

// Creates a hidden temporary "DIR/.NAME.XXXXXXXX.tmp" beside path.
int CreateNamedTemporary(const std::string& path, std::string& temp) {
    const std::string dir = FolderOf(path);
    const std::string base = ExtractFileName(path);
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = dir + "/." + base + "." + RandomSuffix() + ".tmp";
        TSignalsHeld held;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            RegisterTemporary(temp);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    temp.clear();
    return -1;
}

void RemoveNamedTemporary(std::string& temp) noexcept {
    if (temp.empty()) return;
    ::unlink(temp.c_str());
    UnregisterTemporary(temp);
    temp.clear();
}

bool ProcFdAvailable() {
    static const bool available = ::access("/proc/self/fd", F_OK) == 0;
    return available;
}

// Gives the unnamed temporary fd the name path; false with errno set.
bool LinkUnnamed(int fd, const std::string& path) {
    if (ProcFdAvailable()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

void SetUnnamedTemporaries(bool enabled) { gUnnamedTemporaries = enabled; }

void RemoveTemporariesNow() noexcept {
    for (auto& slot : gTemporaries) {
        const char* p = slot.load();
        if (p) ::unlink(p);
    }
}

TPendingFile::TPendingFile(const std::string& fileName, const std::uint8_t* data, std::size_t size,
                           const TOutputOptions& options)
    : TPendingFile(fileName, options) {
    Append(data, size);
    Finish();
}

TPendingFile::TPendingFile(const std::string& fileName, const TOutputOptions& options)
    : target_(fileName), options_(options) {
    path_ = ResolveLinks(fileName, directFd_);
    if (directFd_ >= 0) {
        kind_ = Kind::Direct;
        return;
    }
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists) {
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            kind_ = Kind::Direct;
            return;
        }
        if (!S_ISREG(st.st_mode)) throw EFCreateError(fileName);
        // The test the user's own tools would make: a file that cannot be
        // opened for writing is not replaced either.
        const int wfd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (wfd < 0) throw EFCreateError(fileName);
        if (st.st_nlink > 1) {
            fd_ = wfd;
            kind_ = Kind::InPlace;
            return;
        }
        ::close(wfd);
    }

    std::string temp;
    int fd = -1;
    if (gUnnamedTemporaries) {
        fd = ::open(FolderOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw EFCreateError(fileName);
    }
    if (fd < 0) {
        fd = CreateNamedTemporary(path_, temp);
        if (fd < 0) throw EFCreateError(fileName);
    }
    if (exists) {
        // The replacement takes the owner, group and mode of the file it
        // replaces. When the owner cannot be given (another user's file this
        // user may write), the file is written in place instead, which keeps them.
        struct stat own {};
        const bool sameOwner = ::fstat(fd, &own) == 0 && own.st_uid == st.st_uid && own.st_gid == st.st_gid;
        if (!sameOwner && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
            ::close(fd);
            RemoveNamedTemporary(temp);
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd_ < 0) throw EFCreateError(fileName);
            kind_ = Kind::InPlace;
            return;
        }
        ::fchmod(fd, st.st_mode & 07777);
    }
    fd_ = fd;
    temp_ = std::move(temp);
    replaces_ = exists;
    kind_ = Kind::Staging;
}

void TPendingFile::Append(const std::uint8_t* data, std::size_t size) {
    if (kind_ == Kind::Direct || kind_ == Kind::InPlace) {
        data_.insert(data_.end(), data, data + size);
        return;
    }
    if (kind_ != Kind::Staging) return;
    if (!WriteAll(fd_, data, size)) {
        Discard();
        throw EWriteError();
    }
}

void TPendingFile::Finish() {
    if (kind_ != Kind::Staging) return;
    if (options_.SetTime) {
        const timespec times[2] = {options_.Time, options_.Time};
        ::futimens(fd_, times);
    }
    flushed_ = options_.Flush || replaces_;
    if (flushed_ && ::fsync(fd_) != 0) {
        Discard();
        throw EWriteError();
    }
    if (temp_.empty()) {
        kind_ = Kind::Unnamed;
    } else {
        ::close(fd_);
        fd_ = -1;
        kind_ = Kind::Named;
    }
}

TPendingFile::~TPendingFile() { Discard(); }

TPendingFile::TPendingFile(TPendingFile&& other) noexcept { *this = std::move(other); }

TPendingFile& TPendingFile::operator=(TPendingFile&& other) noexcept {
    if (this != &other) {
        Discard();
        kind_ = other.kind_;
        target_ = std::move(other.target_);
        path_ = std::move(other.path_);
        temp_ = std::move(other.temp_);
        fd_ = other.fd_;
        directFd_ = other.directFd_;
        data_ = std::move(other.data_);
        options_ = other.options_;
        flushed_ = other.flushed_;
        replaces_ = other.replaces_;
        other.kind_ = Kind::None;
        other.fd_ = -1;
        other.directFd_ = -1;
        other.temp_.clear();
    }
    return *this;
}

void TPendingFile::Discard() noexcept {
    if (fd_ >= 0) ::close(fd_);  // an unnamed temporary vanishes with its descriptor
    fd_ = -1;
    RemoveNamedTemporary(temp_);
    data_.clear();
    data_.shrink_to_fit();
    kind_ = Kind::None;
}

void TPendingFile::Commit() {
    Finish();
    switch (kind_) {
        case Kind::None:
        case Kind::Staging: return;
        case Kind::Unnamed: CommitUnnamed(); break;
        case Kind::Named: CommitNamed(); break;
        case Kind::InPlace: CommitInPlace(); break;
        case Kind::Direct: CommitDirect(); break;
    }
    Discard();
}

void TPendingFile::CommitUnnamed() {
    if (LinkUnnamed(fd_, path_)) return;
    if (errno != EEXIST) {
        const std::string target = target_;
        Discard();
        throw EFCreateError(target);
    }
    // The name is taken (the file being replaced): the temporary gets a
    // hidden name for the instant of the rename over it. A file that
    // appeared since the staging is replaced by flushed bytes too.
    if (!flushed_ && ::fsync(fd_) != 0) {
        Discard();
        throw EWriteError();
    }
    TSignalsHeld held;
    std::string temp;
    bool linked = false;
    for (int attempt = 0; attempt < 16 && !linked; ++attempt) {
        temp = FolderOf(path_) + "/." + ExtractFileName(path_) + "." + RandomSuffix() + ".tmp";
        linked = LinkUnnamed(fd_, temp);
        if (!linked && errno != EEXIST) break;
    }
    const bool renamed = linked && ::rename(temp.c_str(), path_.c_str()) == 0;
    if (linked && !renamed) ::unlink(temp.c_str());
    if (!renamed) {
        const std::string target = target_;
        Discard();
        throw EFCreateError(target);
    }
}

void TPendingFile::CommitNamed() {
    struct stat st {};
    if (!flushed_ && ::lstat(path_.c_str(), &st) == 0) {
        // A file that appeared since the staging is replaced by flushed bytes.
        const int fd = ::open(temp_.c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            Discard();
            throw EWriteError();
        }
    }
    TSignalsHeld held;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        const std::string target = target_;
        Discard();
        throw EFCreateError(target);
    }
    UnregisterTemporary(temp_);
    temp_.clear();
}

void TPendingFile::CommitInPlace() {
    // Reserve the space first, so a full disk fails before a byte changes.
    const int r = data_.empty() ? 0 : ::posix_fallocate(fd_, 0, off_t(data_.size()));
    if (r != 0 && r != EOPNOTSUPP && r != EINVAL) {
        Discard();
        throw EWriteError();
    }
    const bool ok = PwriteAll(fd_, data_.data(), data_.size()) && ::ftruncate(fd_, off_t(data_.size())) == 0;
    if (ok && options_.SetTime) {
        const timespec times[2] = {options_.Time, options_.Time};
        ::futimens(fd_, times);
    }
    if (!ok || ::fsync(fd_) != 0) {
        Discard();
        throw EWriteError();
    }
}

void TPendingFile::CommitDirect() {
    int fd = directFd_;
    bool owned = false;
    if (fd < 0) {
        fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            const std::string target = target_;
            Discard();
            throw EFCreateError(target);
        }
        owned = true;
    }
    const bool ok = WriteAll(fd, data_.data(), data_.size());
    if (owned) ::close(fd);
    if (!ok) {
        Discard();
        throw EWriteError();
    }
}

bool FlushFileSystem(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::syncfs(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

void WriteOutputFile(const std::string& fileName, const std::uint8_t* data, std::size_t size,
                     const TOutputOptions& options) {
    TPendingFile file(fileName, data, size, options);
    file.Commit();
}

void StampJfifDensity(std::vector<std::uint8_t>& jpeg, std::uint16_t xDensity, std::uint16_t yDensity) {
    static const std::uint8_t sig[5] = {0x4A, 0x46, 0x49, 0x46, 0x00};
    const std::size_t n = std::min<std::size_t>(jpeg.size(), 50);
    for (std::size_t i = 0; i + 5 <= n; ++i) {
        if (std::memcmp(jpeg.data() + i, sig, 5) != 0) continue;
        const std::uint8_t patch[5] = {1, std::uint8_t(xDensity >> 8), std::uint8_t(xDensity),
                                       std::uint8_t(yDensity >> 8), std::uint8_t(yDensity)};
        // The five bytes after the version; a buffer that ends before them
        // grows, as a file written there would.
        if (jpeg.size() < i + 12) jpeg.resize(i + 12);
        std::memcpy(jpeg.data() + i + 7, patch, sizeof patch);
        return;
    }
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
