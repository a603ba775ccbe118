// The floor of a batch run over a folder: for every picture, the least work
// any converter must do with the same libraries, each stage timed alone
// (best of three):
//   read    the whole file into memory;
//   decode  JPEG: libjpeg-turbo's decoder to BGR rows; PNG: zlib's inflate
//           of the image data, then the rows unfiltered (the reader's own
//           UnfilterRow, non-interlaced pictures); GIF: the LZW decompressor
//           alone; PCX: the run-length decompressor alone; BMP and TGA:
//           nothing more than the read;
//   box     a plain SSE2 2 x 2 box average to half size;
//   encode  libjpeg-turbo's float-DCT encoder at quality 80 into memory;
//   write   the JPEG file, unflushed.
// The pictures the box and the encoder work on are the files' own pixels
// (decoded once, untimed, by the batch run's readers), so the encoder sees
// the same content.
//
// Usage: bench_batch_floors FOLDER [OUTPUT_FOLDER]
// Prints one line per format and the sum, in seconds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <jpeglib.h>
#include <zlib.h>

#include "formats/png/PngFilter.h"
#include "convert/BatchRun.h"
#include "formats/Decompressors.h"
#include "formats/Registry.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Runs f three times and returns the shortest time in seconds. f has to give the same result each
// time it is called, so the stages below overwrite their output buffers instead of appending to
// them. Buffers that outlive the call keep their capacity after the first run, so the minimum
// usually leaves their allocation out.
template <class F>
double BestOf3(F&& f) {
    // A start value in seconds far above any stage's time, so the first run replaces it.
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// Returns the file's bytes, or an empty vector if it can't be opened. The buffer gets its full
// size from fstat first, so the data lands in place without regrowth.
Bytes ReadWhole(const std::string& path) {
    Bytes b;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return b;
    struct stat st {};
    ::fstat(fd, &st);
    b.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    // read may deliver less than asked for, so the loop goes on from done until the buffer is
    // full, the file ends or an error stops it.
    while (done < b.size()) {
        const ssize_t n = ::read(fd, b.data() + done, b.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    // Cuts off the zero-filled tail that remains if the file ended earlier than its reported size.
    b.resize(done);
    return b;
}

// Decodes to tightly packed BGR rows: a 100 x 50 picture gives rows of 300 bytes and 15000 bytes
// in out. Creating and destroying the decompressor is part of the timed work.
void DecodeJpegFloor(const Bytes& file, Bytes& out) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    // The error manager must be in place before jpeg_create_decompress, which can already report
    // errors through it. The standard one prints a fatal error and exits the process, so no call
    // below returns a failure to check.
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), (unsigned long)file.size());
    jpeg_read_header(&c, TRUE);
    // Must stand between the two calls: jpeg_read_header sets a default output colour space, and
    // jpeg_start_decompress fixes the choice and computes the output size used below.
    c.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&c);
    const std::size_t row = std::size_t(c.output_width) * 3;
    out.resize(row * c.output_height);
    // jpeg_read_scanlines advances output_scanline itself, which both moves the row pointer and
    // ends the loop.
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = out.data() + row * c.output_scanline;
        jpeg_read_scanlines(&c, &r, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

// Reads a big-endian 32-bit number: 00 00 01 00 gives 256. The first byte is widened to unsigned
// before the shift because a value of 0x80 or more shifted by 24 doesn't fit in an int.
std::uint32_t Be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

void InflatePngFloor(const Bytes& file, Bytes& out) {
    Bytes idat;
    std::uint32_t w = 0, h = 0, bpp = 3;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t len = Be32(&file[at]);
        const char* type = reinterpret_cast<const char*>(&file[at + 4]);
        if (at + 12 + len > file.size()) break;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            w = Be32(&file[at + 8]);
            h = Be32(&file[at + 12]);
            const int depth = file[at + 16], colour = file[at + 17];
            bpp = (colour == 2 ? 3 : colour == 6 ? 4 : colour == 4 ? 2 : 1) * (depth == 16 ? 2 : 1);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            idat.insert(idat.end(), &file[at + 8], &file[at + 8 + len]);
        }
        at += 12 + len;
    }
    const std::size_t n = std::size_t(w) * bpp;
    out.resize((n + 1) * h);
    uLongf size = uLongf(out.size());
    ::uncompress(out.data(), &size, idat.data(), uLong(idat.size()));
    // Every row unfiltered in place against the one above it.
    const Bytes zeros(n, 0);
    const std::uint8_t* prev = zeros.data();
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = out.data() + std::size_t(y) * (n + 1);
        vx::UnfilterRow(row[0], row + 1, prev, n, bpp);
        prev = row + 1;
    }
}

