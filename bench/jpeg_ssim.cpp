// SSIM of decoded JPEG files against the original picture, on luma (BT.601
// weights), with the usual 11 x 11 Gaussian window (sigma 1.5) and
// constants K1 = 0.01, K2 = 0.03: the mean over every window inside the
// picture.
//
//   bench_jpeg_ssim ORIGINAL.ppm FILE.jpg...
//
// prints "FILE SSIM" per file. The JPEG is decoded by libjpeg directly.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

struct Plane {
    int w = 0, h = 0;
    std::vector<float> v;
};

Plane Luma(const std::vector<unsigned char>& rgb, int w, int h) {
    Plane p{w, h, std::vector<float>(std::size_t(w) * std::size_t(h))};
    for (std::size_t i = 0; i < p.v.size(); ++i)
        p.v[i] = 0.299f * rgb[3 * i] + 0.587f * rgb[3 * i + 1] + 0.114f * rgb[3 * i + 2];
    return p;
}

bool ReadPpm(const char* path, Plane& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    int w = 0, h = 0, max = 0;
    if (std::fscanf(f, "P6 %d %d %d", &w, &h, &max) != 3 || max != 255) return std::fclose(f), false;
    std::fgetc(f);
    std::vector<unsigned char> rgb(std::size_t(w) * std::size_t(h) * 3);
    const bool ok = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
    std::fclose(f);
    if (ok) out = Luma(rgb, w, h);
    return ok;
}

bool ReadJpeg(const char* path, Plane& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const int w = int(cinfo.output_width), h = int(cinfo.output_height);
    std::vector<unsigned char> rgb(std::size_t(w) * std::size_t(h) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &rgb[std::size_t(cinfo.output_scanline) * std::size_t(w) * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    out = Luma(rgb, w, h);
    return true;
}

// Separable Gaussian filter, valid part only (the output is smaller by 10).
Plane Blur(const Plane& in) {
    float k[11], sum = 0;
    for (int i = 0; i < 11; ++i) sum += k[i] = std::exp(-(i - 5) * (i - 5) / (2 * 1.5f * 1.5f));
    for (float& x : k) x /= sum;
    const int ow = in.w - 10, oh = in.h - 10;
    Plane rows{ow, in.h, std::vector<float>(std::size_t(ow) * std::size_t(in.h))};
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < ow; ++x) {
            float a = 0;
            const float* p = &in.v[std::size_t(y) * std::size_t(in.w) + std::size_t(x)];
            for (int i = 0; i < 11; ++i) a += k[i] * p[i];
            rows.v[std::size_t(y) * std::size_t(ow) + std::size_t(x)] = a;
        }
    Plane out{ow, oh, std::vector<float>(std::size_t(ow) * std::size_t(oh))};
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            float a = 0;
            for (int i = 0; i < 11; ++i) a += k[i] * rows.v[std::size_t(y + i) * std::size_t(ow) + std::size_t(x)];
            out.v[std::size_t(y) * std::size_t(ow) + std::size_t(x)] = a;
        }
    return out;
}

Plane Product(const Plane& a, const Plane& b) {
    Plane p{a.w, a.h, std::vector<float>(a.v.size())};
    for (std::size_t i = 0; i < a.v.size(); ++i) p.v[i] = a.v[i] * b.v[i];
    return p;
}

double Ssim(const Plane& a, const Plane& b) {
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    const Plane ma = Blur(a), mb = Blur(b);
    const Plane saa = Blur(Product(a, a)), sbb = Blur(Product(b, b)), sab = Blur(Product(a, b));
    double total = 0;
    for (std::size_t i = 0; i < ma.v.size(); ++i) {
        const double mx = ma.v[i], my = mb.v[i];
        const double vx = saa.v[i] - mx * mx, vy = sbb.v[i] - my * my, cxy = sab.v[i] - mx * my;
        total += ((2 * mx * my + c1) * (2 * cxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2));
    }
    return total / double(ma.v.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ORIGINAL.ppm FILE.jpg...\n", argv[0]);
        return 2;
    }
    Plane original;
    if (!ReadPpm(argv[1], original)) {
        std::fprintf(stderr, "%s: not a binary PPM\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        Plane decoded;
        if (!ReadJpeg(argv[i], decoded) || decoded.w != original.w || decoded.h != original.h) {
            std::fprintf(stderr, "%s: unreadable or another size\n", argv[i]);
            return 1;
        }
        std::printf("%s %.6f\n", argv[i], Ssim(original, decoded));
    }
    return 0;
}
