// The PNG image buffer and what happens to the image data: IDAT inflating
// across chunks, unfiltering, Adam7, the row conversions into the buffer,
// transparency, drawing, assignment to and from bitmaps, and the IDAT writer.
#include <algorithm>
#include <cstring>
#include <new>

#include <zlib.h>

#include "formats/PngReader.h"
#include "platform/SafeMath.h"

namespace vx {

namespace {

// Assembled byte by byte, so the result depends neither on the machine's byte order nor on the
// alignment of p.
std::uint32_t GetBE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void PutBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// Counterpart of LayoutBpp, which yields 4, 8 or 24 for the widened depths; 24 is covered by the
// default.
TPixelFormat FormatForBpp(unsigned bpp) {
    switch (bpp) {
        case 1: return TPixelFormat::pf1bit;
        case 4: return TPixelFormat::pf4bit;
        case 8: return TPixelFormat::pf8bit;
        default: return TPixelFormat::pf24bit;
    }
}

// Bits per pixel of the image rows for a colour type and bit depth.
unsigned LayoutBpp(std::uint8_t colorType, std::uint8_t depth) {
    // Colour rows hold only the high byte of each sample, as blue, green, red. Alpha and the low
    // bytes of 16-bit samples live in separate buffers, so 16-bit RGBA is still 24 here.
    if (colorType == COLOR_RGB || colorType == COLOR_RGBALPHA) return 24;
    // There is no 2-bit bitmap format in FormatForBpp, so 2-bit samples are widened to 4 bits;
    // RowConverter and SaveToStream rely on the same choice.
    if (depth == 2) return 4;
    if (depth == 16) return 8;
    return depth;
}

bool IsGray(std::uint8_t colorType) { return colorType == COLOR_GRAYSCALE || colorType == COLOR_GRAYSCALEALPHA; }

// Sub-byte pixel access, leftmost pixel in the most significant bits.
inline unsigned GetPacked(const std::uint8_t* row, std::size_t x, unsigned bits) {
    const std::size_t bit = x * bits;
    // Example with bits = 2 and x = 5: bit is 10, so the pixel is in byte 1 and the shift is 8 - 2
    // - 2 = 4. Depths of 1, 2 and 4 divide 8, so a pixel never straddles two bytes.
    const unsigned shift = 8 - bits - unsigned(bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

// Only sets bits, so the pixel must be zero beforehand. v must fit in bits, or it spills into the
// neighbour on the left.
inline void OrPacked(std::uint8_t* row, std::size_t x, unsigned bits, unsigned v) {
    const std::size_t bit = x * bits;
    const unsigned shift = 8 - bits - unsigned(bit & 7);
    row[bit >> 3] = std::uint8_t(row[bit >> 3] | (v << shift));
}

// Clears the pixel before writing it, for rows that may already hold something else. OrPacked is
// the shorter form for zeroed rows.
inline void PutPacked(std::uint8_t* row, std::size_t x, unsigned bits, unsigned v) {
    const std::size_t bit = x * bits;
    const unsigned shift = 8 - bits - unsigned(bit & 7);
    const unsigned mask = ((1u << bits) - 1) << shift;
    row[bit >> 3] = std::uint8_t((row[bit >> 3] & ~mask) | (v << shift));
}

inline unsigned GetIndex(const std::uint8_t* row, std::size_t x, unsigned bpp) {
    return bpp == 8 ? row[x] : GetPacked(row, x, bpp);
}

// Adam7 (PNG standard): starts and increments of the seven passes.
const std::uint32_t kRowStart[7] = {0, 0, 4, 0, 2, 0, 1};
// A pixel k of a pass lies in column kColStart + k * kColInc: pass index 3 covers columns 2, 6, 10
// and so on. The decoder and the writer share these tables.
const std::uint32_t kColStart[7] = {0, 4, 0, 2, 0, 1, 0};
const std::uint32_t kRowInc[7] = {8, 8, 8, 4, 4, 2, 2};
const std::uint32_t kColInc[7] = {8, 8, 4, 4, 2, 2, 1};

// Number of pixels a pass has in each of its rows, rounded up. For width 5, pass index 1 starts at
// column 4 with step 8 and gets (5 - 4 + 7) / 8 = 1 pixel.
std::uint32_t PassColumns(std::uint32_t width, int pass) {
    // Also keeps the unsigned subtraction below from wrapping when the picture ends before the
    // pass's first column.
    if (width <= kColStart[pass]) return 0;
    return (width - kColStart[pass] + kColInc[pass] - 1) / kColInc[pass];
}

inline std::uint8_t Paeth(int a, int b, int c) {
    // The standard's predictor with p = a + b - c folded in: |p - a| = |b - c|,
    // |p - b| = |a - c|, |p - c| = |a + b - 2c|. Ties go to a, then b.
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    // Example: a = 10, b = 20, c = 15 gives pa = 5, pb = 5, pc = 0. a wins the tie with b, then
    // loses to c, so the result is 15. Encoder and decoder must break ties alike, or rows decode
    // differently.
    const int ab = pa <= pb ? a : b;
    const int abBest = pa <= pb ? pa : pb;
    return std::uint8_t(abBest <= pc ? ab : c);
}

// Undoes the PNG filter of one row in place; prev is the unfiltered previous
// row (zeros for the first row of a pass). The first bpp bytes have no left
// neighbour (counted as 0), so each filter runs in two loops without tests.
void Unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, unsigned bpp) {
    // Rows shorter than one pixel step must not be read past their end, hence the minimum with n.
    const std::size_t first = std::min<std::size_t>(bpp, n);
    switch (type) {
        case pfSub:
            // Runs left to right on purpose: row[i - bpp] must already be restored when it is
            // used. The first bpp bytes have a predictor of 0 and stay as they are.
            for (std::size_t i = bpp; i < n; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
            break;
        case pfUp:
            for (std::size_t i = 0; i < n; ++i) row[i] = std::uint8_t(row[i] + prev[i]);
            break;
        case pfAverage:
            for (std::size_t i = 0; i < first; ++i) row[i] = std::uint8_t(row[i] + (prev[i] >> 1));
            // The sum is formed in more than 8 bits before it is halved: 200 and 100 give 150,
            // whereas a sum cut to a byte would give 22.
            for (std::size_t i = bpp; i < n; ++i)
                row[i] = std::uint8_t(row[i] + ((unsigned(row[i - bpp]) + prev[i]) >> 1));
            break;
        case pfPaeth:
            // Without left neighbours the predictor is the byte above.
            for (std::size_t i = 0; i < first; ++i) row[i] = std::uint8_t(row[i] + prev[i]);
            for (std::size_t i = bpp; i < n; ++i)
                row[i] = std::uint8_t(row[i] + Paeth(row[i - bpp], prev[i], prev[i - bpp]));
            break;
        default:  // None, and unknown filter bytes leave the row as it is
            break;
    }
}

// Applies filter type to row into out (n bytes); prev is the previous raw row.
void Filter(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t n,
            unsigned bpp) {
    // Reads the raw row and writes elsewhere, so the left neighbours are unfiltered values, the
    // same ones Unfilter has restored by the time it needs them.
    for (std::size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int up = prev[i];
        const int upLeft = i >= bpp ? prev[i - bpp] : 0;
        int pred = 0;
        switch (type) {
            case pfSub: pred = left; break;
            case pfUp: pred = up; break;
            case pfAverage: pred = (left + up) >> 1; break;
            case pfPaeth: pred = Paeth(left, up, upLeft); break;
            default: break;
        }
        // The difference wraps modulo 256: a byte of 3 with predictor 5 is stored as 254, and
        // Unfilter gets 254 + 5 = 259, which is 3 again.
        out[i] = std::uint8_t(row[i] - pred);
    }
}

// Streams decompressed bytes out of the IDAT chunks. Each chunk's data is
// read whole and its CRC checked before the decompressor sees it, so damaged
// data is reported as a CRC error rather than decoded; the chunk's length
// was checked against the stream before anything is allocated.
class IdatInflater {
public:
    // The caller has already consumed the length and name of the first chunk, so both are passed
    // in; later chunk headers are read by NextChunk. name must hold 4 characters, as the CRC runs
    // over them.
    IdatInflater(TStream& stream, const std::string& name, std::uint32_t size) : stream_(stream) {
        if (inflateInit(&z_) != Z_OK) throw EPNGZLIBError(Z_MEM_ERROR);
        try {
            LoadChunk(reinterpret_cast<const std::uint8_t*>(name.data()), size);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so zlib's state
            // has to be released here.
            inflateEnd(&z_);
            throw;
        }
    }
    ~IdatInflater() { inflateEnd(&z_); }
    IdatInflater(const IdatInflater&) = delete;
    IdatInflater& operator=(const IdatInflater&) = delete;

    // Fills count bytes, moving on to the next IDAT chunk when one is used up.
    void Fill(std::uint8_t* out, std::size_t count) {
        // Output goes straight into the caller's buffer. zlib keeps its position between calls, so
        // rows need not line up with chunk boundaries.
        z_.next_out = out;
        z_.avail_out = uInt(count);
        while (z_.avail_out > 0) {
            // A finished zlib stream cannot fill the rows that are still missing.
            if (ended_) throw EPNGZLIBError(Z_STREAM_END);
            // Tested in a loop because an IDAT chunk may be empty; another one is then loaded
            // before inflate is called.
            if (z_.avail_in == 0) {
                NextChunk();
                continue;
            }
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r < 0) throw EPNGZLIBError(r);
            if (r == Z_NEED_DICT) throw EPNGZLIBError(Z_NEED_DICT);
            // Only noted here: if this call also filled the request, Fill returns normally. The
            // error is raised when more bytes are asked for after the end.
            if (r == Z_STREAM_END) ended_ = true;
        }
    }

private:
    void LoadChunk(const std::uint8_t* name, std::uint32_t size) {
        // The data and its 4 CRC bytes must both be there. The sum is made in 64 bits, as a size
        // near the 32-bit maximum would wrap.
        if (std::int64_t(size) + 4 > stream_.Remaining()) throw EPngUnexpectedEnd();
        try {
            data_.resize(size);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
        if (size && stream_.Read(data_.data(), size) != size) throw EPngUnexpectedEnd();
        std::uint8_t crcBytes[4];
        if (stream_.Read(crcBytes, 4) != 4) throw EPngUnexpectedEnd();
        // The CRC starts with all bits set, runs over the name and then the data, and is inverted
        // at the end. The order matters: it is the order of the bytes in the file.
        const std::uint32_t crc = ~UpdatePngCrc(UpdatePngCrc(~0u, name, 4), data_.data(), size);
        if (crc != GetBE32(crcBytes)) throw EPngInvalidCRC();
        // zlib reads directly from data_, so the vector may be refilled only when avail_in is 0.
        // Fill calls NextChunk under just that condition.
        z_.next_in = data_.data();
        z_.avail_in = uInt(size);
    }

    void NextChunk() {
        std::uint8_t head[8];
        if (stream_.Read(head, 8) != 8) throw EPngUnexpectedEnd();
        // The IDAT chunks of a picture must follow each other directly; another chunk here means
        // that image data is missing.
        if (std::memcmp(head + 4, "IDAT", 4) != 0) throw EPNGMissingMultipleIDAT();
        LoadChunk(head + 4, GetBE32(head));
    }

    TStream& stream_;
    z_stream z_{};
    // Holds one chunk at a time and is reused, so memory follows the largest chunk, not the whole
    // compressed stream.
    std::vector<std::uint8_t> data_;
    bool ended_ = false;
};

// Converts one unfiltered PNG row (count pixels) into picture row y of the
// image buffer, pixel k going to column x0 + k * dx.
class RowConverter {
public:
    // Keeps references only: header and gamma table must outlive the converter, and the image
    // buffer must not be prepared anew between looking up a row and filling it.
    RowConverter(TChunkIHDR& h, const std::array<std::uint8_t, 256>& gamma) : h_(h), g_(gamma) {}

    void Convert(std::uint32_t y, const std::uint8_t* src, std::uint32_t x0, std::uint32_t dx, std::uint32_t count) {
        // Gray samples are stored without gamma, because the colour table of the buffer carries
        // it. RGB has no table, so its samples go through g_ here.
        std::uint8_t* dst = h_.ImageRow(y);
        const std::uint8_t depth = h_.BitDepth;
        switch (h_.ColorType) {
            case COLOR_GRAYSCALE:
            case COLOR_PALETTE:
                if (depth == 16) {  // gray only
                    // The image shows the high byte; the low byte is kept at the same position in
                    // its own buffer, so that SaveToStream can write the 16-bit sample again.
                    std::uint8_t* low = h_.LowByteRow(y);
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx) {
                        dst[x] = src[2 * k];
                        low[x] = src[2 * k + 1];
                    }
                } else if (depth == 2) {
                    // 2-bit samples are kept as 4-bit pixels. Gray v becomes 5v so
                    // that the 16-level ramp shows 0, 85, 170 and 255; palette
                    // indices stay as they are.
                    const unsigned scale = h_.ColorType == COLOR_GRAYSCALE ? 5 : 1;
                    // ORs into the row, which works since PrepareImageData zeroed it and the
                    // passes of an interlaced picture each touch different pixels.
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx)
                        OrPacked(dst, x, 4, GetPacked(src, k, 2) * scale);
                } else if (dx == 1 && x0 == 0) {
                    // Pixels are adjacent and start at column 0, so the packed bytes can be copied
                    // as they are. This covers plain pictures and the last Adam7 pass, which fills
                    // whole rows. Ten 1-bit pixels take (10 + 7) / 8 = 2 bytes.
                    std::memcpy(dst, src, (std::size_t(count) * depth + 7) / 8);
                } else if (depth == 8) {
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx) dst[x] = src[k];
                } else {
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx)
                        OrPacked(dst, x, depth, GetPacked(src, k, depth));
                }
                break;
            case COLOR_RGB:
                if (depth == 8) {
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx, src += 3) {
                        std::uint8_t* d = dst + 3 * std::size_t(x);
                        // PNG gives red, green, blue; the bitmap row wants blue first, so the
                        // order is turned round.
                        d[0] = g_[src[2]];
                        d[1] = g_[src[1]];
                        d[2] = g_[src[0]];
                    }
                } else {
                    std::uint8_t* low = h_.LowByteRow(y);
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx, src += 6) {
                        std::uint8_t* d = dst + 3 * std::size_t(x);
                        std::uint8_t* l = low + 3 * std::size_t(x);
                        // In 16-bit pixels the high bytes are at 0, 2 and 4 and the low bytes at
                        // 1, 3 and 5. The low ones go to the parallel row at the same offset.
                        d[0] = g_[src[4]];
                        d[1] = g_[src[2]];
                        d[2] = g_[src[0]];
                        l[0] = g_[src[5]];
                        l[1] = g_[src[3]];
                        l[2] = g_[src[1]];
                    }
                }
                break;
            case COLOR_GRAYSCALEALPHA: {
                std::uint8_t* a = h_.AlphaRow(y);
                if (depth == 8) {
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx) {
                        dst[x] = src[2 * k];
                        a[x] = src[2 * k + 1];
                    }
                } else {
                    std::uint8_t* low = h_.LowByteRow(y);
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx) {
                        dst[x] = src[4 * k];
                        low[x] = src[4 * k + 1];
                        // Only the high byte of 16-bit alpha is kept, as the alpha buffer has one
                        // byte per pixel. The writer later repeats that byte to get 16 bits.
                        a[x] = src[4 * k + 2];
                    }
                }
                break;
            }
            case COLOR_RGBALPHA: {
                std::uint8_t* a = h_.AlphaRow(y);
                if (depth == 8) {
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx, src += 4) {
                        std::uint8_t* d = dst + 3 * std::size_t(x);
                        d[0] = g_[src[2]];
                        d[1] = g_[src[1]];
                        d[2] = g_[src[0]];
                        a[x] = src[3];
                    }
                } else {
                    std::uint8_t* low = h_.LowByteRow(y);
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx, src += 8) {
                        std::uint8_t* d = dst + 3 * std::size_t(x);
                        std::uint8_t* l = low + 3 * std::size_t(x);
                        d[0] = g_[src[4]];
                        d[1] = g_[src[2]];
                        d[2] = g_[src[0]];
                        l[0] = g_[src[5]];
                        l[1] = g_[src[3]];
                        l[2] = g_[src[1]];
                        // The low alpha byte, src[7], is dropped, as for gray with alpha.
                        a[x] = src[6];
                    }
                }
                break;
            }
            default: break;
        }
    }

