// Photo-like pictures from a seed, for the encoder comparisons: a sky-like
// gradient, fractal value noise at several scales (clouds, foliage, grain of
// materials), shapes with soft and hard edges each carrying its own texture,
// fine text-like strokes, and sensor noise. The same seed gives the same
// bytes on every machine (integer hashing, no library random numbers).
//
//   bench_photo_corpus DIR COUNT [SEED] [MIN_MP MAX_MP]
//
// writes DIR/photo-NN.ppm, sizes from MIN_MP to MAX_MP megapixels (default
// 6 to 24) in 3:2 and 4:3 frames, landscape and portrait.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::uint32_t Hash(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

struct Rng {
    std::uint64_t s;
    std::uint32_t Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(s >> 33);
    }
    double Uniform() { return Next() / 2147483648.0; }
    double Range(double a, double b) { return a + (b - a) * Uniform(); }
};

// Smooth value noise in [-1, 1] at lattice spacing 1.
float Value(std::uint32_t seed, float x, float y) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    float tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto at = [&](int i, int j) { return float(Hash(seed, std::uint32_t(i), std::uint32_t(j)) >> 8) / 8388608.0f - 1; };
    const float a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal sum of octaves from scale (pixels) down to about 2 pixels.
float Fbm(std::uint32_t seed, float x, float y, float scale, float gain, int octaves) {
    float sum = 0, amp = 1, norm = 0, f = 1 / scale;
    for (int o = 0; o < octaves && f < 0.5f; ++o) {
        sum += amp * Value(seed + std::uint32_t(o) * 131, x * f, y * f);
        norm += amp;
        amp *= gain;
        f *= 2.03f;
    }
    return norm > 0 ? sum / norm : 0;
}

struct Colour {
    float r, g, b;
};

struct Shape {
    int kind;  // 0 disc, 1 rotated rectangle, 2 band
    float cx, cy, a, b, angle, soft;
    Colour colour;
    float texture, texScale;
    std::uint32_t seed;
};

