// The read buffer in front of a stream: whatever mix of reads and seeks, it
// gives the bytes and positions the stream itself gives, asks the stream for
// few reads, and leaves it where reading stopped.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/BufferedStream.h"

using namespace vx;

namespace {

class CountingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    std::size_t Read(void* buffer, std::size_t count) override {
        ++reads;
        return TMemoryStream::Read(buffer, count);
    }
    int reads = 0;
};

std::vector<std::uint8_t> Data(std::size_t n) {
    std::vector<std::uint8_t> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = std::uint8_t(i * 7 + (i >> 8));
    return d;
}

}  // namespace

TEST(BufferedReadStream, GivesWhatTheStreamGives) {
    const std::vector<std::uint8_t> data = Data(5000);
    for (std::size_t bufferSize : {16u, 100u, 4096u}) {
        SCOPED_TRACE(bufferSize);
        std::mt19937 rng{unsigned(bufferSize)};
        TMemoryStream plain(data);
        TMemoryStream source(data);
        TBufferedReadStream buffered(source, bufferSize);
        for (int step = 0; step < 3000; ++step) {
            const unsigned op = rng() % 4;
            if (op == 0) {
                const std::int64_t to = std::int64_t(rng() % 5200);  // sometimes past the end
                EXPECT_EQ(buffered.Seek(to, TSeekOrigin::soBeginning), plain.Seek(to, TSeekOrigin::soBeginning));
            } else if (op == 1 && plain.Position() > 3) {
                EXPECT_EQ(buffered.Seek(-3, TSeekOrigin::soCurrent), plain.Seek(-3, TSeekOrigin::soCurrent));
            } else {
                const std::size_t n = rng() % 3 == 0 ? rng() % 300 : rng() % 8;
                std::vector<std::uint8_t> a(n + 1), b(n + 1);  // never a null buffer, also for 0 bytes
                const std::size_t got = buffered.Read(a.data(), n);
                ASSERT_EQ(got, plain.Read(b.data(), n)) << step;
                a.resize(got);
                b.resize(got);
                ASSERT_EQ(a, b) << step;
            }
            ASSERT_EQ(buffered.Position(), plain.Position());
            ASSERT_EQ(buffered.Remaining(), plain.Remaining());
        }
        EXPECT_EQ(buffered.Size(), std::int64_t(data.size()));
    }
}

TEST(BufferedReadStream, FewReadsAndTheSourceLeftWhereReadingStopped) {
    const std::vector<std::uint8_t> data = Data(10000);
    CountingStream source(data);
    source.SetPosition(10);
    {
        TBufferedReadStream in(source, 1024);
        EXPECT_EQ(in.Position(), 10);
        for (int i = 0; i < 2000; ++i) EXPECT_EQ(in.ReadU8(), data[std::size_t(10 + i)]);
        EXPECT_LE(source.reads, 3);
        // A read of at least the buffer's size goes straight to the source.
        std::vector<std::uint8_t> big(4000);
        const int before = source.reads;
        in.ReadBuffer(big.data(), big.size());
        EXPECT_EQ(source.reads, before + 1);
        EXPECT_EQ(big[0], data[2010]);
        std::uint8_t b[2];
        in.ReadBuffer(b, 2);
        EXPECT_EQ(b[1], data[6011]);
        EXPECT_THROW(in.Seek(-7000, TSeekOrigin::soCurrent), EReadError);
        // Writing goes nowhere.
        EXPECT_EQ(in.Write(b, 2), 0u);
    }
    EXPECT_EQ(source.Position(), 6012);
    EXPECT_EQ(source.Data(), data);
}
