#include "formats/family/ReaderFamilyNetpbm.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "formats/family/ReaderFamily.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"
#include "platform/Translation.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TPPMGraphic, &TBitmap::StaticClass())

namespace {

const char* const kNotPpm = "Not a valid ppm file.";

inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// Netpbm's whitespace: blank, TAB, CR, LF, VT and FF.
inline bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The header is read one byte at a time from the stream itself, so that the
// raster starts at the stream's position once the header is read.
class TStreamBytes {
public:
    explicit TStreamBytes(TStream& stream) : stream_(stream) {}
    // The next byte, or -1 at the end of the stream.
    int Get() {
        std::uint8_t b;
        return stream_.Read(&b, 1) == 1 ? b : -1;
    }

private:
    TStream& stream_;
};

// The raster read through a 4096-byte buffer, one byte at a time for plain
// samples and in blocks for raw rows.
class TBufferedInput {
public:
    explicit TBufferedInput(TStream& stream) : stream_(stream) {}

    int Get() {
        if (pos_ == len_ && !Fill()) return -1;
        return buf_[pos_++];
    }

    // Exactly count bytes, or EReadError.
    void Read(std::uint8_t* dest, std::size_t count) {
        const std::size_t n = std::min(count, len_ - pos_);
        if (n) std::memcpy(dest, buf_ + pos_, n);
        pos_ += n;
        stream_.ReadBuffer(dest + n, count - n);
    }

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

// The next byte; a comment, from "#" to the end of its line, reads as the
// CR or LF that ends it. The end of the stream inside a comment raises
// EReadError.
template <class In>
int GetSkippingComments(In& in) {
    int c = in.Get();
    if (c == '#') {
        do {
            c = in.Get();
            if (c < 0) throw EReadError();
        } while (c != '\n' && c != '\r');
    }
    return c;
}

// The first byte after whitespace and comments; EReadError at the end.
template <class In>
int SkipSpace(In& in) {
    int c;
    do {
        c = GetSkippingComments(in);
        if (c < 0) throw EReadError();
    } while (IsSpace(c));
    return c;
}

constexpr std::uint64_t kSaturated = std::uint64_t(UINT32_MAX) + 1;

// A decimal number after whitespace and comments, saturated above 2^32. The
// byte after its digits is consumed; anything but a digit where the number
// starts is not Netpbm.
template <class In>
std::uint64_t ReadNumber(In& in) {
    int c = SkipSpace(in);
    if (!IsDigit(c)) throw Exception(kNotPpm);
    std::uint64_t v = 0;
    while (IsDigit(c)) {
        v = std::min<std::uint64_t>(v * 10 + unsigned(c - '0'), kSaturated);
        c = GetSkippingComments(in);
    }
    return v;
}

// One pixel of a plain bitmap. Netpbm makes every digit a pixel and needs
// no blank between them ("0110" is four pixels): the digit's lowest bit.
template <class In>
bool ReadPlainBit(In& in) {
    const int c = SkipSpace(in);
    if (!IsDigit(c)) throw Exception(kNotPpm);
    return (c - '0') & 1;
}

// A PAM header line without its end; EReadError at the end of the stream.
std::string ReadLine(TStreamBytes& in) {
    std::string line;
    for (int c = in.Get(); c != '\n'; c = in.Get()) {
        if (c < 0) throw EReadError();
        if (line.size() >= 4096) throw Exception(kNotPpm);  // no PAM header line is this long
        line += char(c);
    }
    return line;
}

std::uint64_t ParseDecimal(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c); }))
        throw Exception(kNotPpm);
    std::uint64_t v = 0;
    for (char c : text) v = std::min<std::uint64_t>(v * 10 + unsigned(c - '0'), kSaturated);
    return v;
}

