// Builds PNG files byte by byte for the reader's tests: chunks with correct
// (or deliberately wrong) CRCs, and image data encoded from plain samples.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/png/PngReader.h"
#include "platform/Streams.h"

namespace pngtest {

using Bytes = std::vector<std::uint8_t>;

// Turns plain sample values into complete PNG byte streams in memory, and also finds or repairs
// chunks in finished ones. Samples pass through EncodeRows, which packs, filters and optionally
// interlaces them, then through Deflate into IDAT chunks that PngBuilder appends to its one
// growing buffer. Chunks land in the order of the calls, so a normal file needs Ihdr first and
// Iend last. FindChunkData and RecomputeCrcs walk such a buffer chunk by chunk, and LoadPng hands
// the bytes to the reader.
inline void PutBE32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}

// Produces a zlib stream. The buffer starts at the worst-case size from compressBound; compress2
// then overwrites size with the real length, to which the buffer is cut.
inline Bytes Deflate(const Bytes& raw, int level = 6) {
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), level);
    out.resize(size);
    return out;
}

// Samples of a picture: channels values per pixel, each in 0 .. 2^depth - 1.
struct Samples {
    std::uint32_t width = 0, height = 0;
    std::uint8_t depth = 8, colorType = 0;
    std::vector<std::uint16_t> v;  // row-major, channels per pixel
    // Colour types 0 and 3 both take the default of one value per pixel: a grey level or a palette
    // index.
    unsigned Channels() const {
        switch (colorType) {
            case 2: return 3;
            case 4: return 2;
            case 6: return 4;
            default: return 1;
        }
    }
    std::uint16_t At(std::uint32_t x, std::uint32_t y, unsigned c) const {
        return v[(std::size_t(y) * width + x) * Channels() + c];
    }
};

// A deterministic pattern using the whole sample range.
inline Samples MakeSamples(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colorType,
                           unsigned paletteSize = 0) {
    Samples s;
    s.width = w;
    s.height = h;
    s.depth = depth;
    s.colorType = colorType;
    const std::uint32_t max = depth == 16 ? 65535u : (1u << depth) - 1;
    // Keeps palette indices inside the palette: depth 4 with 5 entries gives 0..4 instead of
    // 0..15. A paletteSize of 0 leaves the full range of the depth.
    const std::uint32_t limit = colorType == 3 && paletteSize ? paletteSize : max + 1;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < s.Channels(); ++c) {
                seed = seed * 1103515245u + 12345u;
                // The low bits of this kind of generator repeat after very short periods, so they
                // are shifted out before the modulo.
                s.v.push_back(std::uint16_t((seed >> 8) % limit));
            }
    return s;
}

// Predicts from left (a), above (b) and upper left (c), picking the one nearest to a + b - c. Ties
// must go to a, then b, then c, or a decoder would rebuild other bytes. With a=10, b=20, c=10 the
// estimate is 20, so b wins.
inline std::uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Packs and filters the samples into the uncompressed IDAT stream. Filter
// types rotate row by row through 0..4 so every unfilter path runs.
inline Bytes EncodeRows(const Samples& s, bool interlaced) {
    // Filters work on bytes, so bpp is the distance to the matching byte of the pixel to the left,
    // and 1 when pixels are smaller than a byte.
    const unsigned ch = s.Channels(), bitsPerPixel = ch * s.depth, bpp = bitsPerPixel >= 8 ? bitsPerPixel / 8 : 1;
    Bytes out;
    int filter = 0;
    auto emit = [&](const std::vector<std::uint32_t>& xs, std::uint32_t y, Bytes& prev) {
        // Each row is padded to a whole byte: 5 pixels of 2 bits make 10 bits, hence 2 bytes.
        const std::size_t n = (xs.size() * bitsPerPixel + 7) / 8;
        Bytes row(n, 0);
        std::size_t bit = 0;
        for (std::uint32_t x : xs)
            for (unsigned c = 0; c < ch; ++c) {
                const std::uint16_t v = s.At(x, y, c);
                if (s.depth == 16) {
                    row[bit / 8] = std::uint8_t(v >> 8);
                    row[bit / 8 + 1] = std::uint8_t(v);
                } else if (s.depth == 8) {
                    row[bit / 8] = std::uint8_t(v);
                } else {
                    // The first pixel takes the highest bits. At depth 2 the second sample has bit
                    // % 8 = 2 and is shifted left by 4. The OR relies on the row starting as
                    // zeros.
                    row[bit / 8] |= std::uint8_t(v << (8 - s.depth - bit % 8));
                }
                bit += s.depth;
            }
        // An empty prev marks the first row of an image or pass, whose row above counts as zeros.
        if (prev.size() != n) prev.assign(n, 0);
        out.push_back(std::uint8_t(filter));
        for (std::size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            const int pred = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? Paeth(a, b, c) : 0;
            // The difference wraps modulo 256, as the decoder's addition does: 3 - 5 is stored as
            // 254.
            out.push_back(std::uint8_t(row[i] - pred));
        }
        // Prediction uses the unfiltered bytes of the row above, so row is kept and not what was
        // written out.
        prev = row;
        filter = (filter + 1) % 5;
    };
    if (!interlaced) {
        Bytes prev;
        std::vector<std::uint32_t> xs;
        for (std::uint32_t x = 0; x < s.width; ++x) xs.push_back(x);
        for (std::uint32_t y = 0; y < s.height; ++y) emit(xs, y, prev);
        return out;
    }
    // Adam7 passes: the first row and column of each, then the row and column steps.
    const std::uint32_t rs[7] = {0, 0, 4, 0, 2, 0, 1}, cs[7] = {0, 4, 0, 2, 0, 1, 0};
    const std::uint32_t ri[7] = {8, 8, 8, 4, 4, 2, 2}, ci[7] = {8, 8, 4, 4, 2, 2, 1};
    for (int p = 0; p < 7; ++p) {
        std::vector<std::uint32_t> xs;
        for (std::uint32_t x = cs[p]; x < s.width; x += ci[p]) xs.push_back(x);
        // A pass without columns must add nothing, not even filter bytes. At width 4 the second
        // pass starts at column 4 and is skipped.
        if (xs.empty()) continue;
        // Each pass is filtered as a picture of its own, so prev starts afresh, while the filter
        // rotation carries on from the previous pass.
        Bytes prev;
        for (std::uint32_t y = rs[p]; y < s.height; y += ri[p]) emit(xs, y, prev);
    }
    return out;
}