private:
    TChunkIHDR& h_;
    const std::array<std::uint8_t, 256>& g_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Image buffer

std::size_t TChunkIHDR::BytesPerScanLine(std::uint32_t pixels) const {
    // Size of a row as stored in the file, without its filter byte. Depths below 8 round up: 10
    // pixels of 1 bit take 2 bytes. The size_t keeps the products out of 32-bit arithmetic on
    // 64-bit systems.
    const std::size_t w = pixels;
    switch (ColorType) {
        case COLOR_RGB: return w * BitDepth * 3 / 8;
        case COLOR_GRAYSCALEALPHA: return w * BitDepth * 2 / 8;
        case COLOR_RGBALPHA: return w * BitDepth * 4 / 8;
        default: return (w * BitDepth + 7) / 8;
    }
}

// The distance the filters use for the left neighbour, at the depth of the file: 3 or 6 for RGB, 4
// or 8 for RGBA. Pixels smaller than a byte count as 1, so the neighbour is then the previous
// byte.
unsigned TChunkIHDR::BytesPerPixel() const {
    switch (ColorType) {
        case COLOR_GRAYSCALE: return BitDepth == 16 ? 2 : 1;
        case COLOR_RGB: return BitDepth * 3u / 8;
        case COLOR_GRAYSCALEALPHA: return BitDepth / 4u;
        case COLOR_RGBALPHA: return BitDepth / 2u;
        default: return 1;
    }
}

