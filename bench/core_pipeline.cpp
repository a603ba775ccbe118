// Decoding, scaling and encoding speed of the conversion path on a
// 6000 x 4000 photo-like picture, in megapixels per second of the source.
#include <benchmark/benchmark.h>

#include <cmath>

#include "convert/Engine.h"
#include "platform/Bitmap.h"
#include "platform/Jpeg.h"

using namespace vx;

namespace {

// 24 megapixels; both sides are even, so the halved size is exact.
constexpr int kW = 6000, kH = 4000;

// Smooth gradients with some fine texture, so the encoder sees photo-like data.
const TBitmap& Photo() {
    // Built once, on the first call. The benchmarks call it before their loops, so the painting
    // isn't timed.
    static const TBitmap photo = [] {
        TBitmap b(kW, kH, TPixelFormat::pf24bit);
        for (int y = 0; y < kH; ++y) {
            std::uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < kW; ++x) {
                const double fx = x / double(kW), fy = y / double(kH);
                // A repeatable texture from -6 to 6. The largest sum, about 466 million, fits an
                // int.
                const int noise = int((x * 7919 + y * 104729) % 13) - 6;
                // Without the clamp, noise of -6 on a 0 at the left edge would wrap round to 250.
                row[3 * x] = std::uint8_t(std::clamp(int(255 * fx) + noise, 0, 255));
                row[3 * x + 1] = std::uint8_t(std::clamp(int(127 + 120 * std::sin(fx * 9 + fy * 5)) + noise, 0, 255));
                row[3 * x + 2] = std::uint8_t(std::clamp(int(255 * fy) + noise, 0, 255));
            }
        }
        return b;
    }();
    return photo;
}

const std::vector<std::uint8_t>& PhotoJpeg() {
    // The decoder's input, encoded once before the timed loop.
    static const std::vector<std::uint8_t> data = EncodeJpeg(Photo(), 90);
    return data;
}

void SetRate(benchmark::State& state) {
    // Call after the loop, when the iteration count is final. Ten passes in 2 s give 24 * 10 / 2 =
    // 120 MP/s, counted in source pixels even when the output is smaller.
    state.counters["MP/s"] =
        benchmark::Counter(double(kW) * kH / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeJpeg(benchmark::State& state) {
    const auto& data = PhotoJpeg();
    for (auto _ : state) benchmark::DoNotOptimize(DecodeJpeg(data.data(), data.size()));
    SetRate(state);
}

void BM_ScaleHalf(benchmark::State& state) {
    const TBitmap& src = Photo();
    for (auto _ : state) {
        // Allocating the target is timed together with the scaling.
        TBitmap dst(kW / 2, kH / 2);
        dst.Canvas().StretchBitmap(TRect(0, 0, kW / 2, kH / 2), src);
        benchmark::DoNotOptimize(dst.Bits());
    }
    SetRate(state);
}

void BM_EncodeJpeg(benchmark::State& state) {
    const TBitmap& src = Photo();
    for (auto _ : state) benchmark::DoNotOptimize(EncodeJpeg(src, 80));
    SetRate(state);
}

void BM_BuildAndEncode(benchmark::State& state) {
    const TBitmap& src = Photo();
    for (auto _ : state) {
        // Building stays inside the loop, so both it and Compress are timed.
        auto jpeg = BuildJpeg(src, 50, 80);
        benchmark::DoNotOptimize(jpeg->Compress());
    }
    SetRate(state);
}

}  // namespace

BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndEncode)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
