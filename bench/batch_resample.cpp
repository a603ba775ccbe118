// The batch run's stages on a 2400 x 1600 picture: resampling at 50 % and
// 100 %, and the JPEG encoding of the halved result.
#include <benchmark/benchmark.h>

#include "convert/BatchRun.h"
#include "platform/Jpeg.h"

namespace {

// A smooth pattern with some noise, so the encoder sees photo-like data.
vx::TBitmap MakePicture(int w, int h) {
    vx::TBitmap b(w, h, vx::TPixelFormat::pf24bit);
    std::uint32_t seed = 1;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 29);
            row[3 * x] = std::uint8_t((x * 255 / w + n) & 0xFF);
            row[3 * x + 1] = std::uint8_t((y * 255 / h + n) & 0xFF);
            row[3 * x + 2] = std::uint8_t(((x + y) / 8 + n) & 0xFF);
        }
    }
    return b;
}

vx::TBitmap& Picture() {
    static vx::TBitmap picture = MakePicture(2400, 1600);
    return picture;
}

void BM_Resample(benchmark::State& state) {
    vx::TBitmap& src = Picture();
    const double factor = double(state.range(0)) / 100.0;
    for (auto _ : state) {
        vx::TBitmap dst;
        vx::ResampleBitmap(src, dst, factor);
        benchmark::DoNotOptimize(dst.Bits());
    }
    state.counters["MP/s"] = benchmark::Counter(double(src.Width()) * src.Height() / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Resample)->Arg(50)->Arg(100)->Arg(33)->Unit(benchmark::kMillisecond);

void BM_EncodeHalf(benchmark::State& state) {
    vx::TBitmap half;
    vx::ResampleBitmap(Picture(), half, 0.5);
    for (auto _ : state) benchmark::DoNotOptimize(vx::EncodeJpeg(half, 80));
}
BENCHMARK(BM_EncodeHalf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
