// Reading speed of the TGA and PCX readers on the pictures of a folder
// (bench/targa_pcx_pictures.sh makes 6-megapixel ones): the batch run's read
// (TTarga, TPCXImage, up to the 24-bit picture the run resamples) and the
// main window's (the reader family's class, through the format registry).
//
// Usage: bench_TargaPcxRead FOLDER [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/BatchRun.h"
#include "formats/Registry.h"
#include "platform/Graphics.h"

namespace {

void BatchRead(benchmark::State& state, const std::string& path, int code) {
    for (auto _ : state) {
        vx::TBitmap picture = vx::ReadBatchPicture(path, code);
        benchmark::DoNotOptimize(picture.Bits());
    }
}

void FamilyRead(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        vx::TPicture picture;
        picture.LoadFromFile(path);
        benchmark::DoNotOptimize(picture.Graphic());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER [benchmark options]\n", argv[0]);
        return 2;
    }
    vx::InitializeFormats();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
        const std::string ext = e.path().extension().string();
        if (ext == ".tga" || ext == ".pcx") files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        const std::string name = std::filesystem::path(path).filename().string();
        int code = 0;
        vx::ConvertibleFormat(name, code);
        benchmark::RegisterBenchmark(("batch/" + name).c_str(), BatchRead, path, code)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("family/" + name).c_str(), FamilyRead, path)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
