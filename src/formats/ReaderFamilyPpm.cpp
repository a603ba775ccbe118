#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "formats/ReaderFamily.h"
#include "formats/ReaderFamilyPpm.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TPPMGraphic, &TBitmap::StaticClass())

namespace {

const char* const kNotPpm = "Not a valid ppm file.";

// The stream read through a 4096-byte buffer, one character at a time for
// the text parts and in blocks for raw rows.
class TBufferedInput {
public:
    explicit TBufferedInput(TStream& stream) : stream_(stream) {}

    // The next byte, or -1 at the end of the stream.
    int Get() {
        if (pos_ == len_ && !Fill()) return -1;
        return buf_[pos_++];
    }

    // Gives back the byte the last successful Get returned.
    void Unget() {
        if (pos_ > 0) --pos_;
    }

    // Exactly count bytes, or EReadError.
    void Read(std::uint8_t* dest, std::size_t count) {
        const std::size_t n = std::min(count, len_ - pos_);
        if (n) std::memcpy(dest, buf_ + pos_, n);
        pos_ += n;
        stream_.ReadBuffer(dest + n, count - n);
    }

    // Bytes left in the buffer and the stream together.
    std::uint64_t Available() { return std::uint64_t(len_ - pos_) + std::uint64_t(stream_.Remaining()); }

private:
    bool Fill() {
        len_ = stream_.Read(buf_, sizeof buf_);
        pos_ = 0;
        return len_ != 0;
    }

    TStream& stream_;
    std::uint8_t buf_[4096];
    std::size_t pos_ = 0, len_ = 0;
};

inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The first line up to a carriage return, a line feed or both; the text from
// "#" on is dropped. Only its first two characters matter, so no more are kept.
std::string ReadFirstLine(TBufferedInput& in) {
    std::string line;
    bool comment = false;
    for (;;) {
        const int c = in.Get();
        if (c < 0 || c == '\n') break;
        if (c == '\r') {
            // A line feed right after belongs to the same end of line.
            const int next = in.Get();
            if (next >= 0 && next != '\n') in.Unget();
            break;
        }
        if (c == '#') comment = true;
        if (!comment && line.size() < 2) line += char(c);
    }
    return line;
}

struct TNumber {
    std::uint32_t Low;    // the value modulo 2^32 (its low bits are exact)
    std::uint64_t Value;  // the value, saturated above UINT32_MAX
};

// Skips to the next digit and returns it consumed; "#" starts a comment up
// to the end of the line. The end of the stream before a digit is a read
// error.
int SkipToDigit(TBufferedInput& in) {
    int c = in.Get();
    while (!IsDigit(c)) {
        if (c < 0) throw EReadError();
        if (c == '#') {
            do c = in.Get();
            while (c >= 0 && c != '\n' && c != '\r');
            continue;
        }
        c = in.Get();
    }
    return c;
}

// A decimal number: its digits and the first character after them, which is
// consumed. The end of the stream after a digit ends the number.
TNumber ReadNumber(TBufferedInput& in) {
    int c = SkipToDigit(in);
    TNumber n{0, 0};
    const std::uint64_t cap = std::uint64_t(UINT32_MAX) + 1;
    while (IsDigit(c)) {
        const unsigned d = unsigned(c - '0');
        n.Low = n.Low * 10u + d;
        n.Value = std::min<std::uint64_t>(n.Value * 10 + d, cap);
        c = in.Get();
    }
    return n;
}

// One pixel of a plain bitmap. The Netpbm standard makes every digit a pixel
// and needs no blank between them ("0110" is four pixels), so each pixel is
// a single digit, its lowest bit.
bool ReadPlainBit(TBufferedInput& in) { return (SkipToDigit(in) - '0') & 1; }

int ReadDimension(TBufferedInput& in) {
    const TNumber n = ReadNumber(in);
    if (n.Value > std::uint64_t(INT_MAX)) throw Exception(kNotPpm);
    return int(n.Value);
}

}  // namespace