std::uint8_t* TChunkIHDR::LowByteRow(std::uint32_t y) {
    // Rows are stored bottom first with the stride of the image: with Height 4, row 0 starts at 3
    // * RowBytes(). y must be below Height, and the buffer has contents only at 16 bits.
    return lowBytes_.data() + std::size_t(Height - 1 - y) * image_.RowBytes();
}

// Builds zeroed buffers from Width, Height, ColorType and BitDepth, which must be set before. Old
// pixels are lost, so Resize copies the picture first.
void TChunkIHDR::PrepareImageData() {
    // Free the previous buffer before sizing the new one.
    image_ = TBitmap();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity while
    // the new buffers are being allocated.
    std::vector<std::uint8_t>().swap(alpha_);
    std::vector<std::uint8_t>().swap(lowBytes_);

    const unsigned bpp = LayoutBpp(ColorType, BitDepth);
    // The checked arithmetic comes before any allocation, so that a size that does not fit cannot
    // wrap into a small buffer that the row code would overrun.
    const std::size_t rows = CheckedMul(AlignedRowBytes(Width, bpp), Height);
    const bool hasAlpha = ColorType == COLOR_GRAYSCALEALPHA || ColorType == COLOR_RGBALPHA;
    const std::size_t alphaBytes = hasAlpha ? CheckedMul(Width, Height) : 0;
    const std::size_t lowBytes = BitDepth == 16 ? rows : 0;
    // The picture limit applies to the three buffers together: a 16-bit RGBA picture needs its
    // rows twice, plus one alpha byte per pixel.
    CheckPictureBytes(CheckedAdd(CheckedAdd(rows, alphaBytes), lowBytes));

    TBitmap image(int(Width), int(Height), FormatForBpp(bpp));
    // Needed as a start value: OrPacked relies on zero pixels, and Resize leaves the added area as
    // it is here.
    std::memset(image.Bits(), 0, image.BitsSize());
    try {
        alpha_.assign(alphaBytes, 0);
        lowBytes_.assign(lowBytes, 0);
    } catch (const std::bad_alloc&) {
        // Neither buffer may remain when the other failed; image_ is still empty at this point, so
        // the header is left with no picture data at all.
        std::vector<std::uint8_t>().swap(alpha_);
        std::vector<std::uint8_t>().swap(lowBytes_);
        throw EOutOfMemory();
    }
    if (bpp <= 8) {
        TPalette palette;
        if (IsGray(ColorType)) {
            const std::size_t count = std::size_t(1) << (BitDepth == 16 ? 8 : BitDepth);
            const auto& gamma = owner_->GammaTable();
            for (std::size_t n = 0; n < count; ++n) {
                // Spreads the levels evenly over 0 to 255 with rounding. For 2 bits count is 4,
                // and n = 1 gives (255 + 1) / 3 = 85, then 170 and 255. The gamma table is applied
                // to the result.
                const std::uint8_t v = gamma[(n * 255 + (count - 1) / 2) / (count - 1)];
                palette.push_back({v, v, v, 0});
            }
            // Brings the table to the size of the row format: 2-bit gray has 4 levels but 4-bit
            // rows, so 12 black entries follow. RebuildGrayRamp replaces them with a full ramp
            // before pixels are decoded.
            palette.resize(std::size_t(1) << bpp, TPaletteEntry{0, 0, 0, 0});
        } else {
            // Placeholder colours for paletted pictures until SetPalette is called with the real
            // ones, for example by the PLTE chunk.
            palette = HalftonePalette();
            palette.resize(std::min(palette.size(), std::size_t(1) << bpp));
        }
        image.SetPalette(palette);
    }
    // Installed last, so an exception on the way leaves image_ empty and not half prepared.
    image_ = std::move(image);
}