// The first image's LZW data of a GIF, its sub-blocks joined, and its size.
bool GifImageData(const Bytes& f, Bytes& data, int& codeSize, std::size_t& pixels) {
    if (f.size() < 13) return false;
    // The 6-byte signature and the 7-byte screen descriptor come first; a global colour table
    // follows if the top flag bit is set.
    std::size_t at = 13;
    // The low three bits n stand for 2^(n+1) entries of three bytes: n = 7 gives 3 << 8 = 768
    // bytes.
    if (f[10] & 0x80) at += 3u << ((f[10] & 7) + 1);
    while (at < f.size()) {
        if (f[at] == 0x21) {  // extension: label, then sub-blocks
            at += 2;
            while (at < f.size() && f[at]) at += f[at] + 1u;
            // Steps over the zero length byte that ends the sub-blocks.
            ++at;
        } else if (f[at] == 0x2C) {
            if (at + 10 > f.size()) return false;
            // Width and height are little-endian 16-bit values; their product is the size of the
            // decoded image at one byte per pixel.
            pixels = std::size_t(f[at + 5] | f[at + 6] << 8) * std::size_t(f[at + 7] | f[at + 8] << 8);
            const std::uint8_t flags = f[at + 9];
            at += 10;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            if (at >= f.size()) return false;
            codeSize = f[at++];
            while (at < f.size() && f[at]) {
                data.insert(data.end(), &f[at + 1], &f[std::min(f.size(), at + 1 + f[at])]);
                at += f[at] + 1u;
            }
            return true;
        } else {
            // Any other byte, the 0x3B trailer included, means there is no image to time.
            return false;
        }
    }
    return false;
}

// Sizes out for the whole image before decoding. The decompressor is new in each run, so no code
// table is carried over between timings.
void DecodeGifFloor(const Bytes& lzw, int codeSize, std::size_t pixels, Bytes& out) {
    out.resize(pixels);
    vx::TGIFLZW d;
    d.InitialCodeSize = std::uint8_t(codeSize);
    d.Decode(lzw, out);
}

// Decodes everything after the 128-byte header in one go; a file shorter than the header leaves
// out as it was.
void DecodePcxFloor(const Bytes& file, Bytes& out) {
    if (file.size() < 128) return;
    const int w = (file[8] | file[9] << 8) - (file[4] | file[5] << 8) + 1;
    // The window's bounds are inclusive, hence the + 1: rows 0 to 599 give 600.
    const int h = (file[10] | file[11] << 8) - (file[6] | file[7] << 8) + 1;
    // Bytes per line of one plane times the number of planes. With 800 bytes and 3 planes a line
    // is 2400 bytes, line padding included.
    const std::size_t line = std::size_t(file[66] | file[67] << 8) * file[65];
    (void)w;
    out.resize(line * std::size_t(h));
    vx::TPCXRLE d;
    d.Decode(std::span<const std::uint8_t>(file.data() + 128, file.size() - 128), out);
}

