// Every write is checked: a short write (full device, file size limit) or a
// failed close raises EWriteError, and the atomic write leaves the file it
// replaces as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "common/TestUtil.h"
#include "convert/Engine.h"
#include "convert/OutputFile.h"
#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/Streams.h"

using namespace vx;
using namespace vxtest;

namespace {

// Limits the size of files this process may write; writes past it come back
// short (EFBIG) instead of raising SIGXFSZ. Restored on destruction.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit l = saved_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

bool HasFullDevice() { return FileExists("/dev/full"); }

}  // namespace

TEST(CheckedWrites, FullDevice) {
    if (!HasFullDevice()) GTEST_SKIP() << "no /dev/full";
    TBitmap b = PatternBitmap(20, 10);
    EXPECT_THROW(b.SaveToFile("/dev/full"), EWriteError);
    TJPEGImage jpeg;
    jpeg.Assign(&b);
    EXPECT_THROW(jpeg.SaveToFile("/dev/full"), EWriteError);
    TMemoryStream mem(std::vector<std::uint8_t>(100, 7));
    EXPECT_THROW(mem.SaveToFile("/dev/full"), EWriteError);
}

TEST(CheckedWrites, ShortWritesOnAFileSizeLimit) {
    TempDir dir;
    const TBitmap b = PatternBitmap(64, 64);  // about 12 KB as a bitmap file
    const std::string old = dir.File("keep.jpg");
    WriteFileBytes(old, {1, 2, 3});
    {
        FileSizeLimit limit(4096);
        TBitmap copy(b);
        EXPECT_THROW(copy.SaveToFile(dir.File("cut.bmp")), EWriteError);
        {
            TFileStream f(dir.File("stream.bin"), fmCreate);
            const std::vector<std::uint8_t> big(10000, 1);
            EXPECT_THROW(f.WriteBuffer(big.data(), big.size()), EWriteError);
        }
        const std::vector<std::uint8_t> big(10000, 2);
        EXPECT_THROW(WriteFileAtomically(old, big.data(), big.size()), EWriteError);
    }
    // The file being replaced is untouched and no temporary file is left.
    EXPECT_EQ(ReadFileBytes(old), (std::vector<std::uint8_t>{1, 2, 3}));
    for (const auto& name : ListDir(dir.Path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(CheckedWrites, UncreatableFiles) {
    TempDir dir;
    const std::vector<std::uint8_t> data(10, 1);
    EXPECT_THROW(WriteFileAtomically(dir.File("no/such/folder/x.jpg"), data.data(), data.size()), EFCreateError);
    TBitmap b = PatternBitmap(4, 4);
    EXPECT_THROW(b.SaveToFile(dir.Path()), EFCreateError);
}

// --- What a write does to the file a user names ---------------------------------

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr uid_t kNobody = 65534;

struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Runs body in a child process as user uid; its exit status, or -1 when the
// machine cannot (not root).
int RunAs(uid_t uid, const std::function<int()>& body) {
    if (::geteuid() != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// 0 written, 1 EFCreateError, 2 EWriteError, 3 anything else.
int WriteCode(const std::string& path, const Bytes& data) {
    try {
        WriteOutputFile(path, data.data(), data.size());
        return 0;
    } catch (const EFCreateError&) {
        return 1;
    } catch (const EWriteError&) {
        return 2;
    } catch (...) {
        return 3;
    }
}

bool NoTemporaries(const std::string& dir) {
    for (const auto& name : ListDir(dir))
        if (name.find(".tmp") != std::string::npos) return false;
    return true;
}

// A tmpfs of the given size mounted on a fresh folder (root only).
class SmallDisk {
public:
    explicit SmallDisk(const std::string& path, const char* size) : path_(path) {
        ::mkdir(path.c_str(), 0777);
        const std::string opts = std::string("size=") + size;
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace

TEST(OutputWrites, TheNamedFileKeepsItsIdentity) {
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0777);
    const Bytes oldBytes = {1, 2, 3}, data = {9, 8, 7, 6};

    // A symbolic link is written through: the link stays, its target changes.
    WriteFileBytes(dir.File("target.jpg"), oldBytes);
    ASSERT_EQ(::symlink("target.jpg", dir.File("link.jpg").c_str()), 0);
    EXPECT_EQ(WriteCode(dir.File("link.jpg"), data), 0);
    EXPECT_TRUE(S_ISLNK(StatOf(dir.File("link.jpg")).st_mode));
    EXPECT_EQ(ReadFileBytes(dir.File("target.jpg")), data);
    // A dangling link creates its target.
    ASSERT_EQ(::symlink("new.jpg", dir.File("dangling.jpg").c_str()), 0);
    EXPECT_EQ(WriteCode(dir.File("dangling.jpg"), data), 0);
    EXPECT_TRUE(S_ISLNK(StatOf(dir.File("dangling.jpg")).st_mode));
    EXPECT_EQ(ReadFileBytes(dir.File("new.jpg")), data);

    // A hard-linked file is rewritten in place: both names see the bytes.
    WriteFileBytes(dir.File("one.jpg"), Bytes(100, 5));
    ASSERT_EQ(::link(dir.File("one.jpg").c_str(), dir.File("two.jpg").c_str()), 0);
    const ino_t inode = StatOf(dir.File("one.jpg")).st_ino;
    EXPECT_EQ(WriteCode(dir.File("two.jpg"), data), 0);
    EXPECT_EQ(ReadFileBytes(dir.File("one.jpg")), data);  // shorter than before: truncated
    EXPECT_EQ(StatOf(dir.File("one.jpg")).st_ino, inode);

    // A FIFO is written directly and stays a FIFO.
    ASSERT_EQ(::mkfifo(dir.File("pipe.jpg").c_str(), 0666), 0);
    Bytes received;
    std::thread reader([&] { received = ReadFileBytes(dir.File("pipe.jpg")); });
    EXPECT_EQ(WriteCode(dir.File("pipe.jpg"), data), 0);
    reader.join();
    EXPECT_EQ(received, data);
    EXPECT_TRUE(S_ISFIFO(StatOf(dir.File("pipe.jpg")).st_mode));
    // A character device too: /dev/null takes the bytes and stays a device.
    EXPECT_EQ(WriteCode("/dev/null", data), 0);
    EXPECT_TRUE(S_ISCHR(StatOf("/dev/null").st_mode));
    if (HasFullDevice()) {
        EXPECT_EQ(WriteCode("/dev/full", data), 2);
    }

    // What cannot be written fails with the create error and changes nothing.
    ASSERT_EQ(::mkdir(dir.File("folder.jpg").c_str(), 0777), 0);
    EXPECT_EQ(WriteCode(dir.File("folder.jpg"), data), 1);
    EXPECT_EQ(WriteCode(dir.File("missing/x.jpg"), data), 1);
    EXPECT_TRUE(NoTemporaries(dir.Path()));
}

TEST(OutputWrites, OwnerGroupAndModeOfAReplacedFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0777);
    const Bytes oldBytes = {1, 2, 3}, data = {4, 5, 6, 7};

    // Root replacing a user's file: the user still owns it and can read it.
    const std::string users = dir.File("users.jpg");
    WriteFileBytes(users, oldBytes);
    ASSERT_EQ(::chown(users.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(users.c_str(), 0640), 0);
    EXPECT_EQ(WriteCode(users, data), 0);
    struct stat st = StatOf(users);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFileBytes(users), data);

    // A write-protected file of the user: the create error, the file as it was.
    const std::string locked = dir.File("locked.jpg");
    WriteFileBytes(locked, oldBytes);
    ASSERT_EQ(::chown(locked.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    EXPECT_EQ(RunAs(kNobody, [&] { return WriteCode(locked, data); }), 1);
    EXPECT_EQ(ReadFileBytes(locked), oldBytes);
    EXPECT_EQ(StatOf(locked).st_mode & 07777, 0444u);

    // The user may write root's file but cannot give a replacement root's
    // ownership: written in place, root keeps it.
    const std::string shared = dir.File("shared.jpg");
    WriteFileBytes(shared, oldBytes);
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    EXPECT_EQ(RunAs(kNobody, [&] { return WriteCode(shared, data); }), 0);
    EXPECT_EQ(StatOf(shared).st_uid, 0u);
    EXPECT_EQ(ReadFileBytes(shared), data);
    EXPECT_TRUE(NoTemporaries(dir.Path()));
}

TEST(OutputWrites, AFullDiskLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    SmallDisk disk(dir.File("disk"), "64k");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    const std::string target = dir.File("disk/photo.jpg");
    const Bytes oldBytes(1000, 1);
    WriteFileBytes(target, oldBytes);
    EXPECT_EQ(WriteCode(target, Bytes(200000, 2)), 2);
    EXPECT_EQ(ReadFileBytes(target), oldBytes);
    // Also through a named temporary, for file systems without unnamed ones.
    SetUnnamedTemporaries(false);
    EXPECT_EQ(WriteCode(target, Bytes(200000, 3)), 2);
    SetUnnamedTemporaries(true);
    EXPECT_EQ(ReadFileBytes(target), oldBytes);
    EXPECT_EQ(ListDir(dir.File("disk")), std::vector<std::string>{"photo.jpg"});
    // A hard-linked file on a full disk: the space is reserved before a byte
    // changes, so it fails whole.
    ASSERT_EQ(::link(target.c_str(), dir.File("disk/other.jpg").c_str()), 0);
    EXPECT_EQ(WriteCode(target, Bytes(200000, 4)), 2);
    EXPECT_EQ(ReadFileBytes(target), oldBytes);
}

TEST(OutputWrites, TemporariesNeverShowUnderAName) {
    TempDir dir;
    const Bytes data = {1, 2, 3};
    {
        // Staged but not committed: nothing in the folder at all.
        TPendingFile staged(dir.File("a.jpg"), data.data(), data.size());
        EXPECT_TRUE(ListDir(dir.Path()).empty());
        staged.Commit();
    }
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"a.jpg"});

    // Without unnamed temporaries the hidden named one exists while staged,
    // and RemoveTemporariesNow (what a signal handler calls) removes it.
    SetUnnamedTemporaries(false);
    {
        TPendingFile staged(dir.File("b.jpg"), data.data(), data.size());
        const auto names = ListDir(dir.Path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0].rfind(".b.jpg.", 0), 0u) << names[0];
        RemoveTemporariesNow();
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"a.jpg"});
    }
    SetUnnamedTemporaries(true);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"a.jpg"});
}

