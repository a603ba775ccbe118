// Builds GIF files as bytes for the reader's tests: screen, colour tables,
// extensions and frames whose pixels are LZW-encoded here, with knobs to
// produce the damaged variants the reader must survive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/gif/GifReader.h"
#include "platform/Streams.h"

namespace giftest {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// Writes codes least significant bit first.
class BitWriter {
public:
    void Put(int code, int bits) {
        acc_ |= std::uint32_t(code) << n_;
        n_ += bits;
        while (n_ >= 8) {
            out_.push_back(std::uint8_t(acc_));
            acc_ >>= 8;
            n_ -= 8;
        }
    }
    Bytes Finish() {
        if (n_ > 0) out_.push_back(std::uint8_t(acc_));
        acc_ = 0;
        n_ = 0;
        return out_;
    }

private:
    Bytes out_;
    std::uint32_t acc_ = 0;
    int n_ = 0;
};

struct LzwOptions {
    bool endCode = true;        // finish with the end code
    bool clearAtEnd = false;    // a clear code after the last pixel code
    bool deferredClear = false; // keep 12-bit codes when the table is full instead of clearing
};

// LZW encoding of colour indices as GIF stores them (GIF89a, appendix F).
inline Bytes LzwEncode(const Bytes& pixels, int minCodeSize, LzwOptions opt = {}) {
    const int clear = 1 << minCodeSize, end = clear + 1;
    int bits = minCodeSize + 1, next = clear + 2;
    bool firstAfterClear = true;
    std::unordered_map<std::uint32_t, int> dict;
    BitWriter bw;
    bw.Put(clear, bits);
    if (!pixels.empty()) {
        int w = pixels[0];
        for (std::size_t i = 1; i < pixels.size(); ++i) {
            const int c = pixels[i];
            const std::uint32_t key = std::uint32_t(w) * 4096u + std::uint32_t(c);
            auto it = dict.find(key);
            if (it != dict.end()) {
                w = it->second;
                continue;
            }
            bw.Put(w, bits);
            firstAfterClear = false;
            if (next < 4096) {
                dict[key] = next++;
                if (next > (1 << bits) && bits < 12) ++bits;
            } else if (!opt.deferredClear) {
                bw.Put(clear, bits);
                dict.clear();
                bits = minCodeSize + 1;
                next = clear + 2;
                firstAfterClear = true;
            }
            w = c;
        }
        bw.Put(w, bits);
        // The decoder adds an entry for this code too, which may widen the codes.
        if (!firstAfterClear && next >= (1 << bits) && bits < 12) ++bits;
    }
    if (opt.clearAtEnd) {
        bw.Put(clear, bits);
        bits = minCodeSize + 1;
    }
    if (opt.endCode) bw.Put(end, bits);
    return bw.Finish();
}

// Data sub-blocks of at most blockSize bytes, with the zero terminator.
inline Bytes SubBlocks(const Bytes& data, int blockSize = 255, bool terminate = true) {
    Bytes out;
    for (std::size_t i = 0; i < data.size(); i += std::size_t(blockSize)) {
        const std::size_t n = std::min<std::size_t>(std::size_t(blockSize), data.size() - i);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + n));
    }
    if (terminate) out.push_back(0);
    return out;
}

// Size code N of a table with at least n entries (2 << N >= n).
inline int TableSizeCode(std::size_t n) {
    int code = 0;
    while ((std::size_t(2) << code) < n && code < 7) ++code;
    return code;
}

inline int BitsFor(const Bytes& pixels) {
    int maxv = 0;
    for (auto p : pixels) maxv = std::max<int>(maxv, p);
    int bits = 2;
    while ((1 << bits) <= maxv) ++bits;
    return bits;
}

struct FrameRecipe {
    int left = 0, top = 0, width = 0, height = 0;
    Bytes pixels;            // rows top to bottom
    std::vector<Rgb> local;  // empty: no local table
    bool interlaced = false;
    int minCodeSize = -1;    // -1: the smallest that holds the pixels (at least 2)
    int blockSize = 255;
    LzwOptions lzw;
    bool terminator = true;
};

