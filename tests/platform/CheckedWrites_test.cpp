// Every write is checked: a short write (full device, file size limit) or a
// failed close raises EWriteError, and the atomic write leaves the file it
// replaces as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "common/TestUtil.h"
#include "convert/Engine.h"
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