TEST(OutputWrites, TheStampIsInTheBytesWrittenOnce) {
    // Save writes to a FIFO: a second opening for the stamp would block or
    // fail there, so a stamped picture on the reading side shows one write.
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("out.jpg").c_str(), 0666), 0);
    Bytes received;
    std::thread reader([&] { received = ReadFileBytes(dir.File("out.jpg")); });
    SaveConvertedJpeg(PatternBitmap(40, 30), 100, 80, 300, dir.File("out.jpg"));
    reader.join();
    ASSERT_GT(received.size(), 20u);
    EXPECT_EQ(Bytes(received.begin() + 13, received.begin() + 18), (Bytes{0x01, 0x01, 0x2C, 0x01, 0x2C}));
    // And the same bytes as a regular file gets.
    SaveConvertedJpeg(PatternBitmap(40, 30), 100, 80, 300, dir.File("file.jpg"));
    EXPECT_EQ(ReadFileBytes(dir.File("file.jpg")), received);

    // A write-protected file is left as it was by Save: no replaced file
    // followed by a failed stamp.
    const std::string locked = dir.File("locked.jpg");
    WriteFileBytes(locked, {1, 2, 3});
    ::chown(locked.c_str(), kNobody, kNobody);
    ::chmod(locked.c_str(), 0444);
    ::chmod(dir.Path().c_str(), 0777);
    const int code = RunAs(kNobody, [&] {
        try {
            SaveConvertedJpeg(PatternBitmap(40, 30), 100, 80, 300, locked);
            return 0;
        } catch (const EFCreateError&) {
            return 1;
        } catch (...) {
            return 2;
        }
    });
    if (code < 0) GTEST_SKIP() << "needs root to run as another user";
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ReadFileBytes(locked), (Bytes{1, 2, 3}));
}