// 2 x 2 blocks from (0, 0), each the truncated mean: the least a box
// average to half size must do.
void BoxHalf(const vx::TBitmap& src, Bytes& out, int& tw, int& th) {
    // An odd last column or row is dropped: 5 x 3 becomes 2 x 1. The source must have three bytes
    // per pixel.
    tw = src.Width() / 2;
    th = src.Height() / 2;
    const std::size_t orow = std::size_t(tw) * 3;
    out.resize(orow * std::size_t(th) + 16);
    Bytes sums(std::size_t(src.Width()) * 3 + 32);
    // Holds the sums of two rows. The 32 spare elements let the vector loop below load from k + 11
    // without leaving the buffer.
    std::vector<std::uint16_t> v(std::size_t(src.Width()) * 3 + 32);
    for (int y = 0; y < th; ++y) {
        const std::uint8_t* a = src.ScanLine(2 * y);
        const std::uint8_t* b = src.ScanLine(2 * y + 1);
        std::uint8_t* o = out.data() + orow * std::size_t(y);
        std::size_t i = 0;
        const std::size_t n = std::size_t(tw) * 6;
#if defined(__SSE2__)
        // Vertical then horizontal pairs: (a + b) / 2 rounded down per byte
        // pair would differ from the true mean; sum in 16 bits instead.
        const __m128i zero = _mm_setzero_si128();
        // Widens both rows to 16 bits and adds them, so v[i] = a[i] + b[i] for 16 bytes a pass.
        for (; i + 16 <= n; i += 16) {
            const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&v[i]),
                             _mm_add_epi16(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&v[i + 8]),
                             _mm_add_epi16(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero)));
        }
        for (; i < n; ++i) v[i] = std::uint16_t(a[i] + b[i]);
        // Horizontal pairs for every byte at once, then three bytes of six kept.
        std::size_t k = 0;
        // Adds each column sum to the one a pixel (three bytes) further on and divides by 4. For
        // 10 and 20 above 30 and 41, v holds 40 and 61, and 101 >> 2 = 25. Four bytes sum to at
        // most 1020, so the result fits a byte and the pack never saturates.
        for (; k + 16 <= n; k += 16) {
            const __m128i l = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&v[k])),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(&v[k + 3])));
            const __m128i r = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&v[k + 8])),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(&v[k + 11])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&sums[k]),
                             _mm_packus_epi16(_mm_srli_epi16(l, 2), _mm_srli_epi16(r, 2)));
        }
        // The last three bytes have no right neighbour and take 0. They belong to the second pixel
        // of the last pair, which the copy below leaves out.
        for (; k < n; ++k) sums[k] = std::uint8_t((v[k] + (k + 3 < n ? v[k + 3] : 0)) >> 2);
        // Each block's result sits in the first three of its six bytes. Four are copied at once,
        // and the next pixel overwrites the extra one.
        for (int x = 0; x + 1 < tw; ++x) std::memcpy(o + 3 * x, &sums[6 * std::size_t(x)], 4);
        // The last pixel copies exactly three bytes, so nothing spills into the next row.
        if (tw > 0) std::memcpy(o + 3 * (tw - 1), &sums[6 * std::size_t(tw - 1)], 3);
#else
        for (int x = 0; x < tw; ++x)
            for (int c = 0; c < 3; ++c)
                o[3 * x + c] = std::uint8_t((a[6 * x + c] + a[6 * x + 3 + c] + b[6 * x + c] + b[6 * x + 3 + c]) >> 2);
#endif
    }
}

// Compresses packed BGR rows, the layout BoxHalf leaves, and copies the finished JPEG into jpeg.
void EncodeFloor(const Bytes& bgr, int w, int h, Bytes& jpeg) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // With a null buffer and size 0 the library allocates and grows the memory itself; freeing it
    // is then the caller's job.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    // Derives its defaults from in_color_space, so that must be set before. It also resets the DCT
    // method, so the float choice has to come after.
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c, 80, TRUE);
    jpeg_start_compress(&c, TRUE);
    const std::size_t row = std::size_t(w) * 3;
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = const_cast<std::uint8_t*>(bgr.data()) + row * c.next_scanline;
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // mem and size are final only after jpeg_finish_compress.
    jpeg.assign(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
}

