#include "platform/Bitmap.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TBitmap, nullptr)

unsigned BitsPerPixel(TPixelFormat pf) {
    switch (pf) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit: return 16;
        case TPixelFormat::pf32bit: return 32;
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf24bit: return 24;
    }
    return 24;
}

static bool IsPaletted(TPixelFormat pf) {
    return pf == TPixelFormat::pf1bit || pf == TPixelFormat::pf4bit || pf == TPixelFormat::pf8bit;
}

TPalette SystemPalette16() {
    static const std::uint8_t rgb[16][3] = {
        {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
        {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    TPalette p(16);
    for (int i = 0; i < 16; ++i) p[std::size_t(i)] = {rgb[i][0], rgb[i][1], rgb[i][2], 0};
    return p;
}

TPalette HalftonePalette() {
    // The 20 static system colours around a 6 x 6 x 6 colour cube, the rest
    // filled with grays: 10 + 216 + 20 + 10 = 256 entries.
    static const std::uint8_t first[10][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},
                                              {0, 0, 128},   {128, 0, 128}, {0, 128, 128},   {192, 192, 192},
                                              {192, 220, 192}, {166, 202, 240}};
    static const std::uint8_t last[10][3] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},
                                             {0, 255, 0},     {255, 255, 0},   {0, 0, 255},     {255, 0, 255},
                                             {0, 255, 255},   {255, 255, 255}};
    TPalette p;
    p.reserve(256);
    for (auto& c : first) p.push_back({c[0], c[1], c[2], 0});
    // Red varies slowest, so colour (r, g, b) of the cube sits at index 10 + 36r + 6g + b; pure
    // red, (5, 0, 0), is entry 190. Steps of 51 reach exactly 255 at 5.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back({std::uint8_t(r * 51), std::uint8_t(g * 51), std::uint8_t(b * 51), 0});
    // The grays run from 8 to 8 + 19 * 12 = 236, so none overflows a byte.
    for (int i = 0; i < 20; ++i) {
        const std::uint8_t v = std::uint8_t(8 + i * 12);
        p.push_back({v, v, v, 0});
    }
    for (auto& c : last) p.push_back({c[0], c[1], c[2], 0});
    return p;
}

TPalette DefaultPalette(TPixelFormat pf) {
    switch (pf) {
        case TPixelFormat::pf1bit: return {{0, 0, 0, 0}, {255, 255, 255, 0}};
        case TPixelFormat::pf4bit: return SystemPalette16();
        case TPixelFormat::pf8bit: return HalftonePalette();
        default: return {};
    }
}

// ---------------------------------------------------------------------------

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int width, int height, TPixelFormat pf) {
    Allocate(width, height, pf);
}

TBitmap::TBitmap(const TBitmap& other) : TGraphic() { *this = other; }

// The canvas is not copied, because it is bound to the bitmap it was made for. Changed() is left
// to callers such as Assign and AssignTo.
TBitmap& TBitmap::operator=(const TBitmap& other) {
    if (this == &other) return *this;
    width_ = other.width_;
    height_ = other.height_;
    pf_ = other.pf_;
    stride_ = other.stride_;
    bits_ = other.bits_;
    palette_ = other.palette_;
    transparentColor_ = other.transparentColor_;
    transparentMode_ = other.transparentMode_;
    alphaFormat_ = other.alphaFormat_;
    Metadata = other.Metadata;
    TGraphic::SetTransparent(other.Transparent());
    return *this;
}

TBitmap::TBitmap(TBitmap&& other) : TGraphic() { *this = std::move(other); }

// Leaves the source as an empty 0 x 0 bitmap that keeps its pixel format, so its size never
// promises rows that are gone. As with copying, each object keeps its own canvas.
TBitmap& TBitmap::operator=(TBitmap&& other) {
    if (this == &other) return *this;
    width_ = other.width_;
    height_ = other.height_;
    pf_ = other.pf_;
    stride_ = other.stride_;
    bits_ = std::move(other.bits_);
    palette_ = std::move(other.palette_);
    transparentColor_ = other.transparentColor_;
    transparentMode_ = other.transparentMode_;
    alphaFormat_ = other.alphaFormat_;
    Metadata = std::move(other.Metadata);
    // Moving empties containers but leaves plain numbers such as the orientation in place; this
    // resets them as well.
    other.Metadata = {};
    TGraphic::SetTransparent(other.Transparent());
    other.bits_.clear();
    other.palette_.clear();
    other.width_ = other.height_ = 0;
    other.stride_ = 0;
    return *this;
}

