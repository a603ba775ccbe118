// What this machine itself gives several threads: the ceiling any program's
// speed-up with jobs meets here. A fixed amount of work, cut into many equal
// units taken from a shared counter (so the units' size does not decide the
// end), is done by 1 to N threads; the speed-up of N threads is the ratio of
// whole-process wall times, measured the way bench/batch_compare.sh measures
// the batch run's jobs.
//   spin  arithmetic in registers: no memory at all, the processors alone;
//   jpeg  libjpeg-turbo decoding one 1000 x 750 JPEG held in memory into a
//         buffer each thread allocates once: the batch run's kind of work
//         (caches, the memory bus) without any fresh memory.
// On a virtual machine the host's other guests take processor time
// ("stolen"); a speed-up below the thread count here is the machine's.
//
// Usage: bench_scaling_ceiling spin|jpeg THREADS [UNITS]
// Prints the kind, the threads, the units and the wall seconds of the work.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kWidth = 1000, kHeight = 750;

// A photo-like picture (gradients and a little noise), encoded once at quality 90.
std::vector<unsigned char> MakeJpeg() {
    std::vector<unsigned char> rgb(std::size_t(kWidth) * kHeight * 3);
    unsigned seed = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 15) - 8;
            unsigned char* p = &rgb[(std::size_t(y) * kWidth + x) * 3];
            p[0] = static_cast<unsigned char>(std::clamp(x * 255 / kWidth + noise, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(y * 255 / kHeight + noise, 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp((x + y) * 255 / (kWidth + kHeight) - noise, 0, 255));
        }
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[std::size_t(c.next_scanline) * kWidth * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<unsigned char> bytes(out, out + size);
    std::free(out);
    return bytes;
}

void DecodeInto(const std::vector<unsigned char>& jpeg, std::vector<unsigned char>& pixels) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    const std::size_t stride = std::size_t(d.output_width) * 3;
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &pixels[std::size_t(d.output_scanline) * stride];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

// One unit of arithmetic, about as long as one decoding above.
unsigned long Spin(unsigned long x) {
    for (int i = 0; i < 2'500'000; ++i) x = x * 6364136223846793005ul + 1442695040888963407ul;
    return x;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s spin|jpeg THREADS [UNITS]\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const int threads = std::max(1, std::atoi(argv[2]));
    const int units = argc > 3 ? std::max(1, std::atoi(argv[3])) : 600;
    if (kind != "spin" && kind != "jpeg") {
        std::fprintf(stderr, "unknown kind: %s\n", kind.c_str());
        return 2;
    }
    const std::vector<unsigned char> jpeg = kind == "jpeg" ? MakeJpeg() : std::vector<unsigned char>();
    std::atomic<int> next{0};
    std::atomic<unsigned long> sink{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            std::vector<unsigned char> pixels(kind == "jpeg" ? std::size_t(kWidth) * kHeight * 3 : 0);
            unsigned long x = unsigned(t) + 1;
            while (next.fetch_add(1, std::memory_order_relaxed) < units) {
                if (kind == "jpeg") {
                    DecodeInto(jpeg, pixels);
                    x += pixels[std::size_t(x % pixels.size())];
                } else {
                    x = Spin(x);
                }
            }
            sink += x;
        });
    for (auto& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last figure is a bit of every thread's results, printed so that
    // the compiler keeps the work.
    std::printf("%s %d threads %d units %.3f s (%lu)\n", kind.c_str(), threads, units, seconds, sink.load() & 1);
    return 0;
}