void TPPMGraphic::LoadFromStream(TStream& stream) {
    Clear();
    TBufferedInput in(stream);
    const std::string line = ReadFirstLine(in);
    if (line.empty() || line[0] != 'P') throw Exception(kNotPpm);
    if (line.size() < 2 || !IsDigit(line[1]))
        throw EConvertError("'" + line.substr(1) + "' n'est pas un nombre entier valide");
    const int variant = line[1] - '0';
    if (variant < 1 || variant > 6) return;  // not a Netpbm variant this reader knows

    const int width = ReadDimension(in);
    const int height = ReadDimension(in);
    const bool bitmap = variant == 1 || variant == 4;
    std::uint64_t maxv = 1;
    if (!bitmap) {
        // Samples run from 0 to maxval (1 to 65535); they are scaled to 0..255.
        maxv = ReadNumber(in).Value;
        if (maxv == 0 || maxv > 65535) throw Exception(kNotPpm);
    }

    const bool colour = variant == 3 || variant == 6;
    const bool raw = variant >= 4;
    const std::size_t channels = colour ? 3 : 1;
    // Raw samples above 255 take two bytes, most significant first.
    const std::size_t sampleBytes = (!bitmap && maxv > 255) ? 2 : 1;
    const std::size_t w = std::size_t(width), hgt = std::size_t(height);
    const std::size_t rowBytes = bitmap ? (w + 7) / 8 : CheckedMul(CheckedMul(w, channels), sampleBytes);
    // Every plain sample takes at least one character and every raw row its
    // bytes; a file holding less cannot be read whole, so fail before the
    // picture is allocated.
    const std::size_t samples = CheckedMul(CheckedMul(w, hgt), channels);
    const std::size_t needed = raw ? CheckedMul(rowBytes, hgt) : samples;
    if (in.Available() < needed) throw EReadError();

    SetPixelFormat(bitmap ? TPixelFormat::pf1bit : colour ? TPixelFormat::pf24bit : TPixelFormat::pf8bit);
    SetSize(width, height);
    if (bitmap)
        SetPalette({{255, 255, 255, 0}, {0, 0, 0, 0}});  // PBM: 1 is black
    else if (!colour)
        SetPalette(GrayRampPalette());
    if (Empty()) return;

    auto scale = [maxv](std::uint64_t v) -> std::uint8_t {
        if (maxv == 255) return std::uint8_t(std::min<std::uint64_t>(v, 255));
        v = std::min(v, maxv);
        return std::uint8_t((v * 255 + maxv / 2) / maxv);
    };
    std::vector<std::uint8_t> rawRow(raw && !bitmap ? rowBytes : 0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* d = ScanLine(y);
        if (variant == 1) {
            std::memset(d, 0, rowBytes);
            for (std::size_t x = 0; x < w; ++x)
                if (ReadPlainBit(in)) d[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        } else if (variant == 4) {
            in.Read(d, rowBytes);
        } else if (!raw) {
            for (std::size_t x = 0; x < w; ++x) {
                if (colour) {
                    d[3 * x + 2] = scale(ReadNumber(in).Value);
                    d[3 * x + 1] = scale(ReadNumber(in).Value);
                    d[3 * x] = scale(ReadNumber(in).Value);
                } else {
                    d[x] = scale(ReadNumber(in).Value);
                }
            }
        } else {
            in.Read(rawRow.data(), rowBytes);
            for (std::size_t i = 0; i < w * channels; ++i) {
                const std::uint64_t v = sampleBytes == 2
                                            ? (std::uint64_t(rawRow[2 * i]) << 8) | rawRow[2 * i + 1]
                                            : rawRow[i];
                // Colour samples come as red, green, blue; rows hold blue, green, red.
                const std::size_t at = colour ? (i / 3) * 3 + (2 - i % 3) : i;
                d[at] = scale(v);
            }
        }
    }
    Changed();
}

}  // namespace vx
