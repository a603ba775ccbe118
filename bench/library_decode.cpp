// The readers over outside libraries against the libraries called directly,
// in one process (no start-up, no output file): HEIC and AVIF through
// libheif (decode to interleaved RGB), WebP through libwebp (WebPDecodeRGB),
// JPEG XL through libjxl (RGB, threads as the reader sizes them). The files
// come from the folder VX_BENCH_PHOTOS (photo.heic, photo.avif, photo.webp,
// photo.jxl; bench/decode_compare.sh makes them and runs this program).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <libheif/heif.h>
#include <webp/decode.h>

#include "formats/heif/HeifReader.h"
#include "formats/jxl/JxlReader.h"
#include "formats/webp/WebpReader.h"
#include "platform/Streams.h"

namespace {

// Reads photo.ext from the folder, or from the current directory if the variable isn't set. A file
// that can't be opened gives an empty vector, which the benchmarks report as an error and skip.
std::vector<std::uint8_t> Photo(const std::string& ext) {
    const char* dir = std::getenv("VX_BENCH_PHOTOS");
    std::ifstream in(std::string(dir ? dir : ".") + "/photo." + ext, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Times one of the program's readers. G needs a default constructor, LoadFromStream and Bits. The
// file is read once before the loop; each pass gets a new object and a new stream, so it decodes
// from the first byte.
template <typename G>
void Reader(benchmark::State& state, const char* ext) {
    const auto bytes = Photo(ext);
    if (bytes.empty()) {
        state.SkipWithError("photo missing (set VX_BENCH_PHOTOS)");
        return;
    }
    for (auto _ : state) {
        G g;
        vx::TMemoryStream s(bytes.data(), bytes.size());
        g.LoadFromStream(s);
        benchmark::DoNotOptimize(g.Bits());
    }
}

void LibHeif(benchmark::State& state, const char* ext) {
    const auto bytes = Photo(ext);
    if (bytes.empty()) {
        state.SkipWithError("photo missing (set VX_BENCH_PHOTOS)");
        return;
    }
    // Done once before the loop, so the library's set-up stays out of the timing.
    heif_init(nullptr);
    for (auto _ : state) {
        heif_context* ctx = heif_context_alloc();
        // The context only refers to bytes, which must therefore stay unchanged until
        // heif_context_free.
        heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
        heif_image_handle* handle = nullptr;
        heif_context_get_primary_image_handle(ctx, &handle);
        heif_image* img = nullptr;
        // Asking for interleaved RGB puts the colour conversion inside the timed call.
        heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
        int stride = 0;
        // The plane belongs to img, so its pointer has to be used before the release below.
        benchmark::DoNotOptimize(heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride));
        heif_image_release(img);
        heif_image_handle_release(handle);
        heif_context_free(ctx);
    }
}

void LibWebp(benchmark::State& state) {
    const auto bytes = Photo("webp");
    if (bytes.empty()) {
        state.SkipWithError("photo missing (set VX_BENCH_PHOTOS)");
        return;
    }
    for (auto _ : state) {
        int w = 0, h = 0;
        // Returns a buffer allocated by libwebp, which is why WebPFree releases it in every pass.
        std::uint8_t* rgb = WebPDecodeRGB(bytes.data(), bytes.size(), &w, &h);
        benchmark::DoNotOptimize(rgb);
        WebPFree(rgb);
    }
}

void LibJxl(benchmark::State& state) {
    const auto bytes = Photo("jxl");
    if (bytes.empty()) {
        state.SkipWithError("photo missing (set VX_BENCH_PHOTOS)");
        return;
    }
    for (auto _ : state) {
        // Decoder and thread runner are created anew in each pass, so their set-up counts in the
        // result.
        JxlDecoder* dec = JxlDecoderCreate(nullptr);
        void* runner = JxlResizableParallelRunnerCreate(nullptr);
        JxlDecoderSetParallelRunner(dec, JxlResizableParallelRunner, runner);
        // Only these two events are reported. The first gives the size needed to choose the
        // threads, the second marks a finished frame.
        JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
        JxlDecoderSetInput(dec, bytes.data(), bytes.size());
        // Tells the decoder that the whole file has been handed over.
        JxlDecoderCloseInput(dec);
        std::vector<std::uint8_t> pixels;
        // Three 8-bit channels; the final 0 asks for no row alignment, so the rows are packed.
        const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        // The decoder runs until it has something to report, and the status says what it needs
        // before it can go on.
        for (;;) {
            const JxlDecoderStatus st = JxlDecoderProcessInput(dec);
            if (st == JXL_DEC_BASIC_INFO) {
                JxlBasicInfo info;
                JxlDecoderGetBasicInfo(dec, &info);
                // The picture's size is first known here, so the thread count is set now, before
                // the pixels are decoded.
                JxlResizableParallelRunnerSetThreads(runner,
                                                     JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
            } else if (st == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                std::size_t size = 0;
                // The decoder gives the size for this format; pixels must not be resized
                // afterwards, as the decoder writes straight into it.
                JxlDecoderImageOutBufferSize(dec, &format, &size);
                pixels.resize(size);
                JxlDecoderSetImageOutBuffer(dec, &format, pixels.data(), pixels.size());
            } else if (st != JXL_DEC_NEED_MORE_INPUT) {
                // Reached on a full image as well as on an error, so an animation stops after its
                // first frame.
                break;
            }
        }
        benchmark::DoNotOptimize(pixels.data());
        JxlResizableParallelRunnerDestroy(runner);
        JxlDecoderDestroy(dec);
    }
}

// These plain functions give BENCHMARK_CAPTURE a simple name to register, so the results read
// HeifReader/heic beside LibHeif/heic.
void HeifReader(benchmark::State& state, const char* ext) { Reader<vx::THEIFImage>(state, ext); }
void WebpReader(benchmark::State& state, const char* ext) { Reader<vx::TWebPImage>(state, ext); }
void JxlReader(benchmark::State& state, const char* ext) { Reader<vx::TJXLImage>(state, ext); }

}  // namespace

// Each reader is followed by the direct library call on the same file. Real time is used because
// the main thread's CPU time would miss work done on other threads, such as those of the JPEG XL
// runner.
BENCHMARK_CAPTURE(HeifReader, heic, "heic")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibHeif, heic, "heic")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(HeifReader, avif, "avif")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibHeif, avif, "avif")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(WebpReader, webp, "webp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibWebp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(JxlReader, jxl, "jxl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibJxl)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