class GifBuilder {
public:
    GifBuilder& Signature(const std::string& sig = "GIF89a") {
        for (char c : sig) out_.push_back(std::uint8_t(c));
        return *this;
    }
    GifBuilder& Screen(int w, int h, const std::vector<Rgb>& global = {}, std::uint8_t background = 0) {
        if (out_.empty()) Signature();
        Le16(w);
        Le16(h);
        const int code = TableSizeCode(global.size());
        out_.push_back(std::uint8_t((global.empty() ? 0 : 0x80) | 0x70 | (global.empty() ? 0 : code)));
        out_.push_back(background);
        out_.push_back(0);
        Table(global, code);
        return *this;
    }
    GifBuilder& Gce(bool transparent, std::uint8_t index, std::uint16_t delay = 0, int disposal = 0) {
        Raw({0x21, 0xF9, 0x04, std::uint8_t((disposal << 2) | (transparent ? 1 : 0))});
        Le16(delay);
        Raw({index, 0});
        return *this;
    }
    GifBuilder& Comment(const std::vector<std::string>& lines) {
        Raw({0x21, 0xFE});
        Text(lines);
        return *this;
    }
    GifBuilder& PlainText(const std::vector<std::string>& lines) {
        Raw({0x21, 0x01, 12, 1, 0, 2, 0, 40, 0, 16, 0, 8, 16, 1, 0});
        Text(lines);
        return *this;
    }
    // An application extension with an 11-byte identifier and data sub-blocks.
    GifBuilder& App(const std::string& ident, const std::vector<Bytes>& blocks) {
        Raw({0x21, 0xFF, std::uint8_t(ident.size())});
        out_.insert(out_.end(), ident.begin(), ident.end());
        for (const Bytes& b : blocks) {
            out_.push_back(std::uint8_t(b.size()));
            Raw(b);
        }
        out_.push_back(0);
        return *this;
    }
    GifBuilder& Loop(std::uint16_t count) {
        return App("NETSCAPE2.0", {{1, std::uint8_t(count), std::uint8_t(count >> 8)}});
    }
    GifBuilder& Frame(const FrameRecipe& f) {
        out_.push_back(0x2C);
        Le16(f.left);
        Le16(f.top);
        Le16(f.width);
        Le16(f.height);
        const int code = TableSizeCode(f.local.size());
        out_.push_back(std::uint8_t((f.local.empty() ? 0 : 0x80 | code) | (f.interlaced ? 0x40 : 0)));
        Table(f.local, code);
        const int mcs = f.minCodeSize >= 0 ? f.minCodeSize : BitsFor(f.pixels);
        out_.push_back(std::uint8_t(mcs));
        Raw(SubBlocks(LzwEncode(f.interlaced ? InterlaceOrder(f) : f.pixels, mcs, f.lzw), f.blockSize,
                      f.terminator));
        return *this;
    }
    GifBuilder& Raw(const Bytes& bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    GifBuilder& Trailer() {
        out_.push_back(0x3B);
        return *this;
    }
    const Bytes& Build() const { return out_; }
    std::size_t Size() const { return out_.size(); }

private:
    void Le16(int v) {
        out_.push_back(std::uint8_t(v));
        out_.push_back(std::uint8_t(v >> 8));
    }
    void Table(const std::vector<Rgb>& colors, int code) {
        if (colors.empty()) return;
        const std::size_t n = std::size_t(2) << code;
        for (std::size_t i = 0; i < n; ++i) {
            const Rgb c = i < colors.size() ? colors[i] : Rgb{};
            Raw({c.r, c.g, c.b});
        }
    }
    void Text(const std::vector<std::string>& lines) {
        for (const std::string& l : lines) {
            out_.push_back(std::uint8_t(l.size()));
            out_.insert(out_.end(), l.begin(), l.end());
        }
        out_.push_back(0);
    }
    static Bytes InterlaceOrder(const FrameRecipe& f) {
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        Bytes out;
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < f.height; y += step[pass])
                out.insert(out.end(), f.pixels.begin() + std::ptrdiff_t(y) * f.width,
                           f.pixels.begin() + std::ptrdiff_t(y + 1) * f.width);
        return out;
    }
    Bytes out_;
};

// A frame of w x h pixels with value(x, y).
template <class F>
FrameRecipe MakeFrame(int w, int h, F value) {
    FrameRecipe f;
    f.width = w;
    f.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.pixels.push_back(std::uint8_t(value(x, y)));
    return f;
}

inline std::vector<Rgb> Gray(int n) {
    std::vector<Rgb> t;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t v = std::uint8_t(n > 1 ? i * 255 / (n - 1) : 0);
        t.push_back({v, v, v});
    }
    return t;
}

struct Loaded {
    std::unique_ptr<vx::TGIFImage> image = std::make_unique<vx::TGIFImage>();
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    const std::vector<std::string>& warnings() const { return *log; }
};

// Loads bytes into a new image, collecting its warnings. Errors propagate.
inline void LoadInto(Loaded& l, const Bytes& bytes) {
    l.image->OnWarning = [log = l.log](vx::TGIFImage&, vx::TGIFPersistent*, int severity, const std::string& m) {
        log->push_back(severity == vx::GIFWarningSeverity ? m : "bad severity: " + m);
    };
    vx::TMemoryStream s(bytes);
    l.image->LoadFromStream(s);
}

inline Loaded Load(const Bytes& bytes) {
    Loaded l;
    LoadInto(l, bytes);
    return l;
}

// A memory stream that counts the reads asked of it: a reader that takes its
// file a byte at a time shows here as thousands of reads.
class CountingStream : public vx::TMemoryStream {
public:
    explicit CountingStream(const Bytes& bytes) : vx::TMemoryStream(bytes) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        ++reads;
        return vx::TMemoryStream::Read(buffer, count);
    }
    int reads = 0;
};

}  // namespace giftest
