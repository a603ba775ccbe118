// `convert` and `batch` make their bytes with the one conversion function.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>

#include "cli/Cli.h"
#include "common/PipelineRecorder.h"
#include "common/TestUtil.h"
#include "convert/BatchRun.h"
#include "formats/Registry.h"
#include "platform/Jpeg.h"

namespace {

using vx::TPictureSource;
using vxtest::PipelineRecorder;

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