// The PAM header after its magic line: "KEYWORD value" lines, comment lines
// and blank lines, up to ENDHDR.
void ReadPamHeader(TStreamBytes& in, TNetpbmHeader& h) {
    auto trim = [](std::string s) {
        std::size_t a = 0, b = s.size();
        while (a < b && IsSpace(static_cast<unsigned char>(s[a]))) ++a;
        while (b > a && IsSpace(static_cast<unsigned char>(s[b - 1]))) --b;
        return s.substr(a, b - a);
    };
    if (!trim(ReadLine(in)).empty()) throw Exception(kNotPpm);  // "P7" stands alone on its line
    for (;;) {
        const std::string line = trim(ReadLine(in));
        if (line.empty() || line[0] == '#') continue;
        std::size_t end = 0;
        while (end < line.size() && !IsSpace(static_cast<unsigned char>(line[end]))) ++end;
        const std::string key = line.substr(0, end), value = trim(line.substr(end));
        if (key == "ENDHDR") return;
        if (key == "WIDTH") h.Width = ParseDecimal(value), h.HasWidth = true;
        else if (key == "HEIGHT") h.Height = ParseDecimal(value), h.HasHeight = true;
        else if (key == "DEPTH") h.Depth = ParseDecimal(value), h.HasDepth = true;
        else if (key == "MAXVAL") h.MaxValue = ParseDecimal(value), h.HasMaxValue = true;
        else if (key == "TUPLTYPE") h.TupleType += (h.TupleType.empty() ? "" : " ") + value;
        else throw Exception(kNotPpm);
    }
}

}  // namespace

TNetpbmHeader ReadNetpbmHeader(TStream& stream) {
    TNetpbmHeader h;
    TStreamBytes in(stream);
    h.First = in.Get();
    if (h.First != 'P') return h;
    h.Second = in.Get();
    if (!IsDigit(h.Second) || h.Second < '1' || h.Second > '7') return h;  // no layout this reader knows
    h.Variant = h.Second - '0';
    if (h.Variant == 7) {
        ReadPamHeader(in, h);
    } else {
        h.Width = ReadNumber(in);
        h.Height = ReadNumber(in);
        h.HasWidth = h.HasHeight = h.HasMaxValue = true;
        // Bitmaps have no maximum value: their samples are 0 and 1.
        if (h.Variant != 1 && h.Variant != 4) h.MaxValue = ReadNumber(in);
        h.Depth = h.Variant == 3 || h.Variant == 6 ? 3 : 1;
        h.HasDepth = true;
    }
    h.Remaining = std::uint64_t(stream.Remaining());
    return h;
}

TNetpbmLayout CheckNetpbmHeader(const TNetpbmHeader& h) {
    const TNetpbmLayout lay = CheckNetpbmLayout(h);
    CheckPictureBytes(
        CheckedMul(AlignedRowBytes(std::size_t(lay.Width), BitsPerPixel(lay.Format)), std::size_t(lay.Height)));
    return lay;
}