TBitmap::~TBitmap() = default;

// Old pixels are not carried over. The checks and the allocation come before any member changes,
// so an exception from them leaves the bitmap as it was.
void TBitmap::Allocate(int width, int height, TPixelFormat pf, bool fill) {
    if (width < 0 || height < 0) throw EInvalidGraphicOperation(msg::InvalidBitmap);
    if (pf == TPixelFormat::pfDevice) pf = TPixelFormat::pf24bit;
    const std::size_t stride = AlignedRowBytes(std::size_t(width), BitsPerPixel(pf));
    const std::size_t total = CheckedMul(stride, std::size_t(height));
    CheckPictureBytes(total);
    decltype(bits_) bits;
    try {
        bits.resize(total);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    bits_ = std::move(bits);
    width_ = width;
    height_ = height;
    stride_ = stride;
    // An existing colour table survives only if the format stays the same and the table fits. A
    // caller that wants to bring its own table must therefore set pf_ and palette_ before calling,
    // as SetPixelFormat does. A table of 200 entries on a 4-bit bitmap is replaced by the default
    // 16.
    if (IsPaletted(pf)) {
        const std::size_t maxEntries = std::size_t(1) << BitsPerPixel(pf);
        if (pf != pf_ || palette_.empty() || palette_.size() > maxEntries) palette_ = DefaultPalette(pf);
    } else {
        palette_.clear();
    }
    // Comes after the palette test, which compares with the old format, and before FillWhite,
    // which reads the new one.
    pf_ = pf;
    if (fill) FillWhite();
}

void TBitmap::FillWhite() {
    if (bits_.empty()) return;
    if (!IsPaletted(pf_)) {
        if (pf_ == TPixelFormat::pf15bit || pf_ == TPixelFormat::pf16bit || pf_ == TPixelFormat::pf24bit) {
            std::memset(bits_.data(), 0xFF, bits_.size());
            // White in 5-5-5 is 0x7FFF, so the high byte of each pixel loses its unused top bit.
            if (pf_ == TPixelFormat::pf15bit) {
                for (int y = 0; y < height_; ++y) {
                    std::uint8_t* row = ScanLine(y);
                    for (int x = 0; x < width_; ++x) row[2 * x + 1] = 0x7F;
                }
            }
        } else {
            // White with a fourth byte of 0. CompositeAlphaOverWhite takes a picture with 0 in
            // every fourth byte as opaque.
            for (int y = 0; y < height_; ++y) {
                std::uint8_t* row = ScanLine(y);
                for (int x = 0; x < width_; ++x) {
                    row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0xFF;
                    row[4 * x + 3] = 0;
                }
            }
        }
        return;
    }
    // The colour table may have no white, so the nearest entry is used. Its index is repeated to
    // fill a byte: at 4 bits index 7 gives 0x77, two pixels; at 1 bit index 1 gives 0xFF, eight
    // pixels.
    const int idx = NearestPaletteIndex(palette_, clWhite);
    std::uint8_t fill = 0;
    if (pf_ == TPixelFormat::pf1bit) fill = idx ? 0xFF : 0x00;
    else if (pf_ == TPixelFormat::pf4bit) fill = std::uint8_t((idx << 4) | idx);
    else fill = std::uint8_t(idx);
    std::memset(bits_.data(), fill, bits_.size());
}

// An unchanged size keeps the pixels; any other size discards them, without cropping or copying.
void TBitmap::SetSize(int width, int height) {
    if (width == width_ && height == height_) return;
    Allocate(width, height, pf_);
    Changed();
}

// Unlike SetSize, it clears the pixels even when the size is unchanged. In paletted formats zero
// means entry 0 of the colour table, whatever colour that is.
void TBitmap::SetSizeZeroed(int width, int height) {
    // The storage is not initialised by its allocator: zero it here.
    Allocate(width, height, pf_, false);
    if (!bits_.empty()) std::memset(bits_.data(), 0, bits_.size());
    Changed();
}

// After a change of size the pixels are undefined and the caller must write them all; with the
// size unchanged the old ones are still there.
void TBitmap::SetSizeForOverwrite(int width, int height) {
    if (width == width_ && height == height_ && !bits_.empty()) return;
    Allocate(width, height, pf_, false);
    // Bytes of a row that hold pixels, rounded up: 10 pixels at 1 bit need (10 + 7) / 8 = 2. Only
    // the bytes after them are zeroed, so the six spare bits of the second byte are the caller's
    // to set.
    const std::size_t used = (std::size_t(width_) * BitsPerPixel(pf_) + 7) / 8;
    if (used < stride_)
        for (int y = 0; y < height_; ++y) std::memset(ScanLine(y) + used, 0, stride_ - used);
    Changed();
}

// Pixel format and colour table stay, so a later SetSize brings back a bitmap of the same kind.
void TBitmap::Clear() {
    bits_.clear();
    width_ = height_ = 0;
    stride_ = 0;
    alphaFormat_ = TAlphaFormat::afIgnored;
    Changed();
}

// y counts from the top, but the bottom row comes first in memory: with a height of 3, row 0
// starts at 2 * stride_. Adding stride_ to a row pointer therefore moves up the picture, not down.
std::uint8_t* TBitmap::ScanLine(int y) {
    if (y < 0 || y >= height_) throw EInvalidGraphicOperation(msg::ScanLineIndex);
    return bits_.data() + std::size_t(height_ - 1 - y) * stride_;
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
    if (y < 0 || y >= height_) throw EInvalidGraphicOperation(msg::ScanLineIndex);
    return bits_.data() + std::size_t(height_ - 1 - y) * stride_;
}

// Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248 | 7 =
// 255, and 16 becomes 128 | 4 = 132. A plain shift would leave white at 248.
static inline std::uint8_t Expand5(unsigned v) { return std::uint8_t((v << 3) | (v >> 2)); }
static inline std::uint8_t Expand6(unsigned v) { return std::uint8_t((v << 2) | (v >> 4)); }

// The two coordinates differ when out of range: a bad x gives black, while a bad y makes ScanLine
// throw.
TColor TBitmap::GetPixelColor(int x, int y) const {
    if (x < 0 || x >= width_) return clBlack;
    const std::uint8_t* row = ScanLine(y);
    auto fromIndex = [&](unsigned i) -> TColor {
        if (i >= palette_.size()) return clBlack;
        return RGBColor(palette_[i].Red, palette_[i].Green, palette_[i].Blue);
    };
    switch (pf_) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5. At 4
        // bits the even x is likewise in the high half.
        case TPixelFormat::pf1bit: return fromIndex((row[x >> 3] >> (7 - (x & 7))) & 1);
        case TPixelFormat::pf4bit: return fromIndex((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4));
        case TPixelFormat::pf8bit: return fromIndex(row[x]);
        case TPixelFormat::pf15bit: {
            const unsigned w = unsigned(row[2 * x]) | (unsigned(row[2 * x + 1]) << 8);
            return RGBColor(Expand5((w >> 10) & 31), Expand5((w >> 5) & 31), Expand5(w & 31));
        }
        case TPixelFormat::pf16bit: {
            const unsigned w = unsigned(row[2 * x]) | (unsigned(row[2 * x + 1]) << 8);
            return RGBColor(Expand5((w >> 11) & 31), Expand6((w >> 5) & 63), Expand5(w & 31));
        }
        case TPixelFormat::pf32bit: return RGBColor(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
        default: return RGBColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
}

// Paletted formats store the nearest entry, so the colour read back may differ from the one given.
// Changed() is not called here, which leaves notification to the caller.
void TBitmap::SetPixelColor(int x, int y, TColor c) {
    if (x < 0 || x >= width_) return;
    std::uint8_t* row = ScanLine(y);
    const std::uint8_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    switch (pf_) {
        case TPixelFormat::pf1bit: {
            const int i = NearestPaletteIndex(palette_, c) & 1;
            const std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
            row[x >> 3] = std::uint8_t(i ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
            break;
        }
        case TPixelFormat::pf4bit: {
            const int i = NearestPaletteIndex(palette_, c) & 15;
            std::uint8_t& byte = row[x >> 1];
            byte = (x & 1) ? std::uint8_t((byte & 0xF0) | i) : std::uint8_t((byte & 0x0F) | (i << 4));
            break;
        }
        case TPixelFormat::pf8bit: row[x] = std::uint8_t(NearestPaletteIndex(palette_, c)); break;
        case TPixelFormat::pf15bit: {
            // The low three bits of each channel are lost: 200 is stored as 25 and read back by
            // Expand5 as 200 | 6 = 206.
            const unsigned w = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
            row[2 * x] = std::uint8_t(w);
            row[2 * x + 1] = std::uint8_t(w >> 8);
            break;
        }
        case TPixelFormat::pf16bit: {
            const unsigned w = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
            row[2 * x] = std::uint8_t(w);
            row[2 * x + 1] = std::uint8_t(w >> 8);
            break;
        }
        // The fourth byte is left as it is, so a caller that needs a certain alpha has to write it
        // separately.
        case TPixelFormat::pf32bit:
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            break;
        default:
            row[3 * x] = b;
            row[3 * x + 1] = g;
            row[3 * x + 2] = r;
            break;
    }
}

// Replaces the colours only; the indices in the pixels stay, so the picture changes its look
// without a conversion. Entries past 256 could not be reached by an 8-bit index.
void TBitmap::SetPalette(const TPalette& palette) {
    palette_ = palette;
    if (palette_.size() > 256) palette_.resize(256);
    PaletteModified = true;
    Changed();
}

void TBitmap::CompositeAlphaOverWhite() {
    const TAlphaFormat format = alphaFormat_;
    // Reset before the early returns, so that a second call cannot composite the same pixels
    // again.
    alphaFormat_ = TAlphaFormat::afIgnored;
    if (pf_ != TPixelFormat::pf32bit || format == TAlphaFormat::afIgnored) return;
    bool anyAlpha = false;
    for (int y = 0; y < height_ && !anyAlpha; ++y) {
        const std::uint8_t* s = ScanLine(y);
        for (int x = 0; x < width_; ++x)
            if (s[4 * x + 3] != 0) {
                anyAlpha = true;
                break;
            }
    }
    if (!anyAlpha) return;  // a fourth byte of 0 everywhere: an opaque picture
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* p = ScanLine(y);
        for (int x = 0; x < width_; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255) continue;
            // Both formulas add white in proportion to the missing alpha. At alpha 100, a straight
            // 200 gives (20000 + 39525 + 127) / 255 = 233, and its premultiplied form 78 gives 78
            // + 155 = 233. The minimum catches premultiplied colours greater than their alpha,
            // which would wrap around.
            for (int c = 0; c < 3; ++c)
                p[c] = format == TAlphaFormat::afPremultiplied
                           ? std::uint8_t(std::min(255u, unsigned(p[c]) + 255u - a))
                           : std::uint8_t((unsigned(p[c]) * a + 255u * (255u - a) + 127u) / 255u);
            p[3] = 255;
        }
    }
}

// 8-bit indices to 24 bits through a table of the 256 colours (black past
// the end of the colour table, as GetPixelColor gives). On little-endian
// processors each pixel is stored as four bytes whose last one the next
// pixel overwrites; the last pixel of a row takes three, so the row's
// padding keeps the white every new bitmap has there.
void TBitmap::ExpandIndicesTo24Bit() {
    std::uint32_t lut[256] = {};
    // Blue is in the lowest byte, so on a little-endian processor the word lies in memory as blue,
    // green, red, 0, the order of a 24-bit pixel.
    for (std::size_t i = 0; i < palette_.size() && i < 256; ++i)
        lut[i] = std::uint32_t(palette_[i].Blue) | (std::uint32_t(palette_[i].Green) << 8) |
                 (std::uint32_t(palette_[i].Red) << 16);
    TBitmap converted;
    converted.pf_ = TPixelFormat::pf24bit;
    converted.Allocate(width_, height_, TPixelFormat::pf24bit, false);
    const std::size_t used = std::size_t(width_) * 3;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* s = ScanLine(y);
        std::uint8_t* d = converted.ScanLine(y);
        if (width_ > 0) {
            const int last = width_ - 1;
            if constexpr (std::endian::native == std::endian::little) {
                // Stops before the last pixel: in a row without padding its fourth byte would land
                // in the row stored next, which is y - 1 and already finished, or for y = 0 past
                // the end of the buffer.
                for (int x = 0; x < last; ++x) std::memcpy(d + 3 * std::size_t(x), &lut[s[x]], 4);
            } else {
                for (int x = 0; x < last; ++x) {
                    const std::uint32_t c = lut[s[x]];
                    d[3 * std::size_t(x)] = std::uint8_t(c);
                    d[3 * std::size_t(x) + 1] = std::uint8_t(c >> 8);
                    d[3 * std::size_t(x) + 2] = std::uint8_t(c >> 16);
                }
            }
            const std::uint32_t c = lut[s[last]];
            d[3 * std::size_t(last)] = std::uint8_t(c);
            d[3 * std::size_t(last) + 1] = std::uint8_t(c >> 8);
            d[3 * std::size_t(last) + 2] = std::uint8_t(c >> 16);
        }
        if (used < converted.stride_) std::memset(d + used, 0xFF, converted.stride_ - used);
    }
    bits_ = std::move(converted.bits_);
    stride_ = converted.stride_;
    palette_.clear();
    pf_ = TPixelFormat::pf24bit;
    Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat pf) {
    if (pf == TPixelFormat::pfDevice) pf = TPixelFormat::pf24bit;
    if (pf == pf_) return;
    // Has to run first, while the fourth byte still exists; the conversions below then read
    // colours already blended with white.
    if (pf_ == TPixelFormat::pf32bit) CompositeAlphaOverWhite();
    if (pf_ == TPixelFormat::pf8bit && pf == TPixelFormat::pf24bit) {
        ExpandIndicesTo24Bit();
        return;
    }
    TBitmap converted;
    // Format and table are set ahead of Allocate, which would otherwise install the default table.
    // Between paletted formats the old table is kept if it fits: 16 colours go from 8 to 4 bits
    // unchanged, 17 do not.
    converted.pf_ = pf;
    if (IsPaletted(pf) && IsPaletted(pf_) && palette_.size() <= (std::size_t(1) << BitsPerPixel(pf)) &&
        !palette_.empty())
        converted.palette_ = palette_;
    converted.Allocate(width_, height_, pf);
    if (pf == TPixelFormat::pf24bit || pf == TPixelFormat::pf32bit) {
        // Fast path for the common conversion to true colour.
        const std::size_t step = pf == TPixelFormat::pf24bit ? 3 : 4;
        // 8-bit indices go through a table of the 256 colours (black past
        // the end of the colour table, as GetPixelColor gives).
        std::uint8_t lut[256][3] = {};
        if (pf_ == TPixelFormat::pf8bit)
            for (std::size_t i = 0; i < palette_.size() && i < 256; ++i) {
                lut[i][0] = palette_[i].Blue;
                lut[i][1] = palette_[i].Green;
                lut[i][2] = palette_[i].Red;
            }
        for (int y = 0; y < height_; ++y) {
            std::uint8_t* d = converted.ScanLine(y);
            if (pf_ == TPixelFormat::pf8bit) {
                const std::uint8_t* s = ScanLine(y);
                for (int x = 0; x < width_; ++x, d += step) {
                    const std::uint8_t* c = lut[s[x]];
                    d[0] = c[0];
                    d[1] = c[1];
                    d[2] = c[2];
                    if (step == 4) d[3] = 0;
                }
                continue;
            }
            // The alpha has been composited by now, so the fourth byte can simply be dropped.
            if (pf_ == TPixelFormat::pf32bit && step == 3) {
                const std::uint8_t* s = ScanLine(y);
                for (int x = 0; x < width_; ++x) {
                    d[3 * x] = s[4 * x];
                    d[3 * x + 1] = s[4 * x + 1];
                    d[3 * x + 2] = s[4 * x + 2];
                }
                continue;
            }
            // The remaining sources go pixel by pixel through GetPixelColor, which knows each
            // layout.
            for (int x = 0; x < width_; ++x) {
                const TColor c = GetPixelColor(x, y);
                d[step * x] = GetBValue(c);
                d[step * x + 1] = GetGValue(c);
                d[step * x + 2] = GetRValue(c);
                if (step == 4) d[4 * x + 3] = pf_ == TPixelFormat::pf32bit ? ScanLine(y)[4 * x + 3] : 0;
            }
        }
    } else if (IsPaletted(pf)) {
        // Maps each colour met so far to its index, so a repeated colour skips this lookup of the
        // nearest entry.
        std::unordered_map<TColor, int> cache;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const TColor c = GetPixelColor(x, y);
                auto it = cache.find(c);
                int idx;
                if (it == cache.end()) {
                    idx = NearestPaletteIndex(converted.palette_, c);
                    cache.emplace(c, idx);
                } else {
                    idx = it->second;
                }
                // SetPixelColor takes a colour and not an index, so it is given the chosen entry's
                // own colour, which it can match exactly.
                const TPaletteEntry& e = converted.palette_[std::size_t(idx)];
                converted.SetPixelColor(x, y, RGBColor(e.Red, e.Green, e.Blue));
            }
    } else {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) converted.SetPixelColor(x, y, GetPixelColor(x, y));
    }
    // Taken over only when every pixel has been converted, because GetPixelColor reads the old
    // buffer, table and format until then. Width and height do not change.
    bits_ = std::move(converted.bits_);
    stride_ = converted.stride_;
    palette_ = std::move(converted.palette_);
    pf_ = pf;
    Changed();
}