// Called when the image data begins, because a gAMA chunk may have changed the table since
// PrepareImageData made its ramp.
void TChunkIHDR::RebuildGrayRamp() {
    if (!IsGray(ColorType) || !Paletted()) return;
    // Counts the levels of the row format, not of the file. For 2-bit gray that is 16, and the
    // stored index 5v finds its shade: index 5 gives (5 * 255 + 7) / 15 = 85.
    const std::size_t count = std::size_t(1) << ImageBpp();
    const auto& gamma = owner_->GammaTable();
    TPalette palette;
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint8_t v = gamma[(n * 255 + (count - 1) / 2) / (count - 1)];
        palette.push_back({v, v, v, 0});
    }
    owner_->SetPalette(palette);
}

void TPNGObject::SetPalette(const TPalette& palette) {
    TChunkIHDR* h = Header();
    // Quietly ignored for pictures without a colour table, so callers such as the PLTE chunk need
    // not look at the colour type.
    if (!h || !h->HasImageData() || !h->Paletted()) return;
    TPalette table = palette;
    // Extra entries could not be reached by an index of this width: 4-bit rows keep 16. A shorter
    // table stays short, and users of it must check the index.
    table.resize(std::min(table.size(), std::size_t(1) << h->ImageBpp()));
    h->ImageData().SetPalette(table);
    PaletteModified = true;
}

TPalette TPNGObject::Palette() const {
    const TChunkIHDR* h = Header();
    // A missing header is an error, whereas a picture without a colour table simply has an empty
    // palette.
    if (!h) throw EPNGHeaderNotPresent();
    return h->Paletted() ? h->ImageData().Palette() : TPalette{};
}

// ---------------------------------------------------------------------------
// IDAT decoding