void Make(const std::string& path, int w, int h, std::uint32_t seed) {
    Rng rng{seed * 7919ull + 17};
    const Colour top{float(rng.Range(60, 200)), float(rng.Range(90, 220)), float(rng.Range(150, 255))};
    const Colour bottom{float(rng.Range(40, 200)), float(rng.Range(40, 180)), float(rng.Range(20, 160))};
    const float angle = float(rng.Range(-0.4, 0.4));
    const float cloudScale = float(rng.Range(0.05, 0.25)) * float(std::max(w, h));
    const float foliageScale = float(rng.Range(20, 120));
    const float grain = float(rng.Range(1.0, 4.0));
    const float detailAmount = float(rng.Range(15, 45));
    std::vector<Shape> shapes;
    const int nShapes = 6 + int(rng.Next() % 14);
    for (int i = 0; i < nShapes; ++i) {
        Shape s;
        s.kind = int(rng.Next() % 3);
        s.cx = float(rng.Range(0, w));
        s.cy = float(rng.Range(0, h));
        s.a = float(rng.Range(0.03, 0.3)) * float(w);
        s.b = float(rng.Range(0.03, 0.3)) * float(h);
        s.angle = float(rng.Range(0, 3.14159));
        s.soft = rng.Uniform() < 0.5 ? 0.7f : float(rng.Range(2, 30));
        s.colour = {float(rng.Range(10, 245)), float(rng.Range(10, 245)), float(rng.Range(10, 245))};
        s.texture = float(rng.Range(0, 50));
        s.texScale = float(rng.Range(3, 60));
        s.seed = rng.Next();
        shapes.push_back(s);
    }
    // Thin strokes: wires, branches, lettering-like marks.
    struct Stroke {
        float x0, y0, x1, y1, width, value;
    };
    std::vector<Stroke> strokes;
    const int nStrokes = int(rng.Next() % 40);
    for (int i = 0; i < nStrokes; ++i) {
        Stroke s{float(rng.Range(0, w)), float(rng.Range(0, h)), 0, 0, float(rng.Range(0.8, 4)),
                 float(rng.Range(0, 255))};
        s.x1 = s.x0 + float(rng.Range(-0.3, 0.3)) * float(w);
        s.y1 = s.y0 + float(rng.Range(-0.3, 0.3)) * float(h);
        strokes.push_back(s);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::vector<std::uint8_t> row(std::size_t(w) * 3);
    const float ca = std::cos(angle), sa = std::sin(angle);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float fx = float(x), fy = float(y);
            float t = ((fx - w / 2.0f) * sa + (fy - h / 2.0f) * ca) / float(h) + 0.5f;
            t = std::clamp(t + 0.15f * Fbm(seed + 1, fx, fy, cloudScale, 0.55f, 5), 0.0f, 1.0f);
            Colour c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t};
            // Foliage where a low-frequency mask is high, in the lower part.
            const float mask = Fbm(seed + 2, fx, fy, float(h) * 0.3f, 0.5f, 3) + (t - 0.5f);
            if (mask > 0.05f) {
                const float k = std::min(1.0f, (mask - 0.05f) * 6);
                const float leaf = Fbm(seed + 3, fx, fy, foliageScale, 0.7f, 7);
                const float v = 0.5f + 0.5f * leaf;
                const Colour g{40 + 80 * v, 70 + 110 * v, 20 + 50 * v};
                c = {c.r + (g.r - c.r) * k, c.g + (g.g - c.g) * k, c.b + (g.b - c.b) * k};
            }
            for (const Shape& s : shapes) {
                const float dx = fx - s.cx, dy = fy - s.cy;
                const float u = dx * std::cos(s.angle) + dy * std::sin(s.angle);
                const float v = -dx * std::sin(s.angle) + dy * std::cos(s.angle);
                float d;  // signed distance-like, negative inside
                if (s.kind == 0) d = (std::sqrt(u * u / (s.a * s.a) + v * v / (s.b * s.b)) - 1) * std::min(s.a, s.b);
                else if (s.kind == 1) d = std::max(std::fabs(u) - s.a, std::fabs(v) - s.b * 0.5f);
                else d = std::fabs(v) - s.b * 0.1f;
                if (d > s.soft * 2) continue;
                const float cover = std::clamp(0.5f - d / (2 * s.soft), 0.0f, 1.0f);
                const float tex = s.texture * Fbm(s.seed, fx, fy, s.texScale, 0.6f, 5);
                const float shade = 1 - 0.25f * std::clamp(-d / (s.a + s.b), 0.0f, 1.0f);
                const Colour o{s.colour.r * shade + tex, s.colour.g * shade + tex, s.colour.b * shade + tex};
                c = {c.r + (o.r - c.r) * cover, c.g + (o.g - c.g) * cover, c.b + (o.b - c.b) * cover};
            }
            for (const Stroke& s : strokes) {
                const float vx = s.x1 - s.x0, vy = s.y1 - s.y0;
                const float len2 = vx * vx + vy * vy;
                float p = len2 > 0 ? ((fx - s.x0) * vx + (fy - s.y0) * vy) / len2 : 0;
                p = std::clamp(p, 0.0f, 1.0f);
                const float ex = fx - (s.x0 + p * vx), ey = fy - (s.y0 + p * vy);
                const float dist = std::sqrt(ex * ex + ey * ey);
                if (dist > s.width + 1) continue;
                const float k = std::clamp(s.width + 0.5f - dist, 0.0f, 1.0f);
                c = {c.r + (s.value - c.r) * k, c.g + (s.value - c.g) * k, c.b + (s.value - c.b) * k};
            }
            // Fine detail and sensor noise (a little stronger in luma).
            const float detail = detailAmount * Fbm(seed + 4, fx, fy, 6, 0.5f, 2) * 0.3f;
            const std::uint32_t hn = Hash(seed + 5, std::uint32_t(x), std::uint32_t(y));
            const float n = (float(hn & 0xFF) + float((hn >> 8) & 0xFF) + float((hn >> 16) & 0xFF) - 382.5f) / 128.0f;
            const float nc = (float(hn >> 24) - 127.5f) / 128.0f;
            const float l = detail + grain * n;
            row[std::size_t(3 * x)] = std::uint8_t(std::clamp(c.r + l + grain * 0.5f * nc, 0.0f, 255.0f) + 0.5f);
            row[std::size_t(3 * x + 1)] = std::uint8_t(std::clamp(c.g + l, 0.0f, 255.0f) + 0.5f);
            row[std::size_t(3 * x + 2)] = std::uint8_t(std::clamp(c.b + l - grain * 0.5f * nc, 0.0f, 255.0f) + 0.5f);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR COUNT [SEED] [MIN_MP MAX_MP]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    const std::uint32_t seed = argc > 3 ? std::uint32_t(std::strtoul(argv[3], nullptr, 10)) : 2027;
    const double minMp = argc > 5 ? std::atof(argv[4]) : 6, maxMp = argc > 5 ? std::atof(argv[5]) : 24;
    Rng rng{seed};
    for (int i = 0; i < count; ++i) {
        const double mp = count > 1 ? minMp + (maxMp - minMp) * i / (count - 1) : minMp;
        const double aspect = (rng.Next() & 1) ? 1.5 : 4.0 / 3.0;
        int w = int(std::sqrt(mp * 1e6 * aspect)), h = int(mp * 1e6 / w);
        if (rng.Next() % 4 == 0) std::swap(w, h);
        char name[64];
        std::snprintf(name, sizeof name, "/photo-%02d.ppm", i + 1);
        Make(dir + name, w, h, seed + std::uint32_t(i) * 1000003u);
        std::printf("%s %dx%d\n", name + 1, w, h);
    }
    return 0;
}
