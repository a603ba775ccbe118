// Loading and rendering a large GIF: decoding speed of the LZW reader and the
// cost of the frame and image bitmaps.
#include <benchmark/benchmark.h>

#include <random>

#include "formats/GifBuilder.h"
#include "formats/gif/GifReader.h"

using namespace giftest;

namespace {

// A 1024 x 768 frame of smooth bands with noise, 256 colours.
const Bytes& LargeGif() {
    static const Bytes gif = [] {
        std::mt19937 rng(5);
        FrameRecipe f = MakeFrame(1024, 768, [&rng](int x, int y) { return ((x / 4 + y / 3) + int(rng() % 3)) % 256; });
        return GifBuilder().Screen(1024, 768, Gray(256)).Frame(f).Trailer().Build();
    }();
    return gif;
}

void BM_GifLoad(benchmark::State& state) {
    const Bytes& gif = LargeGif();
    for (auto _ : state) {
        vx::TGIFImage image;
        vx::TMemoryStream s(gif);
        image.LoadFromStream(s);
        benchmark::DoNotOptimize(image.Images()[0].Data().data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 1024 * 768);
}
BENCHMARK(BM_GifLoad)->Unit(benchmark::kMillisecond);

void BM_GifLoadAndAssign(benchmark::State& state) {
    const Bytes& gif = LargeGif();
    vx::ScreenIsPaletted = state.range(0) != 0;
    for (auto _ : state) {
        vx::TGIFImage image;
        vx::TMemoryStream s(gif);
        image.LoadFromStream(s);
        vx::TBitmap bitmap;
        bitmap.Assign(&image);
        benchmark::DoNotOptimize(bitmap.Bits());
    }
    vx::ScreenIsPaletted = false;
}
BENCHMARK(BM_GifLoadAndAssign)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