bool TChunkIDAT::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    // Does not go through TChunk::LoadFromStream: the data is inflated straight into the header's
    // buffer and is not kept in data_. The following IDAT chunks are consumed here too, as far as
    // the rows need them.
    name_ = name;
    TChunkIHDR* h = owner_->Header();
    if (!h || !h->HasImageData()) throw EPNGHeaderNotPresent();
    // Must come before the rows, and after a gAMA chunk has been read, for the ramp to match the
    // gamma in use.
    h->RebuildGrayRamp();

    IdatInflater inflater(stream, name, size);
    RowConverter convert(*h, owner_->GammaTable());
    const unsigned bpp = h->BytesPerPixel();
    const bool interlaced = h->InterlaceMethod == 1;

    const std::size_t fullLine = h->BytesPerScanLine(h->Width);
    // One extra byte at the front holds the filter type. prev starts as zeros, which is what the
    // filters expect above the first row.
    std::vector<std::uint8_t> cur(fullLine + 1), prev(fullLine + 1);
    if (!interlaced) {
        for (std::uint32_t y = 0; y < h->Height; ++y) {
            inflater.Fill(cur.data(), fullLine + 1);
            Unfilter(cur[0], cur.data() + 1, prev.data() + 1, fullLine, bpp);
            convert.Convert(y, cur.data() + 1, 0, 1, h->Width);
            // The restored row becomes the previous one without copying. It has to be kept in file
            // layout, because filters work on file bytes and not on the converted image row.
            cur.swap(prev);
        }
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            const std::uint32_t cols = PassColumns(h->Width, pass);
            // A pass without columns has no bytes in the stream, not even filter bytes; reading
            // for it would shift everything after it.
            if (cols == 0) continue;
            const std::size_t line = h->BytesPerScanLine(cols);
            // Each pass is filtered as a picture of its own, so the last row of the pass before
            // must not serve as a neighbour.
            std::fill(prev.begin(), prev.end(), 0);
            // A pass that starts below the last row runs zero times and, rightly, reads nothing.
            for (std::uint32_t y = kRowStart[pass]; y < h->Height; y += kRowInc[pass]) {
                inflater.Fill(cur.data(), line + 1);
                Unfilter(cur[0], cur.data() + 1, prev.data() + 1, line, bpp);
                convert.Convert(y, cur.data() + 1, kColStart[pass], kColInc[pass], cols);
                cur.swap(prev);
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Transparency

TPNGTransparencyMode TPNGObject::TransparencyMode() const {
    // Decides how Draw and AssignTo treat the picture. Types with an alpha channel are partial
    // whether or not there is a tRNS chunk; for palettes the result of TChunktRNS::LoadFromStream
    // decides.
    const TChunkIHDR* h = Header();
    if (!h) return TPNGTransparencyMode::ptmNone;
    const auto* trns = dynamic_cast<const TChunktRNS*>(FindChunk("tRNS"));
    switch (h->ColorType) {
        case COLOR_GRAYSCALE:
        case COLOR_RGB: return trns ? TPNGTransparencyMode::ptmBit : TPNGTransparencyMode::ptmNone;
        case COLOR_PALETTE:
            if (!trns) return TPNGTransparencyMode::ptmNone;
            return trns->BitTransparency ? TPNGTransparencyMode::ptmBit : TPNGTransparencyMode::ptmPartial;
        default: return TPNGTransparencyMode::ptmPartial;
    }
}

TColor TChunktRNS::TransparentColor() const {
    const TChunkIHDR* h = owner_->Header();
    if (!h || !h->HasImageData()) return clBlack;
    auto byteAt = [&](std::uint32_t i) -> std::uint8_t { return i < dataSize_ ? data_[i] : 0; };
    const TPalette table = h->Paletted() ? h->ImageData().Palette() : TPalette{};
    auto tableColor = [&](std::size_t i) -> TColor {
        return i < table.size() ? RGBColor(table[i].Red, table[i].Green, table[i].Blue) : clBlack;
    };
    // The key is compared with the samples as the image rows hold them: the
    // high byte of 16-bit samples, 2-bit gray scaled like the rows.
    switch (h->ColorType) {
        case COLOR_GRAYSCALE: {
            std::size_t index = h->BitDepth == 16 ? byteAt(0) : byteAt(1);
            if (h->BitDepth == 2) index *= 5;
            return tableColor(index);
        }
        case COLOR_RGB: {
            const auto& g = owner_->GammaTable();
            const std::uint32_t o = h->BitDepth == 16 ? 0 : 1;
            return RGBColor(g[byteAt(o)], g[byteAt(o + 2)], g[byteAt(o + 4)]);
        }
        case COLOR_PALETTE:
            for (std::size_t i = 0; i < 256; ++i)
                if (PaletteValues[i] == 0) return tableColor(i);
            return clBlack;
        default: return clBlack;
    }
}

TColor TPNGObject::TransparentColor() const {
    // Black doubles as the answer for "no key", so a caller has to look at TransparencyMode()
    // before using the colour as one.
    if (TransparencyMode() != TPNGTransparencyMode::ptmBit) return clBlack;
    const auto* trns = dynamic_cast<const TChunktRNS*>(FindChunk("tRNS"));
    return trns ? trns->TransparentColor() : clBlack;
}

// ---------------------------------------------------------------------------
// Drawing

void TPNGObject::Draw(TCanvas& canvas, const TRect& rect) {
    TChunkIHDR* h = Header();
    if (!h || !h->HasImageData()) return;
    switch (TransparencyMode()) {
        case TPNGTransparencyMode::ptmNone: canvas.StretchBitmap(rect, h->ImageData()); break;
        case TPNGTransparencyMode::ptmBit: {
            // The key is a colour of the shown image, after gamma and colour table, since it is
            // passed along with those pixels.
            const TColor key = TransparentColor();
            const TBitmap& img = h->ImageData();
            canvas.StretchBitmap(rect, img, TRect(0, 0, img.Width(), img.Height()), &key);
            break;
        }
        case TPNGTransparencyMode::ptmPartial: DrawAlpha(canvas, rect); break;
    }
}

// Blends in three steps: fetch the covered destination pixels, blend into that copy, write it
// back. Needs a header with image data, which Draw has checked.
void TPNGObject::DrawAlpha(TCanvas& canvas, const TRect& rect) {
    TChunkIHDR& h = *Header();
    // A rectangle with swapped edges is put in order, so the picture is drawn upright and not
    // mirrored.
    TRect r(std::min(rect.Left, rect.Right), std::min(rect.Top, rect.Bottom), std::max(rect.Left, rect.Right),
            std::max(rect.Top, rect.Bottom));
    if (r.IsEmpty()) return;
    TBitmap& dst = canvas.Target();
    // Only the part of the rectangle inside the destination can change.
    const int x0 = std::max(0, r.Left), x1 = std::min(dst.Width(), r.Right);
    const int y0 = std::max(0, r.Top), y1 = std::min(dst.Height(), r.Bottom);
    if (x0 >= x1 || y0 >= y1) return;
    const std::size_t cw = std::size_t(x1 - x0), ch = std::size_t(y1 - y0);

    // 64-bit values, because x * pw and y * ph below can exceed 32 bits with large targets.
    const long long rw = r.Width(), rh = r.Height(), pw = h.Width, ph = h.Height;
    const bool sameSize = rw == pw && rh == ph;
    std::vector<std::uint32_t> srcX(cw);
    for (std::size_t i = 0; i < cw; ++i) {
        const long long x = x0 + (long long)i - r.Left;
        // Nearest pixel by rounding down: 4 picture columns on 8 target columns map target 5 to 5
        // * 4 / 8 = 2. The columns are worked out once here and reused for each row; x counts from
        // the unclipped left edge, so clipping does not shift the picture.
        srcX[i] = std::uint32_t(sameSize ? x : std::min(pw - 1, x * pw / rw));
    }

    // Working copy of the destination pixels (blue, green, red): an error
    // part-way leaves the destination untouched.
    std::vector<std::uint8_t> work;
    try {
        work.resize(CheckedMul(cw * 3, ch));
    } catch (const std::bad_alloc&) {
        // Both kinds of memory failure leave as the PNG exception, so callers have one type to
        // handle.
        throw EPNGOutMemory();
    } catch (const EOutOfMemory&) {
        throw EPNGOutMemory();
    }
    const bool dst24 = dst.PixelFormat() == TPixelFormat::pf24bit;
    for (std::size_t j = 0; j < ch; ++j) {
        std::uint8_t* w = work.data() + j * cw * 3;
        if (dst24) {
            std::memcpy(w, dst.ScanLine(y0 + int(j)) + std::size_t(x0) * 3, cw * 3);
        } else {
            for (std::size_t i = 0; i < cw; ++i) {
                const TColor c = dst.GetPixelColor(x0 + int(i), y0 + int(j));
                w[3 * i] = GetBValue(c);
                w[3 * i + 1] = GetGValue(c);
                w[3 * i + 2] = GetRValue(c);
            }
        }
    }

    auto blend = [](std::uint8_t* d, unsigned b, unsigned g, unsigned rr, unsigned a) {
        // Adding 255 before the shift makes both ends exact: a = 255 with b = 100 gives (25500 +
        // 255) >> 8 = 100, and a = 0 returns the old value in the same way. A plain shift would
        // darken opaque pixels by one.
        d[0] = std::uint8_t((b * a + (255 - a) * d[0] + 255) >> 8);
        d[1] = std::uint8_t((g * a + (255 - a) * d[1] + 255) >> 8);
        d[2] = std::uint8_t((rr * a + (255 - a) * d[2] + 255) >> 8);
    };

    const TBitmap& img = h.ImageData();
    const unsigned bpp = img.Bpp();
    const auto* plte = dynamic_cast<const TChunkPLTE*>(FindChunk("PLTE"));
    const auto* trns = dynamic_cast<const TChunktRNS*>(FindChunk("tRNS"));
    // Without a PLTE chunk the count is 0, so the first paletted pixel raises the error below.
    const std::size_t plteCount = plte ? std::size_t(plte->Count) : 0;
    const TPalette table = h.Paletted() ? img.Palette() : TPalette{};

    for (std::size_t j = 0; j < ch; ++j) {
        const long long y = y0 + (long long)j - r.Top;
        const std::uint32_t sy = std::uint32_t(sameSize ? y : std::min(ph - 1, y * ph / rh));
        const std::uint8_t* row = img.ScanLine(int(sy));
        std::uint8_t* w = work.data() + j * cw * 3;
        switch (h.ColorType) {
            case COLOR_RGBALPHA: {
                const std::uint8_t* alpha = h.AlphaRow(sy);
                for (std::size_t i = 0; i < cw; ++i, w += 3) {
                    const std::uint32_t sx = srcX[i];
                    const unsigned a = alpha[sx];
                    const std::uint8_t* s = row + 3 * std::size_t(sx);
                    // The two shortcuts give the same result as blend would at 0 and 255; they
                    // only save the arithmetic.
                    if (a == 0) continue;
                    if (a == 255) {
                        w[0] = s[0];
                        w[1] = s[1];
                        w[2] = s[2];
                    } else {
                        blend(w, s[0], s[1], s[2], a);
                    }
                }
                break;
            }
            case COLOR_GRAYSCALEALPHA: {
                const std::uint8_t* alpha = h.AlphaRow(sy);
                for (std::size_t i = 0; i < cw; ++i, w += 3) {
                    const std::uint32_t sx = srcX[i];
                    const unsigned v = row[sx];
                    blend(w, v, v, v, alpha[sx]);
                }
                break;
            }
            case COLOR_PALETTE:
                for (std::size_t i = 0; i < cw; ++i, w += 3) {
                    const unsigned index = GetIndex(row, srcX[i], bpp);
                    // An index must exist in the PLTE chunk as well as in the table of the bitmap.
                    // Throwing here is harmless to the destination, as nothing has been written
                    // back yet.
                    if (index >= plteCount || index >= table.size()) throw EPngError(pngmsg::UnknownPalEntry);
                    const TPaletteEntry& e = table[index];
                    // Without a tRNS chunk the entry is opaque; with one, PaletteValues has all
                    // 256 entries, so the index needs no further test.
                    blend(w, e.Blue, e.Green, e.Red, trns ? trns->PaletteValues[index] : 255);
                }
                break;
            default: break;
        }
    }

    // Reached only when every row was blended without an exception.
    for (std::size_t j = 0; j < ch; ++j) {
        const std::uint8_t* w = work.data() + j * cw * 3;
        if (dst24) {
            std::memcpy(dst.ScanLine(y0 + int(j)) + std::size_t(x0) * 3, w, cw * 3);
        } else {
            for (std::size_t i = 0; i < cw; ++i)
                dst.SetPixelColor(x0 + int(i), y0 + int(j), RGBColor(w[3 * i + 2], w[3 * i + 1], w[3 * i]));
        }
    }
}

// ---------------------------------------------------------------------------
// Assignment to and from bitmaps

bool TPNGObject::AssignTo(TGraphic& dest) const {
    if (auto* png = dynamic_cast<TPNGObject*>(&dest)) {
        png->Assign(this);
        return true;
    }
    auto* bitmap = dynamic_cast<TBitmap*>(&dest);
    TChunkIHDR* h = Header();
    if (!bitmap || !h || !h->HasImageData()) return false;

    const TPNGTransparencyMode mode = TransparencyMode();
    TPixelFormat pf;
    // Partial transparency has to be blended, which a colour table cannot hold, so it is tested
    // before the depth. After that 2-bit pictures become 4-bit bitmaps, like their image rows.
    if (mode == TPNGTransparencyMode::ptmPartial) pf = TPixelFormat::pf24bit;
    else if (h->BitDepth == 1) pf = TPixelFormat::pf1bit;
    else if (h->BitDepth == 2 || h->BitDepth == 4) pf = TPixelFormat::pf4bit;
    else if (h->ColorType == COLOR_GRAYSCALE || h->ColorType == COLOR_RGB) pf = TPixelFormat::pf24bit;
    else if (h->ColorType == COLOR_PALETTE) pf = TPixelFormat::pf8bit;
    else throw Exception("");

    const TBitmap& img = h->ImageData();
    const TColor key = TransparentColor();
    // Built aside and assigned to the destination only at the end, so an exception leaves the
    // caller's bitmap as it was.
    TBitmap out;
    out.SetPixelFormat(pf);
    const bool paletted = BitsPerPixel(pf) <= 8;
    if (paletted) {
        // The bitmap takes the picture's own colour table, so that its
        // colours survive exactly; white is added for the transparent parts
        // when there is room.
        TPalette table = img.Palette();
        const std::size_t max = std::size_t(1) << BitsPerPixel(pf);
        if (table.size() > max) table.resize(max);
        // Example: a 16-colour picture with 10 entries gets white as the 11th, unless it is there
        // already; a full table of 16 is left alone.
        if (mode == TPNGTransparencyMode::ptmBit && table.size() < max &&
            std::find(table.begin(), table.end(), TPaletteEntry{255, 255, 255, 0}) == table.end())
            table.push_back({255, 255, 255, 0});
        // Pixels need at least one entry to refer to, so an empty table gets black.
        if (table.empty()) table.push_back({0, 0, 0, 0});
        out.SetPalette(table);
    }
    out.SetSize(int(h->Width), int(h->Height));

    // Equal depth means that indices can be carried over unchanged. Other pictures, such as 8-bit
    // gray going to 24 bits, take the drawing path.
    if (paletted && out.Bpp() == img.Bpp()) {
        // Same layout and colour table: copy the indices.
        if (mode == TPNGTransparencyMode::ptmNone) {
            std::memcpy(out.Bits(), img.Bits(), img.BitsSize());
        } else {
            const TPalette pal = img.Palette();
            const unsigned bpp = img.Bpp();
            for (std::uint32_t y = 0; y < h->Height; ++y) {
                const std::uint8_t* s = img.ScanLine(int(y));
                std::uint8_t* d = out.ScanLine(int(y));
                for (std::uint32_t x = 0; x < h->Width; ++x) {
                    const unsigned i = GetIndex(s, x, bpp);
                    // Compares colours, not indices, so every entry that has the key's colour
                    // counts as transparent, not just the one named by the tRNS chunk.
                    const bool transparent =
                        i < pal.size() && RGBColor(pal[i].Red, pal[i].Green, pal[i].Blue) == key;
                    if (transparent) continue;  // stays white
                    if (bpp == 8) d[x] = std::uint8_t(i);
                    else PutPacked(d, x, bpp, i);
                }
            }
        }
    } else {
        // Draw is not const, hence the cast. The rectangle has the picture's own size, so pixels
        // map one to one.
        const_cast<TPNGObject*>(this)->Draw(out.Canvas(), TRect(0, 0, int(h->Width), int(h->Height)));
    }
    if (mode == TPNGTransparencyMode::ptmBit) {
        // The bitmap gets the key itself, so a later drawing of it can leave out the same colour.
        out.SetTransparentColor(key);
        out.SetTransparent(true);
    }
    *bitmap = out;
    bitmap->Changed();
    return true;
}

void TPNGObject::AssignFromBitmap(const TBitmap& source, bool keepTransparency) {
    // The old picture goes first. With an empty source the object ends up without chunks, and thus
    // without a header.
    ClearChunks();
    InterlaceMethod = 0;
    if (source.Empty()) return;
    if (source.Width() > 65535 || source.Height() > 65535) throw EPNGSizeExceeds();
    const unsigned sbpp = source.Bpp();
    const bool paletted = source.PixelFormat() == TPixelFormat::pf1bit ||
                          source.PixelFormat() == TPixelFormat::pf4bit || source.PixelFormat() == TPixelFormat::pf8bit;
    TBitmap converted;
    const TBitmap* bmp = &source;
    // Only 1, 4, 8 and 24 bits have a matching PNG layout here; other formats are converted and
    // bmp then points to the converted copy. source is still used below for its transparency.
    if (!paletted && source.PixelFormat() != TPixelFormat::pf24bit) {
        converted = To24Bit(source);
        bmp = &converted;
    }

    auto& h = static_cast<TChunkIHDR&>(AddChunk("IHDR"));
    h.Width = std::uint32_t(bmp->Width());
    h.Height = std::uint32_t(bmp->Height());
    h.BitDepth = std::uint8_t(paletted ? sbpp : 8);
    h.ColorType = paletted ? COLOR_PALETTE : COLOR_RGB;
    h.CompressionMethod = 0;
    h.FilterMethod = 0;
    h.InterlaceMethod = 0;
    // Has to follow the header fields, which it reads, and come before the pixels and the palette,
    // which go into the buffers it makes.
    h.PrepareImageData();
    // Size and pixel format agree on both sides, so the whole block is copied, indices included;
    // the minimum guards the copy should the sizes differ.
    std::memcpy(h.ImageData().Bits(), bmp->Bits(), std::min(h.ImageData().BitsSize(), bmp->BitsSize()));

    TPalette table;
    if (paletted) {
        table = bmp->Palette();
        if (table.size() > (std::size_t(1) << sbpp)) table.resize(std::size_t(1) << sbpp);
        // A paletted PNG cannot do without colours, so an empty table is replaced by the default
        // one for the format.
        if (table.empty()) table = DefaultPalette(bmp->PixelFormat());
        SetPalette(table);
        // Count must match the table, as DrawAlpha rejects any index that is not below it.
        static_cast<TChunkPLTE&>(AddChunk("PLTE")).Count = int(table.size());
    }
    if (keepTransparency && source.Transparent()) {
        auto& t = static_cast<TChunktRNS&>(AddChunk("tRNS"));
        const TColor key = source.TransparentColor();
        t.PaletteValues.fill(255);
        if (paletted) {
            // The key need not be in the table; the nearest entry is made transparent instead. The
            // chunk then has one byte per entry, 0 for this one and 255 for the others.
            const int index = NearestPaletteIndex(table, key);
            t.PaletteValues[std::size_t(index)] = 0;
            t.ResizeData(std::uint32_t(table.size()));
            std::memcpy(t.Data(), t.PaletteValues.data(), table.size());
        } else {
            t.ResizeData(6);
            // Three 16-bit big-endian samples; for 8-bit pictures the value is in the low byte, so
            // a red of 200 is stored as 0, 200.
            const std::uint8_t rgb[6] = {0, GetRValue(key), 0, GetGValue(key), 0, GetBValue(key)};
            std::memcpy(t.Data(), rgb, 6);
        }
        // Normally worked out while loading, so it must be set by hand here; TransparencyMode()
        // reads it for paletted pictures.
        t.BitTransparency = true;
    }
    AddChunk("IDAT");
    AddChunk("IEND");
}

// ---------------------------------------------------------------------------
// Pixels, canvas and resizing

TColor TPNGObject::Pixel(int x, int y) const {
    const TChunkIHDR* h = Header();
    if (!h || !h->HasImageData()) throw EPNGHeaderNotPresent();
    // Reading outside the picture gives black and is no error, while a missing picture throws.
    // SetPixel follows the same rule by ignoring such positions.
    if (x < 0 || y < 0 || x >= int(h->Width) || y >= int(h->Height)) return clBlack;
    return h->ImageData().GetPixelColor(x, y);
}

void TPNGObject::SetPixel(int x, int y, TColor color) {
    TChunkIHDR* h = Header();
    if (!h || !h->HasImageData()) throw EPNGHeaderNotPresent();
    if (x < 0 || y < 0 || x >= int(h->Width) || y >= int(h->Height)) return;
    h->ImageData().SetPixelColor(x, y, color);
    Changed();
}

// Gives direct access to the image buffer. Drawing through it bypasses the Changed() call that
// SetPixel makes, and the reference is tied to the current buffer, which Resize replaces.
TCanvas& TPNGObject::Canvas() {
    TChunkIHDR* h = Header();
    if (!h || !h->HasImageData()) throw EPNGHeaderNotPresent();
    return h->ImageData().Canvas();
}

void TPNGObject::SetWidth(int w) {
    if (!Header()) throw EPNGHeaderNotPresent();
    // The limits are those AssignFromBitmap has for the upper end; 0 is refused too, so a resize
    // cannot make an empty picture.
    if (w < 1 || w > 65535) throw EPNGInvalidNewSize();
    Resize(std::uint32_t(w), Header()->Height);
}

void TPNGObject::SetHeight(int h) {
    if (!Header()) throw EPNGHeaderNotPresent();
    if (h < 1 || h > 65535) throw EPNGInvalidNewSize();
    Resize(Header()->Width, std::uint32_t(h));
}

// Keeps the top-left part of the picture that fits the new size; new
// pixels are zero (black or palette entry 0, transparent where there is alpha).
void TPNGObject::Resize(std::uint32_t width, std::uint32_t height) {
    TChunkIHDR& h = *Header();
    if (width == h.Width && height == h.Height) return;
    // There are no pixels to carry over yet, so recording the size is enough.
    if (!h.HasImageData()) {
        h.Width = width;
        h.Height = height;
        return;
    }
    // PrepareImageData discards the old buffers, so the pixels are read back from this copy.
    TPNGObject copy;
    copy.Assign(this);
    TChunkIHDR& old = *copy.Header();
    h.Width = width;
    h.Height = height;
    h.PrepareImageData();
    // The new buffer comes with a default colour table; without this the copied indices would show
    // other colours.
    SetPalette(old.ImageData().Palette());
    const std::uint32_t rows = std::min(old.Height, height), cols = std::min(old.Width, width);
    // The shorter of the two strides, so neither row is overrun. The low bytes use the stride of
    // the image and share the number; alpha has one byte per pixel and is copied by columns.
    const std::size_t rowBytes = std::min(old.ImageData().RowBytes(), h.ImageData().RowBytes());
    for (std::uint32_t y = 0; y < rows; ++y) {
        std::memcpy(h.ImageRow(y), old.ImageRow(y), rowBytes);
        if (h.HasAlpha()) std::memcpy(h.AlphaRow(y), old.AlphaRow(y), cols);
        if (h.HasLowBytes()) std::memcpy(h.LowByteRow(y), old.LowByteRow(y), rowBytes);
    }
    Changed();
}

// ---------------------------------------------------------------------------
// IDAT writer

namespace {

// Compresses rows into a buffer of one chunk's size and writes an IDAT chunk whenever it is full.
// Call Write for each row and Finish once at the end; destroying the writer alone does not write
// what is left.
class IdatWriter {
public:
    // maxChunk must be above 0, since deflate cannot advance without output space.
    IdatWriter(TStream& stream, std::uint32_t maxChunk, int level) : stream_(stream), out_(maxChunk) {
        if (deflateInit(&z_, level) != Z_OK) throw EPNGOutMemory();
        z_.next_out = out_.data();
        z_.avail_out = uInt(out_.size());
    }
    ~IdatWriter() { deflateEnd(&z_); }
    IdatWriter(const IdatWriter&) = delete;
    IdatWriter& operator=(const IdatWriter&) = delete;

    void Write(const std::uint8_t* data, std::size_t size) { Run(data, size, Z_NO_FLUSH); }
    void Finish() { Run(nullptr, 0, Z_FINISH); }

private:
    void Run(const std::uint8_t* data, std::size_t size, int flush) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = uInt(size);
        for (;;) {
            const int r = deflate(&z_, flush);
            if (r == Z_STREAM_ERROR) throw EPNGOutMemory();
            // A full buffer becomes a chunk at once, which also gives deflate room for the next
            // round. With a maximum of 4096, a stream of 10000 bytes becomes chunks of 4096, 4096
            // and 1808.
            if (z_.avail_out == 0) Emit();
            if (flush == Z_FINISH) {
                if (r == Z_STREAM_END) {
                    // Writes the remainder. If the stream ended exactly at a full buffer, the call
                    // above has emptied it and this one does nothing.
                    Emit();
                    return;
                }
            } else if (z_.avail_in == 0 && z_.avail_out > 0) {
                return;
            }
        }
    }

    void Emit() {
        const std::size_t n = out_.size() - z_.avail_out;
        // Keeps an empty IDAT chunk out of the file.
        if (n == 0) return;
        std::uint8_t head[8];
        // The length counts the data alone, not the name or the CRC, while the CRC below covers
        // name and data.
        PutBE32(head, std::uint32_t(n));
        std::memcpy(head + 4, "IDAT", 4);
        stream_.WriteBuffer(head, 8);
        stream_.WriteBuffer(out_.data(), n);
        std::uint8_t crc[4];
        PutBE32(crc, ~UpdatePngCrc(UpdatePngCrc(~0u, head + 4, 4), out_.data(), n));
        stream_.WriteBuffer(crc, 4);
        z_.next_out = out_.data();
        z_.avail_out = uInt(out_.size());
    }

    TStream& stream_;
    z_stream z_{};
    std::vector<std::uint8_t> out_;
};

}  // namespace

bool TChunkIDAT::SaveToStream(TStream& stream) {
    TChunkIHDR* h = owner_->Header();
    if (!h || !h->HasImageData()) throw EPNGHeaderNotPresent();
    // A 2-bit picture has 4-bit rows, so they can be written without repacking. Gray v was stored
    // as 5v, which is the right 4-bit sample: 3 became 15.
    const std::uint8_t depth = h->BitDepth == 2 ? 4 : h->BitDepth;  // as the header is written
    const std::uint8_t ct = h->ColorType;
    const auto& inv = owner_->InverseGammaTable();

    // PNG geometry at the written depth.
    unsigned channels = 1;
    if (ct == COLOR_RGB) channels = 3;
    else if (ct == COLOR_GRAYSCALEALPHA) channels = 2;
    else if (ct == COLOR_RGBALPHA) channels = 4;
    const unsigned bitsPerPixel = channels * depth;
    // Same rule as BytesPerPixel(), but for the written depth: at least 1, so that pixels below a
    // byte use the previous byte.
    const unsigned filterBpp = std::max(1u, bitsPerPixel / 8);
    auto lineBytes = [&](std::uint32_t w) { return (std::size_t(w) * bitsPerPixel + 7) / 8; };

    // Picture row y in PNG layout.
    const std::size_t fullLine = lineBytes(h->Width);
    std::vector<std::uint8_t> full(fullLine);
    // The reverse of RowConverter: puts samples back in PNG order, rejoins high and low bytes, and
    // undoes the gamma of RGB samples with the inverse table. Fills full, overwriting the row
    // before.
    auto buildRow = [&](std::uint32_t y) {
        const std::uint8_t* row = h->ImageRow(y);
        const std::uint8_t* a = h->HasAlpha() ? h->AlphaRow(y) : nullptr;
        const std::uint8_t* low = h->HasLowBytes() ? h->LowByteRow(y) : nullptr;
        std::uint8_t* o = full.data();
        const std::uint32_t w = h->Width;
        switch (ct) {
            case COLOR_GRAYSCALE:
            case COLOR_PALETTE:
                if (depth == 16)
                    for (std::uint32_t x = 0; x < w; ++x) {
                        o[2 * x] = row[x];
                        o[2 * x + 1] = low[x];
                    }
                else
                    std::memcpy(o, row, fullLine);
                break;
            case COLOR_RGB:
            case COLOR_RGBALPHA:
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::uint8_t* s = row + 3 * std::size_t(x);
                    if (depth == 8) {
                        std::uint8_t* d = o + std::size_t(x) * channels;
                        d[0] = inv[s[2]];
                        d[1] = inv[s[1]];
                        d[2] = inv[s[0]];
                        // Only with an alpha channel: for RGB, d[3] would already belong to the
                        // next pixel.
                        if (a) d[3] = a[x];
                    } else {
                        const std::uint8_t* l = low + 3 * std::size_t(x);
                        std::uint8_t* d = o + std::size_t(x) * channels * 2;
                        d[0] = inv[s[2]];
                        d[1] = inv[l[2]];
                        d[2] = inv[s[1]];
                        d[3] = inv[l[1]];
                        d[4] = inv[s[0]];
                        d[5] = inv[l[0]];
                        // Only 8 bits of alpha were kept, so the byte is used for both halves: 128
                        // becomes 128 * 257, and 255 becomes the full 65535.
                        if (a) d[6] = d[7] = a[x];
                    }
                }
                break;
            case COLOR_GRAYSCALEALPHA:
                for (std::uint32_t x = 0; x < w; ++x) {
                    if (depth == 8) {
                        o[2 * x] = row[x];
                        o[2 * x + 1] = a[x];
                    } else {
                        o[4 * x] = row[x];
                        o[4 * x + 1] = low[x];
                        o[4 * x + 2] = o[4 * x + 3] = a[x];
                    }
                }
                break;
            default: break;
        }
    };

    IdatWriter writer(stream, owner_->MaxIdatSize(), owner_->CompressionLevel);
    std::vector<std::uint8_t> line(fullLine), prev(fullLine), filtered(fullLine + 1), best(fullLine + 1);
    // With no filter chosen, None is used. At least one must be allowed, or emitLine would never
    // fill best.
    const TFilters allowed = owner_->Filters ? owner_->Filters : FilterBit(pfNone);

    // Filters the first n bytes of line against prev, writes the best version and then makes line
    // the new prev. Interlaced passes use an n below fullLine.
    auto emitLine = [&](std::size_t n) {
        // Chooses, among the allowed filters, the one with the smallest sum of
        // absolute (signed) residuals: the usual heuristic of PNG encoders.
        long bestScore = -1;
        for (int f = 0; f < 5; ++f) {
            if (!(allowed & FilterBit(TFilter(f)))) continue;
            filtered[0] = std::uint8_t(f);
            Filter(std::uint8_t(f), line.data(), prev.data(), filtered.data() + 1, n, filterBpp);
            long score = 0;
            // Residuals count as signed bytes, so 254 is -2 and costs 2: residuals 254 and 3 score
            // 5. Small steps in either direction are therefore equally cheap.
            for (std::size_t i = 1; i <= n; ++i) score += std::abs(int(std::int8_t(filtered[i])));
            // The first allowed filter is taken in any case because of the -1; on a tie the lower
            // filter number stays.
            if (bestScore < 0 || score < bestScore) {
                bestScore = score;
                std::copy(filtered.begin(), filtered.begin() + std::ptrdiff_t(n + 1), best.begin());
            }
        }
        writer.Write(best.data(), n + 1);
        // The raw row is kept, not the filtered one, because the decoder predicts from restored
        // rows.
        std::copy(line.begin(), line.begin() + std::ptrdiff_t(n), prev.begin());
    };

    // The owner's setting decides the layout written, whereas loading goes by the header's
    // InterlaceMethod.
    if (owner_->InterlaceMethod != 1) {
        for (std::uint32_t y = 0; y < h->Height; ++y) {
            buildRow(y);
            std::copy(full.begin(), full.end(), line.begin());
            emitLine(fullLine);
        }
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            const std::uint32_t cols = PassColumns(h->Width, pass);
            // Passes without pixels write nothing at all, which is what LoadFromStream expects of
            // them.
            if (cols == 0 || kRowStart[pass] >= h->Height) continue;
            const std::size_t n = lineBytes(cols);
            // Restarts the prediction for the pass, matching the reset of prev in the decoder.
            std::fill(prev.begin(), prev.end(), 0);
            for (std::uint32_t y = kRowStart[pass]; y < h->Height; y += kRowInc[pass]) {
                buildRow(y);
                // Necessary for OrPacked, which only adds bits; what the last row left behind
                // would otherwise mix with the new pixels.
                std::fill(line.begin(), line.end(), 0);
                for (std::uint32_t k = 0; k < cols; ++k) {
                    const std::uint32_t x = kColStart[pass] + k * kColInc[pass];
                    if (bitsPerPixel >= 8) {
                        const std::size_t b = bitsPerPixel / 8;
                        // Example for 8-bit RGB in pass index 3: k = 2 is column 10, so bytes 30
                        // to 32 of the full row go to bytes 6 to 8 of the pass row.
                        std::memcpy(line.data() + k * b, full.data() + x * b, b);
                    } else {
                        OrPacked(line.data(), k, bitsPerPixel, GetPacked(full.data(), x, bitsPerPixel));
                    }
                }
                emitLine(n);
            }
        }
    }
    // Must follow the last row: deflate still holds back data, and without this the stream would
    // lack its end.
    writer.Finish();
    return true;
}

}  // namespace vx
