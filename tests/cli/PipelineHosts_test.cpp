// `convert` and `batch` make their bytes with the one conversion function.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "cli/Cli.h"
#include "common/PipelineRecorder.h"
#include "common/TestUtil.h"
#include "convert/BatchRun.h"
#include "formats/PngBuilder.h"
#include "formats/Registry.h"
#include "platform/Jpeg.h"

namespace {

using vx::TPictureSource;
using vxtest::PipelineRecorder;

// Noise, so that its JPEG is larger than the encoder's first buffer.
vx::TBitmap Noise(int width, int height) {
    vx::TBitmap b(width, height, vx::TPixelFormat::pf24bit);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 3; ++i) {
            state = state * 1664525u + 1013904223u;
            b.ScanLine(y)[i] = std::uint8_t(state >> 24);
        }
    return b;
}

TEST(PipelineHosts, ConvertWritesTheBytesOfOneRunPerInput) {
    vxtest::TempDir dir;
    vxtest::PatternBitmap(64, 48).SaveToFile(dir.File("a.bmp"));
    vxtest::WriteFileBytes(dir.File("b.jpg"), vx::EncodeJpeg(vxtest::PatternBitmap(50, 30), 90));
    PipelineRecorder recorder;
    std::ostringstream out, err;
    ASSERT_EQ(vx::cli::Main({"convert", "--quiet", "--long-edge", "20", "--resample", "lanczos3", "-o",
                             dir.File("out"), dir.File("a.bmp"), dir.File("b.jpg")},
                            out, err),
              0)
        << err.str();
    const auto runs = recorder.Runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& run : runs) {
        EXPECT_EQ(run.Kind, TPictureSource::TKind::File);
        EXPECT_EQ(run.Reader, vx::kReaderLists);
        EXPECT_EQ(run.Rule, vx::TScalingPath::Convert);
        EXPECT_EQ(run.Mode, vx::TResizeMode::LongEdge);
    }
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("out/a.jpg")), runs[0].Bytes);
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("out/b.jpg")), runs[1].Bytes);
}

// A picture that flows in bands reaches its file as it is encoded: the
// bytes of the held run, no file but the output left behind.
TEST(PipelineHosts, ConvertStreamsABandedRunIntoItsFile) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    vx::TBitmap picture = Noise(900, 700);
    picture.SaveToFile(dir.File("a.bmp"));
    vx::TPipeline held;
    held.Source = TPictureSource::FromPicture(picture);
    held.Output.Resize.Percent = 90;
    held.Output.Dpi = 200;
    const std::vector<std::uint8_t> expected = vx::RunPipeline(held).Bytes;
    ASSERT_GT(expected.size(), std::size_t(64) << 10);  // more than the encoder's first buffer
    ASSERT_EQ(::mkdir(dir.File("out").c_str(), 0777), 0);
    for (const bool exists : {false, true}) {
        PipelineRecorder recorder;
        std::ostringstream out, err;
        ASSERT_EQ(vx::cli::Main({"convert", "-r", "90", dir.File("a.bmp"), dir.File("out/a.jpg")}, out, err), 0)
            << err.str();
        const auto runs = recorder.Runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].Written);
        EXPECT_FALSE(runs[0].Whole);
        EXPECT_EQ(vxtest::ReadFileBytes(dir.File("out/a.jpg")), expected) << (exists ? "replaced" : "new");
        EXPECT_EQ(vxtest::ListDir(dir.File("out")), std::vector<std::string>{"a.jpg"});
    }
}