TEST(OutputWrites, UnflushedWritesOfARun) {
    // A run writes with Flush off and flushes its folder once. The files
    // must be complete under their names on every path: new, replacing, and
    // replacing a file that appeared between staging and commit (flushed
    // at commit), through unnamed and named temporaries alike.
    TempDir dir;
    TOutputOptions unflushed;
    unflushed.Flush = false;
    const Bytes oldBytes = {1, 2, 3}, data = {7, 7, 7, 7, 7};
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporaries" : "named temporaries");
        SetUnnamedTemporaries(unnamed);
        const std::string fresh = dir.File(unnamed ? "u-new.jpg" : "n-new.jpg");
        WriteOutputFile(fresh, data.data(), data.size(), unflushed);
        EXPECT_EQ(ReadFileBytes(fresh), data);

        const std::string replaced = dir.File(unnamed ? "u-old.jpg" : "n-old.jpg");
        WriteFileBytes(replaced, oldBytes);
        WriteOutputFile(replaced, data.data(), data.size(), unflushed);
        EXPECT_EQ(ReadFileBytes(replaced), data);

        const std::string late = dir.File(unnamed ? "u-late.jpg" : "n-late.jpg");
        TPendingFile staged(late, data.data(), data.size(), unflushed);
        WriteFileBytes(late, oldBytes);  // another program creates the name meanwhile
        staged.Commit();
        EXPECT_EQ(ReadFileBytes(late), data);
    }
    SetUnnamedTemporaries(true);
    EXPECT_TRUE(NoTemporaries(dir.Path()));
    EXPECT_TRUE(FlushFileSystem(dir.Path()));
    EXPECT_FALSE(FlushFileSystem(dir.File("missing")));
}