TNetpbmLayout CheckNetpbmLayout(const TNetpbmHeader& h) {
    if (h.First != 'P') throw Exception(kNotPpm);
    if (!IsDigit(h.Second)) {
        // The text after the "P" on its line, as the run-time's conversion names it.
        const bool none = h.Second < 0 || h.Second == '\r' || h.Second == '\n' || h.Second == '#';
        throw EConvertError(TrFormat("'%s' n'est pas un nombre entier valide",
                                     {(none ? std::string() : std::string(1, char(h.Second)))}));
    }
    if (h.Variant < 1 || h.Variant > 7) throw Exception(kNotPpm);
    if (!h.HasWidth || !h.HasHeight || !h.HasDepth || !h.HasMaxValue) throw Exception(kNotPpm);
    if (h.Width > std::uint64_t(INT_MAX) || h.Height > std::uint64_t(INT_MAX)) throw Exception(kNotPpm);

    TNetpbmLayout lay;
    lay.Width = int(h.Width);
    lay.Height = int(h.Height);
    lay.Plain = h.Variant <= 3;
    const bool bits = h.Variant == 1 || h.Variant == 4;
    if (h.Variant == 7) {
        // Tuple types of the PAM standard; without one the depth tells.
        const std::string& t = h.TupleType;
        unsigned needed;
        if (t == "GRAYSCALE" || t == "BLACKANDWHITE" || (t.empty() && h.Depth == 1)) {
            lay.Samples = TNetpbmSamples::Gray, needed = 1;
        } else if (t == "RGB" || (t.empty() && h.Depth == 3)) {
            lay.Samples = TNetpbmSamples::Rgb, needed = 3;
        } else if (t == "GRAYSCALE_ALPHA" || t == "BLACKANDWHITE_ALPHA" || (t.empty() && h.Depth == 2)) {
            lay.Samples = TNetpbmSamples::GrayAlpha, needed = 2;
        } else if (t == "RGB_ALPHA" || (t.empty() && h.Depth == 4)) {
            lay.Samples = TNetpbmSamples::RgbAlpha, needed = 4;
        } else {
            throw Exception(t.empty() ? std::string("PAM: pictures of depth ") + std::to_string(h.Depth) +
                                            " without a tuple type are not supported"
                                      : "PAM: tuple type \"" + t + "\" is not supported");
        }
        // Planes after the ones the tuple type names are passed over.
        if (h.Depth < needed || h.Depth > 0xFFFF) throw Exception(kNotPpm);
    } else {
        lay.Samples = bits ? TNetpbmSamples::Bits : h.Depth == 3 ? TNetpbmSamples::Rgb : TNetpbmSamples::Gray;
    }
    lay.Depth = unsigned(h.Depth);
    if (!bits && (h.MaxValue == 0 || h.MaxValue > 65535)) throw Exception(kNotPpm);
    lay.MaxValue = bits ? 1 : std::uint32_t(h.MaxValue);
    lay.SampleBytes = lay.MaxValue > 255 ? 2 : 1;
    switch (lay.Samples) {
        case TNetpbmSamples::Bits: lay.Format = TPixelFormat::pf1bit; break;
        case TNetpbmSamples::Gray: lay.Format = TPixelFormat::pf8bit; break;
        case TNetpbmSamples::Rgb: lay.Format = TPixelFormat::pf24bit; break;
        default: lay.Format = TPixelFormat::pf32bit; break;
    }

    const std::size_t w = lay.Width, hgt = lay.Height;
    lay.RowBytes = bits ? (w + 7) / 8 : CheckedMul(CheckedMul(w, lay.Depth), lay.SampleBytes);
    // Every plain sample takes at least one character and every raw row its
    // bytes; a file holding less cannot be read whole, so it fails before
    // the picture is allocated.
    const std::size_t needed = lay.Plain ? CheckedMul(CheckedMul(w, hgt), lay.Depth) : CheckedMul(lay.RowBytes, hgt);
    if (h.Remaining < needed) throw EReadError();
    return lay;
}

namespace {

void DecodeNetpbm(TStream& stream, const TNetpbmLayout& lay, TBitmap& bitmap) {
    bitmap.SetPixelFormat(lay.Format);
    bitmap.SetSize(lay.Width, lay.Height);
    if (lay.Samples == TNetpbmSamples::Bits) bitmap.SetPalette({{255, 255, 255, 0}, {0, 0, 0, 0}});  // 1 is black
    else if (lay.Samples == TNetpbmSamples::Gray) bitmap.SetPalette(GrayRampPalette());
    if (lay.Format == TPixelFormat::pf32bit) bitmap.SetAlphaFormat(TAlphaFormat::afDefined);
    if (bitmap.Empty()) return;

    const std::uint64_t maxv = lay.MaxValue;
    auto scale = [maxv](std::uint64_t v) -> std::uint8_t {
        if (maxv == 255) return std::uint8_t(std::min<std::uint64_t>(v, 255));
        v = std::min(v, maxv);
        return std::uint8_t((v * 255 + maxv / 2) / maxv);
    };
    // Where sample c of pixel x goes in a bitmap row (-1: passed over).
    const std::size_t pixelBytes = BitsPerPixel(lay.Format) / 8;
    auto place = [&](std::size_t x, unsigned c) -> std::ptrdiff_t {
        switch (lay.Samples) {
            case TNetpbmSamples::Gray: return c == 0 ? std::ptrdiff_t(x) : -1;
            case TNetpbmSamples::Rgb:  // red, green, blue into blue, green, red
                return c < 3 ? std::ptrdiff_t(pixelBytes * x + 2 - c) : -1;
            case TNetpbmSamples::RgbAlpha:  // the same, then alpha
                return c < 3 ? std::ptrdiff_t(pixelBytes * x + 2 - c) : c == 3 ? std::ptrdiff_t(4 * x + 3) : -1;
            default:  // gray and alpha
                return c == 0 ? std::ptrdiff_t(4 * x) : c == 1 ? std::ptrdiff_t(4 * x + 3) : -1;
        }
    };

    TBufferedInput in(stream);
    const std::size_t w = std::size_t(lay.Width);
    std::vector<std::uint8_t> raw(!lay.Plain && lay.Samples != TNetpbmSamples::Bits ? lay.RowBytes : 0);
    for (int y = 0; y < lay.Height; ++y) {
        std::uint8_t* d = bitmap.ScanLine(y);
        if (lay.Samples == TNetpbmSamples::Bits) {
            if (lay.Plain) {
                std::memset(d, 0, lay.RowBytes);
                for (std::size_t x = 0; x < w; ++x)
                    if (ReadPlainBit(in)) d[x / 8] |= std::uint8_t(0x80 >> (x % 8));
            } else {
                in.Read(d, lay.RowBytes);
            }
            continue;
        }
        if (!lay.Plain) in.Read(raw.data(), raw.size());
        for (std::size_t x = 0; x < w; ++x) {
            for (unsigned c = 0; c < lay.Depth; ++c) {
                std::uint64_t v;
                if (lay.Plain) {
                    v = ReadNumber(in);
                } else {
                    const std::uint8_t* s = raw.data() + (x * lay.Depth + c) * lay.SampleBytes;
                    v = lay.SampleBytes == 2 ? (std::uint64_t(s[0]) << 8) | s[1] : s[0];
                }
                const std::ptrdiff_t at = place(x, c);
                if (at < 0) continue;
                d[at] = scale(v);
                // Gray and alpha: the gray fills blue, green and red.
                if (lay.Samples == TNetpbmSamples::GrayAlpha && c == 0) d[at + 1] = d[at + 2] = d[at];
            }
        }
    }
}

}  // namespace