// A PNG that turns out at its end to need the whole picture (a tRNS chunk
// after the image data) is converted again held: the bytes sent so far are
// dropped with their temporary, the file has the held run's bytes.
TEST(PipelineHosts, ARunMadeAgainHeldWritesTheHeldBytesOnly) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    const pngtest::Samples rgb = pngtest::MakeSamples(600, 400, 8, 2);
    const pngtest::Bytes key = {0, 10, 0, 20, 0, 30};
    vxtest::WriteFileBytes(dir.File("late.png"),
                           pngtest::PngBuilder().Ihdr(600, 400, 8, 2).Image(rgb, false).Chunk("tRNS", key).Iend().Build());
    const vx::TBitmap whole = vx::ReadWorkingPicture(dir.File("late.png"));
    vx::TPipeline held;
    held.Source = TPictureSource::FromPicture(whole);
    held.Output.Dpi = 200;
    const std::vector<std::uint8_t> expected = vx::RunPipeline(held).Bytes;
    ASSERT_GT(expected.size(), std::size_t(64) << 10);  // bytes were sent before the end of the file
    ASSERT_EQ(::mkdir(dir.File("out").c_str(), 0777), 0);
    PipelineRecorder recorder;
    std::ostringstream out, err;
    ASSERT_EQ(vx::cli::Main({"convert", dir.File("late.png"), dir.File("out/a.jpg")}, out, err), 0) << err.str();
    ASSERT_EQ(recorder.Runs().size(), 1u);
    EXPECT_FALSE(recorder.Runs()[0].Written);
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("out/a.jpg")), expected);
    EXPECT_EQ(vxtest::ListDir(dir.File("out")), std::vector<std::string>{"a.jpg"});
}

// A write that fails half-way (the file size limit stands for a full disk)
// is reported as the write after a held run is, and leaves nothing; a
// damaged picture still reports its own error.
TEST(PipelineHosts, AFailedWriteOfABandedRunIsTheHeldRunsError) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    Noise(900, 700).SaveToFile(dir.File("a.bmp"));
    std::vector<std::uint8_t> cut = vxtest::ReadFileBytes(dir.File("a.bmp"));
    cut.resize(cut.size() - 5000);  // cut inside its pixels
    vxtest::WriteFileBytes(dir.File("cut.bmp"), cut);
    ASSERT_EQ(::mkdir(dir.File("out").c_str(), 0777), 0);
    struct Result {
        int status;
        std::string err;
        bool written;
    };
    const auto convert = [&](std::vector<std::string> args) {
        PipelineRecorder recorder;
        std::ostringstream out, err;
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        auto* handler = signal(SIGXFSZ, SIG_IGN);
        rlimit l = saved;
        l.rlim_cur = 20000;
        setrlimit(RLIMIT_FSIZE, &l);
        args.insert(args.begin(), "convert");
        args.push_back(dir.File("out/x.jpg"));
        const int status = vx::cli::Main(args, out, err);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, handler);
        EXPECT_TRUE(vxtest::ListDir(dir.File("out")).empty()) << args[args.size() - 2];
        const auto runs = recorder.Runs();
        return Result{status, err.str(), runs.size() == 1 && runs[0].Written};
    };
    const Result streamed = convert({"-r", "90", dir.File("a.bmp")});
    // The colour conversion holds the scaled picture: the held run's write.
    const Result held = convert({"-r", "90", "--icc=srgb", dir.File("a.bmp")});
    EXPECT_TRUE(streamed.written);
    EXPECT_FALSE(held.written);
    EXPECT_EQ(streamed.status, 1);
    EXPECT_EQ(held.status, 1);
    EXPECT_EQ(streamed.err, held.err);
    EXPECT_NE(streamed.err.find("écriture"), std::string::npos) << streamed.err;
    const Result damaged = convert({dir.File("cut.bmp")});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err.find("écriture"), std::string::npos) << damaged.err;
}

TEST(PipelineHosts, EveryWorkerOfABatchRunsThePipeline) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    const std::string in = dir.File("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0777), 0);
    for (int i = 0; i < 6; ++i) vxtest::PatternBitmap(40 + i, 30).SaveToFile(in + "/p" + std::to_string(i) + ".bmp");
    PipelineRecorder recorder;
    std::ostringstream out, err;
    ASSERT_EQ(vx::cli::Main({"batch", "--quiet", "--jobs", "3", "-r", "50", in, dir.File("out")}, out, err), 0)
        << err.str();
    const auto runs = recorder.Runs();
    ASSERT_EQ(runs.size(), 6u);
    std::set<std::string> seen;
    for (const auto& run : runs) {
        EXPECT_EQ(run.Rule, vx::TScalingPath::Batch);
        EXPECT_EQ(run.Reader, vx::bfBmp);
        const std::string name = run.Path.substr(run.Path.rfind('/') + 1);
        seen.insert(name);
        EXPECT_EQ(vxtest::ReadFileBytes(vx::BatchOutputPath(dir.File("out"), name)), run.Bytes) << name;
    }
    EXPECT_EQ(seen.size(), 6u);
}

}  // namespace