// Collects a file through chained calls. Neither chunk order nor completeness is checked, so
// malformed files can be built as well.
class PngBuilder {
public:
    PngBuilder() { bytes_ = {137, 80, 78, 71, 13, 10, 26, 10}; }

    PngBuilder& Chunk(const std::string& name, const Bytes& data, bool badCrc = false) {
        PutBE32(bytes_, std::uint32_t(data.size()));
        // Taken after the length field, because the CRC covers the chunk name and data but not the
        // length.
        const std::size_t start = bytes_.size();
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        std::uint32_t crc = std::uint32_t(crc32(0, bytes_.data() + start, uInt(bytes_.size() - start)));
        PutBE32(bytes_, badCrc ? crc ^ 1 : crc);
        return *this;
    }
    PngBuilder& Ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colorType,
                     std::uint8_t interlace = 0, std::uint8_t compression = 0) {
        Bytes d;
        PutBE32(d, w);
        PutBE32(d, h);
        // The file order differs from the parameter order: compression comes before interlace,
        // with the filter method, fixed at 0, between them.
        d.insert(d.end(), {depth, colorType, compression, 0, interlace});
        return Chunk("IHDR", d);
    }
    PngBuilder& Gama(std::uint32_t g) {
        Bytes d;
        PutBE32(d, g);
        return Chunk("gAMA", d);
    }
    // Compressed image data, split into parts IDAT chunks of about equal size.
    PngBuilder& Idat(const Bytes& compressed, int parts = 1) {
        // Rounded up, so 10 bytes in 3 parts give 4, 4 and 2. Short data can yield fewer chunks
        // than asked for: 5 bytes in 4 parts give 2, 2 and 1.
        const std::size_t step = (compressed.size() + parts - 1) / std::size_t(parts);
        for (std::size_t off = 0; off < compressed.size(); off += step)
            Chunk("IDAT", Bytes(compressed.begin() + std::ptrdiff_t(off),
                                compressed.begin() + std::ptrdiff_t(std::min(compressed.size(), off + step))));
        return *this;
    }
    PngBuilder& Image(const Samples& s, bool interlaced, int parts = 1) {
        return Idat(Deflate(EncodeRows(s, interlaced)), parts);
    }
    PngBuilder& Iend() { return Chunk("IEND", {}); }
    Bytes Build() const { return bytes_; }

private:
    Bytes bytes_;
};

// A complete file with header, optional extra chunks before IDAT, and the image.
inline Bytes SimplePng(const Samples& s, bool interlaced = false) {
    return PngBuilder().Ihdr(s.width, s.height, s.depth, s.colorType, interlaced).Image(s, interlaced).Iend().Build();
}

// Where the data of the first chunk of a type lies in a file: offset and
// length; offset 0 when there is none.
struct ChunkPlace {
    std::size_t offset = 0, length = 0;
};
inline ChunkPlace FindChunkData(const Bytes& b, const std::string& type) {
    // Starts after the 8-byte signature. A chunk takes 12 bytes besides its data: length, name and
    // CRC.
    for (std::size_t p = 8; p + 12 <= b.size();) {
        const std::uint32_t len = (std::uint32_t(b[p]) << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3];
        // Compared before the length is checked, so a chunk whose length runs past the end is
        // still found, with its length clipped to the bytes that remain.
        if (std::string(b.begin() + std::ptrdiff_t(p + 4), b.begin() + std::ptrdiff_t(p + 8)) == type)
            return {p + 8, std::min<std::size_t>(len, b.size() - p - 8)};
        if (len > b.size() - p - 12) break;
        p += 12 + len;
    }
    return {};
}

// Makes the CRC of every whole chunk right again, so that damage done to
// the data reaches the parsers and the decoder.
inline void RecomputeCrcs(Bytes& b) {
    for (std::size_t p = 8; p + 12 <= b.size();) {
        const std::uint32_t len = (std::uint32_t(b[p]) << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3];
        // Stops at the first chunk that claims more data than is left; it and whatever follows
        // keep their bytes. Subtracting from the size avoids the overflow that adding to len could
        // cause.
        if (len > b.size() - p - 12) break;
        const std::uint32_t crc = std::uint32_t(crc32(0, &b[p + 4], uInt(len + 4)));
        for (int k = 0; k < 4; ++k) b[p + 8 + len + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
        p += 12 + len;
    }
}

// An exception from LoadFromStream reaches the caller, and the unique_ptr frees the half-loaded
// object on the way.
inline std::unique_ptr<vx::TPNGObject> LoadPng(const Bytes& bytes) {
    auto png = std::make_unique<vx::TPNGObject>();
    vx::TMemoryStream stream(bytes);
    png->LoadFromStream(stream);
    return png;
}

}  // namespace pngtest