void TPPMGraphic::LoadFromStream(TStream& stream) {
    Clear();
    const TNetpbmLayout layout = CheckNetpbmHeader(ReadNetpbmHeader(stream));
    DecodeNetpbm(stream, layout, *this);
    Changed();
}

bool TPPMGraphic::ReadInfo(TStream& stream, TPictureInfo& info) {
    const TNetpbmLayout layout = CheckNetpbmHeader(ReadNetpbmHeader(stream));
    FillPictureInfo(info, layout.Width, layout.Height, layout.Format, layout.Format == TPixelFormat::pf32bit);
    return true;
}

// ---------------------------------------------------------------------------

TNetpbmRowReader::TNetpbmRowReader(const std::string& path)
    : file_(std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyWrite)) {
    layout_ = CheckNetpbmLayout(ReadNetpbmHeader(*file_));
    streamable_ = !layout_.Plain && (layout_.Samples == TNetpbmSamples::Rgb || layout_.Samples == TNetpbmSamples::Gray) &&
                  layout_.Width > 0 && layout_.Height > 0;
    if (streamable_) raw_.resize(layout_.RowBytes);
}

TNetpbmRowReader::~TNetpbmRowReader() = default;

void TNetpbmRowReader::Read(std::uint8_t* const* rows, int count) {
    const std::size_t w = std::size_t(layout_.Width);
    const std::uint64_t maxv = layout_.MaxValue;
    const bool rgb = layout_.Samples == TNetpbmSamples::Rgb;
    const unsigned depth = layout_.Depth, bytes = layout_.SampleBytes;
    // DecodeNetpbm's scaling, and the gray map's ramp palette on the way to 24 bits.
    auto scale = [maxv](std::uint64_t v) -> std::uint8_t {
        if (maxv == 255) return std::uint8_t(std::min<std::uint64_t>(v, 255));
        v = std::min(v, maxv);
        return std::uint8_t((v * 255 + maxv / 2) / maxv);
    };
    for (int i = 0; i < count; ++i) {
        file_->ReadBuffer(raw_.data(), raw_.size());
        std::uint8_t* d = rows[i];
        const std::uint8_t* s = raw_.data();
        if (rgb && depth == 3 && bytes == 1 && maxv == 255) {
            for (std::size_t x = 0; x < w; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
            continue;
        }
        for (std::size_t x = 0; x < w; ++x, d += 3) {
            const std::uint8_t* px = s + x * depth * bytes;
            auto sample = [&](unsigned c) -> std::uint64_t {
                const std::uint8_t* q = px + c * bytes;
                return bytes == 2 ? (std::uint64_t(q[0]) << 8) | q[1] : q[0];
            };
            if (rgb) {
                d[2] = scale(sample(0));
                d[1] = scale(sample(1));
                d[0] = scale(sample(2));
            } else {
                d[0] = d[1] = d[2] = scale(sample(0));
            }
        }
    }
}

}  // namespace vx
