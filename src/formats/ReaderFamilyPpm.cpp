#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "formats/ReaderFamily.h"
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
    if (!bitmap) {
        // Only checked against the Netpbm range (1 to 65535): samples are
        // used unscaled.
        const TNumber maxval = ReadNumber(in);
        if (maxval.Value == 0 || maxval.Value > 65535) throw Exception(kNotPpm);
    }

    const bool colour = variant == 3 || variant == 6;
    const bool raw = variant >= 4;
    const std::size_t w = std::size_t(width), hgt = std::size_t(height);
    const std::size_t rowBytes = bitmap ? (w + 7) / 8 : colour ? CheckedMul(w, 3) : w;
    // Every plain sample takes at least one character and every raw row its
    // bytes; a file holding less cannot be read whole, so fail before the
    // picture is allocated.
    const std::size_t samples = CheckedMul(CheckedMul(w, hgt), colour ? 3 : 1);
    const std::size_t needed = raw ? CheckedMul(rowBytes, hgt) : samples;
    if (in.Available() < needed) throw EReadError();

    SetPixelFormat(bitmap ? TPixelFormat::pf1bit : colour ? TPixelFormat::pf24bit : TPixelFormat::pf8bit);
    SetSize(width, height);
    if (bitmap)
        SetPalette({{255, 255, 255, 0}, {0, 0, 0, 0}});  // PBM: 1 is black
    else if (!colour)
        SetPalette(GrayRampPalette());
    if (Empty()) return;

    for (int y = 0; y < height; ++y) {
        std::uint8_t* d = ScanLine(y);
        switch (variant) {
            case 1:
                std::memset(d, 0, rowBytes);
                for (std::size_t x = 0; x < w; ++x)
                    if (ReadPlainBit(in)) d[x / 8] |= std::uint8_t(0x80 >> (x % 8));
                break;
            case 2:
                for (std::size_t x = 0; x < w; ++x) d[x] = std::uint8_t(ReadNumber(in).Low);
                break;
            case 3:
                for (std::size_t x = 0; x < w; ++x) {
                    d[3 * x + 2] = std::uint8_t(ReadNumber(in).Low);
                    d[3 * x + 1] = std::uint8_t(ReadNumber(in).Low);
                    d[3 * x] = std::uint8_t(ReadNumber(in).Low);
                }
                break;
            case 6:
                in.Read(d, rowBytes);
                for (std::size_t x = 0; x < w; ++x) std::swap(d[3 * x], d[3 * x + 2]);
                break;
            default:  // 4 and 5: the row's bytes as they are
                in.Read(d, rowBytes);
                break;
        }
    }
    Changed();
}

}  // namespace vx
