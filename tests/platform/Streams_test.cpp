// Opening a file for reading never blocks and accepts regular files only;
// reading a descriptor stops at the picture limit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "platform/Streams.h"

using namespace vx;

TEST(FileStreamOpen, RefusesWhatIsNotARegularFileWithoutBlocking) {
    vxtest::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("x.bmp").c_str(), 0666), 0);  // no writer: an open would wait forever
    ASSERT_EQ(::mkdir(dir.File("folder.png").c_str(), 0777), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.File("zero.ppm").c_str()), 0);  // never ends
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = dir.File("s.gif");
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // The message stays the program's own; the reason travels beside it.
    const struct {
        const char* Name;
        const char* Reason;
    } cases[] = {{"x.bmp", "argument invalide"},
                 {"folder.png", "est un dossier"},
                 {"zero.ppm", "argument invalide"},
                 {"s.gif", "aucun périphérique ou adresse"},
                 {"missing.jpg", "aucun fichier ou dossier de ce type"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const unsigned mode : {fmOpenRead | fmShareDenyWrite, unsigned(fmOpenReadWrite)}) {
            try {
                TFileStream f(dir.File(c.Name), mode);
                ADD_FAILURE() << "opened";
            } catch (const EFOpenError& e) {
                EXPECT_EQ(e.Message(), "Impossible d'ouvrir le fichier " + dir.File(c.Name));
                EXPECT_EQ(SystemErrorText(e.SystemError()), c.Reason);
            }
        }
    }
    ::close(sock);

    // A regular file reads as before, also through a link.
    vxtest::WriteFileBytes(dir.File("ok.bin"), {1, 2, 3});
    ASSERT_EQ(::symlink("ok.bin", dir.File("link.bin").c_str()), 0);
    TFileStream f(dir.File("link.bin"), fmOpenRead);
    std::uint8_t b[4] = {};
    EXPECT_EQ(f.Read(b, 4), 3u);
    EXPECT_EQ(b[2], 3);
}

TEST(FileStreamOpen, ReadDescriptorHoldsToTheLimit) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::vector<std::uint8_t> data(60000, 7);  // fits in a pipe's buffer
    ASSERT_EQ(::write(p[1], data.data(), data.size()), ssize_t(data.size()));
    ::close(p[1]);
    EXPECT_EQ(ReadDescriptor(p[0], data.size()), data);  // exactly the limit is fine
    ::close(p[0]);

    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], data.data(), data.size()), ssize_t(data.size()));
    ::close(p[1]);
    EXPECT_THROW(ReadDescriptor(p[0], data.size() - 1), EOutOfMemory);
    ::close(p[0]);

    // An endless source ends at the limit.
    const int zero = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    EXPECT_THROW(ReadDescriptor(zero, 1 << 20), EOutOfMemory);
    ::close(zero);
}

// A read past the end of the data says the file is truncated, where, and
// how much was wanted, whichever reader asked: a stream's typed reads and
// skips, a byte reader over a file's bytes, a file stream.
TEST(TruncatedReads, SayWhereTheDataEnds) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
    auto messageOf = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const vx::EReadError& e) {
            return e.what();
        }
        return "no error";
    };
    vxtest::TempDir dir;
    vxtest::WriteFileBytes(dir.File("five"), bytes);
    const struct {
        const char* Name;
        std::function<void()> Read;
        std::string Message;
    } cases[] = {
        {"memory stream, 32 bits at 3", [&] {
             vx::TMemoryStream s;
             s.WriteBuffer(bytes.data(), bytes.size());
             s.SetPosition(3);
             s.ReadU32LE();
         }, "Fichier tronqué à l'octet 3 : 4 octets attendus, 2 octets restants"},
        {"skip past the end", [&] {
             vx::TMemoryStream s;
             s.WriteBuffer(bytes.data(), bytes.size());
             s.SetPosition(4);
             s.Skip(10);
         }, "Fichier tronqué à l'octet 4 : 10 octets attendus, 1 octet restant"},
        {"byte reader at the end", [&] {
             vx::ByteReader r(bytes.data(), bytes.size());
             r.Skip(5);
             r.ReadU8();
         }, "Fichier tronqué à l'octet 5 : 1 octet attendu, plus rien"},
        {"file stream", [&] {
             vx::TFileStream f(dir.File("five"), vx::fmOpenRead);
             std::uint8_t buffer[8];
             f.ReadBuffer(buffer, 8);
         }, "Fichier tronqué à l'octet 0 : 8 octets attendus, 5 octets restants"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(messageOf(c.Read), c.Message);
    }
}

TEST(FileStreamOpen, ReadDescriptorHoldsNoMoreThanTheLimitAndOneChunk) {
    // Read in a child, whose peak resident size the parent gets: an endless
    // source refused at a 256 MB limit, and a source of 200 MB kept. A
    // buffer that doubled as it grew held half as much again as the limit.
    constexpr std::size_t kLimit = std::size_t(256) << 20, kChunk = std::size_t(4) << 20;
    struct Case {
        const char* name;
        std::size_t bytes;  // 0: /dev/zero
        bool refused;
    };
    for (const Case c : {Case{"endless", 0, true}, Case{"200 MB", std::size_t(200) << 20, false}}) {
        SCOPED_TRACE(c.name);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        const pid_t reader = ::fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            ::close(p[1]);
            const int in = c.bytes ? p[0] : ::open("/dev/zero", O_RDONLY);
            int status = 3;
            try {
                status = ReadDescriptor(in, kLimit, kChunk).size() == c.bytes ? 0 : 4;
            } catch (const EOutOfMemory&) {
                status = 1;
            } catch (...) {
            }
            ::_exit(status);
        }
        ::close(p[0]);
        if (c.bytes) {
            const std::vector<std::uint8_t> block(1 << 20, 5);
            for (std::size_t sent = 0; sent < c.bytes; sent += block.size())
                ASSERT_EQ(::write(p[1], block.data(), block.size()), ssize_t(block.size()));
        }
        ::close(p[1]);
        int status = 0;
        rusage child{};
        ASSERT_EQ(::wait4(reader, &status, 0, &child), reader);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.refused ? 1 : 0);
        // ru_maxrss is in kilobytes; the child starts with the parent's pages.
        const std::size_t peak = std::size_t(child.ru_maxrss) * 1024;
        const std::size_t inherited = std::size_t(before.ru_maxrss) * 1024;
        EXPECT_LE(peak, kLimit + kChunk + inherited + (std::size_t(16) << 20));
    }
}