// Seconds per stage, summed over the files of one format.
struct Totals {
    int Files = 0;
    double Read = 0, Decode = 0, Box = 0, Encode = 0, Write = 0;
    double Sum() const { return Read + Decode + Box + Encode + Write; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [OUTPUT_FOLDER]\n", argv[0]);
        return 2;
    }
    vx::InitializeFormats();
    const std::string folder = argv[1];
    const std::string outDir = argc > 2 ? argv[2] : "/tmp";
    std::map<std::string, Totals> byFormat;
    vx::TFolderEnumerator entries(folder);
    std::string name;
    while (entries.Next(name)) {
        int code = 0;
        // Also fills in code, which ReadBatchPicture needs below.
        if (name[0] == '.' || !vx::ConvertibleFormat(name, code)) continue;
        const std::string path = folder + "/" + name;
        std::string ext = name.substr(name.rfind('.') + 1);
        // Lower case makes JPG and jpg share a line; jpg and jpeg still get separate ones.
        for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        Totals& t = byFormat[ext];
        Bytes file, decoded;
        // Repeated reads normally come from the page cache, so the best of three is seldom a disk
        // read.
        t.Read += BestOf3([&] { file = ReadWhole(path); });
        if (ext == "jpg" || ext == "jpeg") {
            t.Decode += BestOf3([&] { DecodeJpegFloor(file, decoded); });
        } else if (ext == "png") {
            t.Decode += BestOf3([&] { InflatePngFloor(file, decoded); });
        } else if (ext == "gif") {
            Bytes lzw;
            // Only a start value: GifImageData replaces it whenever it finds an image. Joining the
            // sub-blocks stays outside the timing.
            int codeSize = 8;
            std::size_t pixels = 0;
            if (GifImageData(file, lzw, codeSize, pixels))
                t.Decode += BestOf3([&] { DecodeGifFloor(lzw, codeSize, pixels, decoded); });
        } else if (ext == "pcx") {
            t.Decode += BestOf3([&] { DecodePcxFloor(file, decoded); });
        }
        const vx::TBitmap picture = vx::ReadBatchPicture(path, code);
        // These carry each stage's result to the next: half goes to the encoder and jpeg to the
        // write.
        Bytes half, jpeg;
        int tw = 0, th = 0;
        t.Box += BestOf3([&] { BoxHalf(picture, half, tw, th); });
        t.Encode += BestOf3([&] { EncodeFloor(half, tw, th, jpeg); });
        const std::string out = outDir + "/floor-" + name + ".jpg";
        // Opening, truncating and closing the file count as part of the write.
        t.Write += BestOf3([&] {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                if (::write(fd, jpeg.data(), jpeg.size()) < 0) std::perror("write");
                ::close(fd);
            }
        });
        ::unlink(out.c_str());
        ++t.Files;
    }
    Totals all;
    std::printf("%-6s %5s %8s %8s %8s %8s %8s %8s\n", "format", "files", "read", "decode", "box", "encode", "write",
                "sum");
    // The map is sorted, so the lines come out in alphabetical order of extension.
    for (const auto& [ext, t] : byFormat) {
        std::printf("%-6s %5d %8.4f %8.4f %8.4f %8.4f %8.4f %8.4f\n", ext.c_str(), t.Files, t.Read, t.Decode, t.Box,
                    t.Encode, t.Write, t.Sum());
        all.Files += t.Files;
        all.Read += t.Read;
        all.Decode += t.Decode;
        all.Box += t.Box;
        all.Encode += t.Encode;
        all.Write += t.Write;
    }
    std::printf("%-6s %5d %8.4f %8.4f %8.4f %8.4f %8.4f %8.4f\n", "all", all.Files, all.Read, all.Decode, all.Box,
                all.Encode, all.Write, all.Sum());
    return 0;
}
