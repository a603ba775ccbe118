// The one conversion function: each host of the convert layer goes through
// it, and its sources give the same pixels the same bytes.
#include <gtest/gtest.h>

#include <set>

#include "common/PipelineRecorder.h"
#include "common/TestUtil.h"
#include "convert/BatchRun.h"
#include "convert/Engine.h"
#include "convert/Pipeline.h"
#include "formats/Registry.h"
#include "platform/Jpeg.h"

namespace {

using vx::TPictureSource;
using vxtest::PipelineRecorder;

struct WindowHost : vx::IBatchHost {
    std::string source, destination;
    int quality = 70, reduction = 40;
    bool Confirm(const std::string&) override { return true; }
    void ShowMessage(const std::string&) override {}
    void AddStatusRow(const std::string&) override {}
    std::string SourceFolder() override { return source; }
    std::string DestinationFolder() override { return destination; }
    int Quality() override { return quality; }
    int Reduction() override { return reduction; }
    bool AllFormats() override { return true; }  // .jpeg through the lists
};

TEST(Pipeline, TheBatchWindowWritesWhatEachFilesRunGave) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    vxtest::PatternBitmap(64, 48).SaveToFile(dir.File("a.bmp"));
    vxtest::WriteFileBytes(dir.File("b.jpg"), vx::EncodeJpeg(vxtest::PatternBitmap(50, 30), 90));
    vxtest::WriteFileBytes(dir.File("c.jpeg"), vx::EncodeJpeg(vxtest::PatternBitmap(30, 50), 90));
    WindowHost host;
    host.source = dir.Path();
    host.destination = dir.File("out");
    PipelineRecorder recorder;
    ASSERT_EQ(vx::RunBatchConversion(host).Converted, 3);

    const auto runs = recorder.Runs();
    ASSERT_EQ(runs.size(), 3u);
    std::set<int> readers;
    for (const auto& run : runs) {
        EXPECT_EQ(run.Kind, TPictureSource::TKind::File);
        EXPECT_EQ(run.Rule, vx::TScalingPath::Batch);
        ASSERT_TRUE(run.Encoded) << run.Path;
        const std::string name = run.Path.substr(run.Path.rfind('/') + 1);
        EXPECT_EQ(vxtest::ReadFileBytes(vx::BatchOutputPath(host.destination, name)), run.Bytes) << name;
        readers.insert(run.Reader);
    }
    // The fixed readers by ending, the lists' reader for .jpeg.
    EXPECT_EQ(readers, (std::set<int>{vx::bfBmp, vx::bfJpg, vx::bfRegistry}));
}

TEST(Pipeline, SaveRunsOnTheWorkingPictureInPlace) {
    vxtest::TempDir dir;
    const vx::TBitmap working = vxtest::PatternBitmap(90, 60);
    PipelineRecorder recorder;
    vx::SaveConvertedJpeg(working, 50, 75, 300, dir.File("s.jpg"));
    const auto runs = recorder.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Kind, TPictureSource::TKind::Picture);
    EXPECT_EQ(runs[0].Rule, vx::TScalingPath::Convert);
    EXPECT_EQ(runs[0].ReadWidth, 90);
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("s.jpg")), runs[0].Bytes);
}

// One picture three ways (a file through the lists, a file through a batch
// reader, the in-memory picture) under each rule and a few scales: the
// source changes nothing in the bytes.
TEST(Pipeline, EverySourceOfOnePictureGivesTheSameBytes) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    vx::TBitmap picture = vxtest::PatternBitmap(77, 51);
    picture.SaveToFile(dir.File("p.bmp"));
    const struct {
        vx::TScalingPath rule;
        vx::TResizeMode mode;
        int value;
        vx::TResampler resampler;
    } cases[] = {
        {vx::TScalingPath::Convert, vx::TResizeMode::Percent, 100, vx::TResampler::Default},
        {vx::TScalingPath::Convert, vx::TResizeMode::Percent, 33, vx::TResampler::Default},
        {vx::TScalingPath::Batch, vx::TResizeMode::Percent, 50, vx::TResampler::Default},
        {vx::TScalingPath::Batch, vx::TResizeMode::LongEdge, 40, vx::TResampler::Lanczos3},
        {vx::TScalingPath::Convert, vx::TResizeMode::Width, 30, vx::TResampler::Box},
    };
    for (const auto& c : cases) {
        vx::TPipeline p;
        p.Rule = c.rule;
        p.Output.Resize.Mode = c.mode;
        p.Output.Resize.Percent = c.value;
        p.Output.Resize.Width = c.value;
        p.Output.Resize.LongEdge = c.value;
        p.Output.Resampler = c.resampler;
        p.Source = TPictureSource::FromPicture(picture);
        const std::vector<std::uint8_t> inMemory = vx::RunPipeline(p).Bytes;
        ASSERT_FALSE(inMemory.empty());
        p.Source = TPictureSource::FromFile(dir.File("p.bmp"));
        EXPECT_EQ(vx::RunPipeline(p).Bytes, inMemory) << c.value;
        p.Source = TPictureSource::FromFile(dir.File("p.bmp"), vx::bfBmp);
        EXPECT_EQ(vx::RunPipeline(p).Bytes, inMemory) << c.value;
    }
}

TEST(Pipeline, LateSettingsAreReadAtTheirStageAndTheScaledPictureIsShownFirst) {
    const vx::TBitmap picture = vxtest::PatternBitmap(80, 40);
    std::vector<std::string> order;
    vx::TPipeline p;
    p.Source = TPictureSource::FromPicture(picture);
    p.Rule = vx::TScalingPath::Batch;
    p.ReductionNow = [&] {
        order.push_back("reduction");
        return 25;
    };
    p.Scaled = [&](const vx::TBitmap& scaled) {
        order.push_back("scaled " + std::to_string(scaled.Width()) + "x" + std::to_string(scaled.Height()));
    };
    p.QualityNow = [&] {
        order.push_back("quality");
        return 10;
    };
    const vx::TJpegOutput out = vx::RunPipeline(p);
    EXPECT_EQ(order, (std::vector<std::string>{"reduction", "scaled 20x10", "quality"}));
    EXPECT_EQ(out.Quality, 10);
    vx::TBitmap copy = picture;
    EXPECT_EQ(out.Bytes, vx::EncodeBatchPicture(copy, 0.25, 10));
}

}  // namespace
