// The order in which a batch of several jobs starts its files: by cost per
// megapixel of each format, the pixels read from the headers, and a second
// thread for a file above its share of what is left; never a change to
// what is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "common/PipelineRecorder.h"
#include "common/TestUtil.h"
#include "formats/PngBuilder.h"
#include "platform/Jpeg.h"

namespace {

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST(BatchDispatch, SeveralJobsStartTheCostliestPictureFirstAndWriteWhatOneJobWrites) {
    vxtest::TempDir dir;
    const std::string in = dir.File("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    // A flat PNG: a file of a few hundred bytes, yet the most pixels of the
    // folder in the costliest format per megapixel. Its size in bytes
    // would put it last.
    pngtest::Samples flat;
    flat.width = 600;
    flat.height = 400;
    flat.depth = 8;
    flat.colorType = 2;
    flat.v.assign(std::size_t(600) * 400 * 3, 90);
    vxtest::WriteFileBytes(in + "/a-flat.png", pngtest::SimplePng(flat));
    vxtest::PatternBitmap(300, 200).SaveToFile(in + "/b-big.bmp");
    vxtest::WriteFileBytes(in + "/c-mid.jpg", vx::EncodeJpeg(vxtest::PatternBitmap(200, 150), 90));
    vxtest::WriteFileBytes(in + "/d-small.png", pngtest::SimplePng(pngtest::MakeSamples(40, 30, 8, 2)));
    ASSERT_LT(vxtest::ReadFileBytes(in + "/a-flat.png").size(), vxtest::ReadFileBytes(in + "/b-big.bmp").size() / 20);

    std::ostringstream out1, err1;
    {
        vxtest::PipelineRecorder recorder;
        ASSERT_EQ(vx::cli::Main({"batch", "--quiet", "--jobs", "1", "-r", "50", "--report", dir.File("one.jsonl"), in,
                                 dir.File("one")},
                                out1, err1),
                  0)
            << err1.str();
        for (const auto& run : recorder.Runs()) EXPECT_FALSE(run.TwoThreads) << run.Path;  // one job, one thread
    }
    vxtest::PipelineRecorder recorder;
    std::ostringstream out2, err2;
    ASSERT_EQ(vx::cli::Main({"batch", "--quiet", "--jobs", "2", "-r", "50", "--report", dir.File("two.jsonl"), in,
                             dir.File("two")},
                            out2, err2),
              0)
        << err2.str();
    const auto runs = recorder.Runs();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_TRUE(EndsWith(runs[0].Path, "a-flat.png")) << runs[0].Path;
    // Above half of the whole folder's cost: its bands are made on a second thread.
    EXPECT_TRUE(runs[0].TwoThreads);
    EXPECT_FALSE(runs[0].Whole);
    EXPECT_EQ(out2.str(), out1.str());
    for (const char* name : {"a-flat.jpg", "b-big.jpg", "c-mid.jpg", "d-small.jpg"})
        EXPECT_EQ(vxtest::ReadFileBytes(dir.File("two/") + name), vxtest::ReadFileBytes(dir.File("one/") + name)) << name;
    // The report lists the files in the folder's order, whatever order they ran in.
    const auto lines = [](const std::string& path) {
        const std::vector<std::uint8_t> bytes = vxtest::ReadFileBytes(path);
        std::istringstream text(std::string(bytes.begin(), bytes.end()));
        std::vector<std::string> sources;
        for (std::string line; std::getline(text, line);) sources.push_back(line.substr(0, line.find(",\"destination\"")));
        return sources;
    };
    EXPECT_EQ(lines(dir.File("two.jsonl")), lines(dir.File("one.jsonl")));
    EXPECT_EQ(lines(dir.File("two.jsonl")).size(), 4u);
}

}  // namespace
