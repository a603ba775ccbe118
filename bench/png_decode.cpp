// PNG decoding speed on large photo-like pictures (4000 x 3000, RGB and
// RGBA, plain and Adam7), in megapixels per second. The files are made once
// by the reader's own writer from a smooth synthetic photo with a little
// noise, so that filtering and compression behave as on real photographs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "formats/png/PngReader.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

namespace {

// Both benchmarks take their input from one cache of PNG files encoded in memory, so no disk
// access is timed. A file is made the first time a benchmark asks for its variant, before the
// timing loop starts, and later runs reuse it. Each pass then decodes the same bytes with a new
// stream and a new reader, so no pass inherits decoded state.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

std::vector<std::uint8_t> MakeFile(bool alpha, bool interlaced) {
    vx::TBitmap photo(kWidth, kHeight, vx::TPixelFormat::pf24bit);
    std::mt19937 noise(42);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = photo.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            const double u = x / double(kWidth), v = y / double(kHeight);
            // One draw from -3 to 3 shifts all three channels of a pixel together; the fixed seed
            // gives every variant the same colours.
            const int n = int(noise() % 7) - 3;
            row[3 * x] = std::uint8_t(std::clamp(int(128 + 100 * std::sin(6 * u + 2 * v)) + n, 0, 255));
            row[3 * x + 1] = std::uint8_t(std::clamp(int(128 + 90 * std::cos(4 * v - 3 * u * v)) + n, 0, 255));
            row[3 * x + 2] = std::uint8_t(std::clamp(int(60 + 190 * u * v) + n, 0, 255));
        }
    }
    vx::TPNGObject png;
    png.Assign(&photo);
    png.Filters = vx::AllFilters;
    png.CompressionLevel = 6;
    png.InterlaceMethod = interlaced ? 1 : 0;
    if (alpha) {
        // Rebuild as RGBA: same colours, a radial alpha ramp.
        vx::TChunkIHDR& h = *png.Header();
        // Copied before the header is switched to RGBA and its buffer prepared again, because the
        // colours are put back from this copy. The memcpy needs both buffers to lay out colour
        // rows alike; alpha is written separately, through AlphaRow.
        vx::TBitmap rgb = h.ImageData();
        h.ColorType = vx::COLOR_RGBALPHA;
        h.PrepareImageData();
        std::memcpy(h.ImageData().Bits(), rgb.Bits(), rgb.BitsSize());
        for (std::uint32_t y = 0; y < h.Height; ++y)
            for (std::uint32_t x = 0; x < h.Width; ++x) {
                // Subtracting a double keeps the offsets signed although x and y are unsigned. The
                // centre gets alpha 255; the corner (0, 0) is 2500 pixels away, so it gets 255 -
                // 250 = 5.
                const double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
                h.AlphaRow(y)[x] = std::uint8_t(255 - std::min(255.0, std::sqrt(dx * dx + dy * dy) / 10));
            }
    }
    vx::TMemoryStream out;
    png.SaveToStream(out);
    return out.Data();
}

const std::vector<std::uint8_t>& File(bool alpha, bool interlaced) {
    static std::map<int, std::vector<std::uint8_t>> cache;
    const int key = (alpha ? 2 : 0) + (interlaced ? 1 : 0);
    auto it = cache.find(key);
    // The lookup comes first because emplace would evaluate MakeFile even for a key already
    // present. Map nodes stay put, so references returned earlier survive later insertions.
    if (it == cache.end()) it = cache.emplace(key, MakeFile(alpha, interlaced)).first;
    return it->second;
}

void BM_PngDecode(benchmark::State& state) {
    const bool alpha = state.range(0) != 0, interlaced = state.range(1) != 0;
    const std::vector<std::uint8_t>& file = File(alpha, interlaced);
    for (auto _ : state) {
        vx::TMemoryStream stream(file.data(), file.size());
        vx::TPNGObject png;
        png.LoadFromStream(stream);
        benchmark::DoNotOptimize(png.Header()->ImageData().Bits());
    }
    const double pixels = double(kWidth) * kHeight;
    // The rate multiplies the pixels of one pass by the iterations and divides by the elapsed
    // time: 12 megapixels at 100 ms a pass show as 120.
    state.counters["MPix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MB"] = double(file.size()) / 1e6;
    state.SetLabel(std::string(alpha ? "RGBA" : "RGB") + (interlaced ? " Adam7" : ""));
}

// Decoding plus the conversion the batch run uses (a 24-bit bitmap, alpha
// blended over white).
void BM_PngDecodeToBitmap(benchmark::State& state) {
    const bool alpha = state.range(0) != 0;
    const std::vector<std::uint8_t>& file = File(alpha, false);
    for (auto _ : state) {
        vx::TMemoryStream stream(file.data(), file.size());
        vx::TPNGObject png;
        png.LoadFromStream(stream);
        vx::TBitmap bitmap;
        // The conversion is inside the timed loop, so the gap to the non-interlaced BM_PngDecode
        // figure is its cost.
        bitmap.Assign(&png);
        benchmark::DoNotOptimize(bitmap.Bits());
    }
    state.counters["MPix/s"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(alpha ? "RGBA" : "RGB");
}

}  // namespace

// The product runs four cases, alpha first and interlacing second, matching range(0) and range(1).
BENCHMARK(BM_PngDecode)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngDecodeToBitmap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