// Created on first use and tied to this object by reference.
TCanvas& TBitmap::Canvas() {
    if (!canvas_) canvas_ = std::make_unique<TCanvas>(*this);
    return *canvas_;
}

// Unless a colour was fixed, it is the pixel at the bottom left, so it follows changes to the
// picture. An empty bitmap has no such pixel and answers white.
TColor TBitmap::TransparentColor() const {
    if (transparentMode_ == TTransparentMode::tmFixed) return transparentColor_;
    if (Empty()) return clWhite;
    return GetPixelColor(0, height_ - 1);
}

// Also switches the mode to fixed; otherwise TransparentColor would go on reading the corner
// pixel.
void TBitmap::SetTransparentColor(TColor c) {
    transparentColor_ = c;
    transparentMode_ = TTransparentMode::tmFixed;
    Changed();
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
    if (Empty()) return;
    if (Transparent()) {
        const TColor t = TransparentColor();
        canvas.StretchBitmap(rect, *this, TRect(0, 0, width_, height_), &t);
    } else {
        canvas.StretchBitmap(rect, *this);
    }
}

void TBitmap::Assign(const TGraphic* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    // Matches derived classes too, so any bitmap-based picture is copied directly; other graphics
    // are left to the base class.
    if (const auto* b = dynamic_cast<const TBitmap*>(source)) {
        *this = *b;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

// Returning false means dest is not a bitmap and has not been touched.
bool TBitmap::AssignTo(TGraphic& dest) const {
    if (auto* b = dynamic_cast<TBitmap*>(&dest)) {
        *b = *this;
        b->Changed();
        return true;
    }
    return false;
}

void TBitmap::LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette) {
    if (format != CF_BITMAP && format != CF_DIB) throw EInvalidGraphic(msg::UnknownClipboardFormat);
    // Read into a local bitmap first, so data that LoadDIB rejects with an exception leaves this
    // one unchanged.
    TBitmap loaded;
    ByteReader reader(data.Bytes.data(), data.Bytes.size());
    loaded.LoadDIB(reader);
    // The separate palette is only a fallback for a paletted picture that arrived without colours
    // of its own.
    if (!palette.empty() && IsPaletted(loaded.pf_) && loaded.palette_.empty()) loaded.palette_ = palette;
    *this = loaded;
    Changed();
}

void TBitmap::SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) {
    // The bytes are those of SaveDIB although the format says CF_BITMAP; LoadFromClipboardFormat
    // reads both formats through LoadDIB, so the pair fits together.
    format = CF_BITMAP;
    data.Bytes = SaveDIB();
    palette = palette_;
}

// Converts a copy, so the source keeps its format and its alpha, while the result of a 32-bit
// source is composited over white according to its alpha format.
TBitmap To24Bit(const TBitmap& source) {
    TBitmap copy(source);
    copy.SetPixelFormat(TPixelFormat::pf24bit);
    return copy;
}

}  // namespace vx
