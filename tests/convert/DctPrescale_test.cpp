// Lanczos-3 from a JPEG decoded at a reduced DCT scale: the scale chosen,
// the size of the result, and how close it stays to a full decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/PipelineRecorder.h"
#include "common/TestUtil.h"
#include "convert/Pipeline.h"
#include "convert/scale/DctPrescale.h"
#include "formats/Registry.h"
#include "platform/Jpeg.h"

namespace {

using vx::TPictureSource;
using vx::TPipeline;
using vx::TResizeMode;

TEST(DctPrescale, TheSmallestScaleThatKeepsTwiceTheTarget) {
    const struct {
        int w, h, tw, th;
        unsigned n;
    } cases[] = {
        {6000, 4000, 1600, 1066, 5},  // 3750 x 2500
        {6000, 4000, 1500, 1000, 4},  // exactly twice at 4/8
        {6000, 4000, 1501, 1000, 5},
        {6000, 4000, 750, 500, 2},
        {6000, 4000, 1, 1, 1},
        {6000, 4000, 3000, 2000, 8},  // half: a full decode
        {6000, 4000, 8000, 6000, 8},  // enlarged
        {4000, 6000, 1066, 1600, 5},  // either side may be the one that limits
        {6000, 400, 1000, 190, 8},    // the short side keeps the full decode
        {9, 9, 1, 1, 1},              // libjpeg rounds up: 2 x 2 at 1/8
        {0, 4000, 10, 10, 8},
        {6000, 4000, 0, 10, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vx::DctPrescaleNumerator(c.w, c.h, {c.tw, c.th}), c.n) << c.w << "x" << c.h << " to " << c.tw << "x" << c.th;
}

// A smooth picture: a reduced decode differs from a full one in its fine
// detail, which a smooth picture has little of once scaled.
vx::TBitmap Smooth(int w, int h) {
    vx::TBitmap b(w, h, vx::TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = std::uint8_t(128 + 100 * std::sin(x / 37.0));
            row[3 * x + 1] = std::uint8_t(255 * y / (h - 1));
            row[3 * x + 2] = std::uint8_t(128 + 100 * std::cos((x + y) / 53.0));
        }
    }
    return b;
}

double MeanDifference(const vx::TBitmap& a, const vx::TBitmap& b) {
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width() * 3; ++x) sum += std::abs(int(a.ScanLine(y)[x]) - int(b.ScanLine(y)[x]));
    return sum / (double(a.Width()) * a.Height() * 3);
}

TEST(DctPrescale, Lanczos3FromAReducedDecodeKeepsTheTargetAndStaysCloseToTheFullOne) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    const vx::TBitmap picture = Smooth(403, 301);
    vxtest::WriteFileBytes(dir.File("p.jpg"), vx::EncodeJpeg(picture, 95));
    const struct {
        TResizeMode mode;
        int value;
        unsigned n;  // the scale the file is decoded at
    } cases[] = {{TResizeMode::LongEdge, 100, 4}, {TResizeMode::Percent, 10, 2}, {TResizeMode::Width, 60, 3}};
    for (const auto& c : cases) {
        TPipeline p;
        p.Source = TPictureSource::FromFile(dir.File("p.jpg"));
        p.Output.Resampler = vx::TResampler::Lanczos3;
        p.Output.Resize.Mode = c.mode;
        p.Output.Resize.LongEdge = p.Output.Resize.Percent = p.Output.Resize.Width = c.value;
        p.Output.Quality = 95;
        vxtest::PipelineRecorder recorder;
        const std::vector<std::uint8_t> reduced = vx::RunPipeline(p).Bytes;
        ASSERT_EQ(recorder.Runs().size(), 1u);
        EXPECT_EQ(recorder.Runs()[0].ReadWidth, int((403 * c.n + 7) / 8)) << c.value;
        EXPECT_FALSE(recorder.Runs()[0].Whole);
        // The full decode, as held pictures and every other resampler have it.
        const vx::TBitmap whole = vx::ReadWorkingPicture(dir.File("p.jpg"));
        TPipeline held = p;
        held.Source = TPictureSource::FromPicture(whole);
        const std::vector<std::uint8_t> full = vx::RunPipeline(held).Bytes;
        EXPECT_NE(reduced, full) << c.value;
        const vx::TBitmap a = vx::DecodeJpeg(reduced.data(), reduced.size());
        const vx::TBitmap b = vx::DecodeJpeg(full.data(), full.size());
        ASSERT_EQ(a.Width(), b.Width()) << c.value;
        ASSERT_EQ(a.Height(), b.Height()) << c.value;
        // Below the levels a shift of one target pixel would cost (tens).
        EXPECT_LT(MeanDifference(a, b), 3.0) << c.value;
    }
}

}  // namespace
