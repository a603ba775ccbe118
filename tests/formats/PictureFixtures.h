// Helpers for the reader tests: reference pictures in netpbm form, an LZW
// encoder that writes test streams for the LZW decoders, and little-endian
// byte builders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/Streams.h"

namespace vxtest {

using Bytes = std::vector<std::uint8_t>;

inline void PutLe16(Bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A binary PPM (P6, maxval 255) or PBM (P4) as red, green, blue triplets, top row first.
struct RgbPicture {
    int Width = 0;
    int Height = 0;
    Bytes Rgb;
    std::uint32_t At(int x, int y) const {
        const std::size_t i = 3 * (std::size_t(y) * std::size_t(Width) + std::size_t(x));
        return std::uint32_t(Rgb[i]) | (std::uint32_t(Rgb[i + 1]) << 8) | (std::uint32_t(Rgb[i + 2]) << 16);
    }
};

inline RgbPicture ReadNetpbm(const std::string& path) {
    const Bytes data = ReadFileBytes(path);
    std::size_t pos = 0;
    auto token = [&] {
        while (pos < data.size() && (data[pos] == ' ' || data[pos] == '\n' || data[pos] == '\r' || data[pos] == '\t'))
            ++pos;
        std::string t;
        while (pos < data.size() && data[pos] > ' ') t += char(data[pos++]);
        return t;
    };
    RgbPicture p;
    const std::string magic = token();
    p.Width = std::stoi(token());
    p.Height = std::stoi(token());
    if (magic == "P6") token();  // maxval
    ++pos;
    const std::size_t n = std::size_t(p.Width) * std::size_t(p.Height);
    if (magic == "P6") {
        p.Rgb.assign(data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + 3 * n));
    } else {  // P4: 1 is black
        const std::size_t rowBytes = (std::size_t(p.Width) + 7) / 8;
        for (int y = 0; y < p.Height; ++y)
            for (int x = 0; x < p.Width; ++x) {
                const bool black = (data[pos + std::size_t(y) * rowBytes + std::size_t(x) / 8] >> (7 - x % 8)) & 1;
                for (int c = 0; c < 3; ++c) p.Rgb.push_back(black ? 0 : 255);
            }
    }
    return p;
}

// Number of pixels whose colour differs (sizes must match, else -1).
inline long CountDifferences(const vx::TBitmap& b, const RgbPicture& ref) {
    if (b.Width() != ref.Width || b.Height() != ref.Height) return -1;
    long diff = 0;
    for (int y = 0; y < ref.Height; ++y)
        for (int x = 0; x < ref.Width; ++x)
            if (b.GetPixelColor(x, y) != ref.At(x, y)) ++diff;
    return diff;
}

// The largest difference of one colour channel between the two pictures
// (sizes must match, else -1).
inline int MaxChannelDifference(const vx::TBitmap& b, const RgbPicture& ref) {
    if (b.Width() != ref.Width || b.Height() != ref.Height) return -1;
    int most = 0;
    for (int y = 0; y < ref.Height; ++y)
        for (int x = 0; x < ref.Width; ++x) {
            const vx::TColor got = b.GetPixelColor(x, y), want = ref.At(x, y);
            for (int shift = 0; shift < 24; shift += 8)
                most = std::max(most, std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)));
        }
    return most;
}

inline std::string DataPath(const std::string& relative) { return std::string(VX_TEST_DATA) + "/" + relative; }

// LZW encoder for test streams. It mirrors the decoder's view of the table
// (the decoder adds each entry one code later than the encoder) so that the
// code widths match the rule being tested: the width grows when the
// decoder's next free code plus earlyChange reaches 2^width.
struct LzwOptions {
    unsigned MinCodeSize = 8;  // TIFF: 8 (clear 256)
    bool MsbFirst = false;     // TIFF packs codes most significant bit first
    unsigned EarlyChange = 0;  // TIFF: 1
    bool ClearWhenFull = true; // emit a clear code before the table fills
    bool LeadingClear = true;
};

inline Bytes LzwEncode(std::span<const std::uint8_t> data, const LzwOptions& o) {
    const unsigned clear = 1u << o.MinCodeSize, end = clear + 1;
    Bytes out;
    std::uint64_t acc = 0;
    unsigned bits = 0;
    unsigned width = o.MinCodeSize + 1;
    auto put = [&](unsigned code) {
        if (o.MsbFirst) {
            acc = (acc << width) | code;
            bits += width;
            while (bits >= 8) {
                out.push_back(std::uint8_t(acc >> (bits - 8)));
                bits -= 8;
            }
        } else {
            acc |= std::uint64_t(code) << bits;
            bits += width;
            while (bits >= 8) {
                out.push_back(std::uint8_t(acc));
                acc >>= 8;
                bits -= 8;
            }
        }
    };
    std::map<std::pair<unsigned, std::uint8_t>, unsigned> dict;
    unsigned encNext = clear + 2;
    unsigned decNext = clear + 2;
    bool decFirst = true;  // the decoder adds no entry for the first code after a clear
    auto emit = [&](unsigned code) {
        put(code);
        if (code == clear) {
            width = o.MinCodeSize + 1;
            decNext = clear + 2;
            decFirst = true;
            return;
        }
        if (decFirst) {
            decFirst = false;
            return;
        }
        if (decNext < 4096) {
            ++decNext;
            if (decNext + o.EarlyChange >= (1u << width) && width < 12) ++width;
        }
    };
    if (o.LeadingClear) emit(clear);
    int w = -1;
    for (std::uint8_t c : data) {
        if (w < 0) {
            w = c;
            continue;
        }
        auto it = dict.find({unsigned(w), c});
        if (it != dict.end()) {
            w = int(it->second);
            continue;
        }
        emit(unsigned(w));
        if (encNext < 4096) dict[{unsigned(w), c}] = encNext++;
        if (o.ClearWhenFull && encNext >= 4094) {
            emit(clear);
            dict.clear();
            encNext = clear + 2;
        }
        w = c;
    }
    if (w >= 0) emit(unsigned(w));
    emit(end);
    if (bits > 0) {
        if (o.MsbFirst)
            out.push_back(std::uint8_t(acc << (8 - bits)));
        else
            out.push_back(std::uint8_t(acc));
    }
    return out;
}

// Deterministic bytes with some repetition, so that LZW builds long strings.
inline Bytes SampleBytes(std::size_t n, unsigned seed = 1, unsigned alphabet = 256) {
    Bytes b(n);
    std::uint32_t s = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1103515245u + 12345u;
        b[i] = (s >> 16) % 4 == 0 && i > 8 ? b[i - 1 - (s >> 20) % 8] : std::uint8_t((s >> 16) % alphabet);
    }
    return b;
}

// A reader of class G loaded from bytes.
template <typename G>
G LoadGraphic(const Bytes& bytes) {
    G g;
    KeepCase(g.ClassType(), bytes);
    vx::TMemoryStream s(bytes.data(), bytes.size());
    g.LoadFromStream(s);
    return g;
}

// What the call raises: the message of a general error, or the kind of the
// others ("invalid-graphic error: ...", "out of memory", "stream error");
// "no error" when it succeeds.
template <typename F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const vx::EInvalidGraphic& e) {
        return std::string("invalid-graphic error: ") + e.what();
    } catch (const vx::EOutOfMemory&) {
        return "out of memory";
    } catch (const vx::EStreamError&) {
        return "stream error";
    } catch (const vx::Exception& e) {
        return e.what();
    }
    return "no error";
}

// Every pixel's colour, top row first.
inline std::vector<vx::TColor> Colours(const vx::TBitmap& b) {
    std::vector<vx::TColor> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelColor(x, y));
    return out;
}

constexpr vx::TColor RGB(unsigned r, unsigned g, unsigned b) {
    return vx::RGBColor(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
}
constexpr vx::TColor Gray(unsigned v) { return RGB(v, v, v); }

}  // namespace vxtest
