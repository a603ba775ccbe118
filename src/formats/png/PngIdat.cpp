// Decoding the image data: the run of IDAT chunks, inflated in one call with
// libdeflate or chunk by chunk with zlib, unfiltered row by row, Adam7
// passes scattered to their columns, and each row converted straight into
// the header chunk's image buffer. The IDAT writer is in PngWriter.cpp.
#include "formats/png/PngIdat.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include <libdeflate.h>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VX_PNG_SHUFFLE 1
#endif

#include "formats/png/PngPacked.h"
#include "formats/png/PngReader.h"
#include "platform/SafeMath.h"

namespace vx {

namespace {

using png::GetPacked;
using png::OrPacked;

std::atomic<TPngInflatePath> g_inflatePath{TPngInflatePath::pngWholeBuffer};
std::atomic<std::uint64_t> g_wholeBufferDecodes{0};


inline std::uint16_t Sample16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

// ---------------------------------------------------------------------------
// The run of IDAT chunks

// The first IDAT chunk, read whole and its CRC checked (its errors are the
// load's), and, when gathered, the consecutive IDAT chunks after it that are
// whole and sound, up to a limit of data in all. Gathering stops, with the
// stream back at the start of the chunk, at anything else: another chunk
// type, a chunk cut short, a CRC that does not match. Whoever reads on from
// there meets that chunk as if nothing had been gathered.
class TIdatRun {
public:
    TIdatRun(TStream& stream, const std::string& type, std::uint32_t size) : stream_(stream) {
        if (const std::int64_t rest = stream.Remaining(); size > std::uint64_t(rest))
            throw EReadError::Truncated(std::uint64_t(stream.Position()), size, std::uint64_t(rest));
        CheckPictureBytes(size);
        try {
            data_.resize(size);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
        stream.ReadBuffer(data_.data(), size);
        ReadAndCheckPngCrc(stream, type, data_.data(), size);
        ends_.push_back(size);
    }

    // Appends the sound IDAT chunks that follow, while the data stays within
    // limit bytes; leaves the stream at the first chunk not taken.
    void Gather(std::size_t limit) {
        // The rest of the stream bounds the data to come: one allocation.
        try {
            data_.reserve(std::min<std::uint64_t>(limit, data_.size() + std::uint64_t(stream_.Remaining())));
        } catch (const std::bad_alloc&) {
        }
        for (;;) {
            const std::int64_t at = stream_.Position();
            if (!GatherOne(limit)) {
                stream_.SetPosition(at);
                return;
            }
        }
    }

    TStream& Stream() { return stream_; }
    std::span<const std::uint8_t> Data() const { return data_; }
    // The gathered chunks' data, one span per chunk.
    std::size_t ChunkCount() const { return ends_.size(); }
    std::span<const std::uint8_t> ChunkData(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : ends_[i - 1];
        return std::span<const std::uint8_t>(data_).subspan(start, ends_[i] - start);
    }

private:
    bool GatherOne(std::size_t limit) {
        if (stream_.Remaining() < 12) return false;
        const TPngChunkHead head = ReadPngChunkHead(stream_);
        if (head.Type != "IDAT" || head.Length > std::uint64_t(stream_.Remaining() - 4)) return false;
        if (head.Length > limit - std::min(limit, data_.size())) return false;
        const std::size_t start = data_.size();
        try {
            data_.resize(start + head.Length);
        } catch (const std::bad_alloc&) {
            return false;
        }
        stream_.ReadBuffer(data_.data() + start, head.Length);
        const std::uint32_t stored = stream_.ReadU32BE();
        if (stored != PngChunkCrc(head.Type, data_.data() + start, head.Length)) {
            data_.resize(start);
            return false;
        }
        ends_.push_back(data_.size());
        return true;
    }

    TStream& stream_;
    TPixelBytes data_;  // every byte read from the stream before use
    std::vector<std::size_t> ends_;
};

// ---------------------------------------------------------------------------
// Streaming inflation with zlib

struct TZlibInflate {
    z_stream z{};
    TZlibInflate() {
        // zlib fails its set-up only for memory: the program's error.
        if (inflateInit(&z) != Z_OK) throw EOutOfMemory();
    }
    ~TZlibInflate() { inflateEnd(&z); }
    TZlibInflate(const TZlibInflate&) = delete;
    TZlibInflate& operator=(const TZlibInflate&) = delete;
};

// Decompressed bytes out of the IDAT chunks, chunk by chunk: first the run's
// chunks, then the chunks that follow in the stream, each read whole and its
// CRC checked before the decompressor sees it, so that damaged data is
// reported as a CRC error rather than decoded. Rows are inflated some
// hundred kilobytes at a time into a staging buffer and unfiltered there;
// never more than the picture's image data in all, so that what zlib meets
// after the last row is what it meets when asked for one row at a time.
class TStreamingRows {
public:
    TStreamingRows(TIdatRun& run, std::size_t rawBytes, std::size_t maxRow)
        : run_(run), remaining_(rawBytes), zeros_(maxRow, 0), kept_(maxRow) {
        stage_.resize(std::min(rawBytes, std::max<std::size_t>(std::size_t(256) << 10, 2 * (maxRow + 1))));
        Feed(run_.ChunkData(0));
    }

    // The next row (filter byte and n bytes) and the unfiltered row above it
    // (n bytes; zeros at the start of a pass).
    std::pair<std::uint8_t*, const std::uint8_t*> Next(std::size_t n, bool firstOfPass) {
        if (tail_ - head_ < n + 1) Refill(n + 1);
        std::uint8_t* row = stage_.data() + head_;
        const std::uint8_t* prev = firstOfPass ? zeros_.data() : prev_;
        prev_ = row + 1;  // unfiltered in place before the next call
        prevBytes_ = n;
        head_ += n + 1;
        return {row, prev};
    }

private:
    void Refill(std::size_t need) {
        // The row above is about to be moved over: keep a copy.
        if (prev_) {
            std::memcpy(kept_.data(), prev_, prevBytes_);
            prev_ = kept_.data();
        }
        std::memmove(stage_.data(), stage_.data() + head_, tail_ - head_);
        tail_ -= head_;
        head_ = 0;
        const std::size_t want = std::min(stage_.size() - tail_, remaining_);
        Fill(stage_.data() + tail_, want);
        tail_ += want;
        remaining_ -= want;
        // The rows asked for add up to the image data the header gives.
        if (tail_ < need) throw EPNGZLIBError(Z_BUF_ERROR);
    }

    void Feed(std::span<const std::uint8_t> data) {
        inflate_.z.next_in = const_cast<Bytef*>(data.data());
        inflate_.z.avail_in = uInt(data.size());
    }

    void Fill(std::uint8_t* out, std::size_t count) {
        z_stream& z = inflate_.z;
        z.next_out = out;
        z.avail_out = uInt(count);
        while (z.avail_out > 0) {
            // A finished zlib stream cannot fill the rows that are still missing.
            if (ended_) throw EPNGZLIBError(Z_STREAM_END);
            if (z.avail_in == 0) {
                NextChunk();
                continue;
            }
            const int r = inflate(&z, Z_NO_FLUSH);
            // zlib out of memory is the program's out-of-memory error (the
            // batch then goes on as one job); its other errors are the file's.
            if (r == Z_MEM_ERROR) throw EOutOfMemory();
            if (r < 0) throw EPNGZLIBError(r);
            if (r == Z_NEED_DICT) throw EPNGZLIBError(Z_NEED_DICT);
            if (r == Z_STREAM_END) ended_ = true;
        }
    }

    void NextChunk() {
        if (++chunk_ < run_.ChunkCount()) return Feed(run_.ChunkData(chunk_));
        TStream& stream = run_.Stream();
        const TPngChunkHead head = ReadPngChunkHead(stream);
        if (head.Type != "IDAT") throw EPNGMissingMultipleIDAT();
        if (const std::int64_t rest = stream.Remaining(); head.Length > std::uint64_t(rest))
            throw EReadError::Truncated(std::uint64_t(stream.Position()), head.Length, std::uint64_t(rest));
        CheckPictureBytes(head.Length);
        try {
            data_.resize(head.Length);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
        stream.ReadBuffer(data_.data(), data_.size());
        ReadAndCheckPngCrc(stream, head.Type, data_.data(), data_.size());
        Feed(data_);
    }

    TIdatRun& run_;
    TZlibInflate inflate_;
    std::size_t remaining_;  // image data not yet inflated
    std::vector<std::uint8_t> stage_;
    std::size_t head_ = 0, tail_ = 0;  // the inflated bytes not yet taken
    std::vector<std::uint8_t> zeros_, kept_;
    const std::uint8_t* prev_ = nullptr;
    std::size_t prevBytes_ = 0;
    std::vector<std::uint8_t> data_;  // the chunk read after the run
    std::size_t chunk_ = 0;
    bool ended_ = false;
};

// ---------------------------------------------------------------------------
// Whole-buffer inflation with libdeflate

struct TDeflateDecompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~TDeflateDecompressor() {
        if (d) libdeflate_free_decompressor(d);
    }
    TDeflateDecompressor() = default;
    TDeflateDecompressor(const TDeflateDecompressor&) = delete;
    TDeflateDecompressor& operator=(const TDeflateDecompressor&) = delete;
};

// Inflates the run's zlib stream into raw, which must come out exactly
// raw.size() bytes long. True only when the result is certainly the one the
// streaming path gives: a zlib header zlib accepts without a dictionary, a
// deflate stream that ends exactly at the expected size, and an Adler-32
// check value present and right (zlib verifies it when it reaches it).
bool InflateWhole(std::span<const std::uint8_t> data, std::span<std::uint8_t> raw) {
    if (data.size() < 6) return false;
    ByteReader header(data);
    const unsigned cmf = header.ReadU8(), flg = header.ReadU8();
    // RFC 1950, section 2.2: deflate with a window of at most 32 KiB, a
    // header check that divides, no preset dictionary.
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) return false;
    TDeflateDecompressor decompressor;
    if (!decompressor.d) return false;
    std::size_t in = 0, out = 0;
    const libdeflate_result r = libdeflate_deflate_decompress_ex(decompressor.d, data.data() + 2, data.size() - 2,
                                                                 raw.data(), raw.size(), &in, &out);
    if (r != LIBDEFLATE_SUCCESS || out != raw.size()) return false;
    const std::size_t trailer = 2 + in;
    if (data.size() - trailer < 4) return false;
    const std::uint32_t adler = ByteReader(data.subspan(trailer, 4)).ReadU32BE();
    return adler == libdeflate_adler32(1, raw.data(), raw.size());
}

// Rows out of the whole inflated image data, unfiltered in place: the row
// above is the previous row of the buffer.
class TBufferedRows {
public:
    TBufferedRows(std::uint8_t* raw, std::size_t rowBytes) : raw_(raw), zeros_(rowBytes, 0) {}

    std::pair<std::uint8_t*, const std::uint8_t*> Next(std::size_t n, bool firstOfPass) {
        std::uint8_t* row = raw_ + pos_;
        const std::uint8_t* prev = firstOfPass ? zeros_.data() : last_ + 1;
        last_ = row;
        pos_ += n + 1;
        return {row, prev};
    }

private:
    std::uint8_t* raw_;
    std::vector<std::uint8_t> zeros_;
    std::size_t pos_ = 0;
    const std::uint8_t* last_ = nullptr;
};

// ---------------------------------------------------------------------------
// Row conversion

// Converts one unfiltered PNG row (count pixels) into picture row y of the
// image buffer, pixel k going to column x0 + k * dx.
// Red, green, blue bytes to blue, green, red, count pixels. Where the
// processor has byte shuffles, five pixels at a time (a 16-byte load and
// store, the 16th byte rewritten by the next step), the last ones by bytes.
void SwapRedBlueBytes(std::uint8_t* d, const std::uint8_t* s, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k, s += 3, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
    }
}

#if VX_PNG_SHUFFLE
__attribute__((target("ssse3"))) void SwapRedBlueShuffled(std::uint8_t* d, const std::uint8_t* s, std::uint32_t count) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::uint32_t k = 0;
    for (; k + 6 <= count; k += 5, s += 15, d += 15)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), order));
    SwapRedBlueBytes(d, s, count - k);
}
#endif

void SwapRedBlue(std::uint8_t* d, const std::uint8_t* s, std::uint32_t count) {
#if VX_PNG_SHUFFLE
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) return SwapRedBlueShuffled(d, s, count);
#endif
    SwapRedBlueBytes(d, s, count);
}

class TRowConverter {
public:
    TRowConverter(TChunkIHDR& h, const std::array<std::uint8_t, 256>& gamma, const std::uint16_t* key)
        : h_(h), g_(gamma), key_(key) {
        identity_ = true;
        for (int i = 0; i < 256; ++i) identity_ = identity_ && gamma[std::size_t(i)] == i;
    }

    // Rows go to this buffer rather than the image buffer (8-bit RGB only).
    void SetTarget(std::uint8_t* row) { target_ = row; }

    void operator()(std::uint32_t y, const std::uint8_t* src, std::uint32_t x0, std::uint32_t dx, std::uint32_t count) {
        std::uint8_t* dst = target_ ? target_ : h_.ImageRow(y);
        const std::uint8_t depth = h_.BitDepth;
        switch (h_.ColorType) {
            case COLOR_GRAYSCALE:
            case COLOR_PALETTE:
                if (depth == 16) {  // gray only
                    std::uint8_t* low = h_.LowByteRow(y);
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx) {
                        dst[x] = src[2 * k];
                        low[x] = src[2 * k + 1];
                    }
                    if (key_) {
                        std::uint8_t* mask = h_.KeyMaskRow(y);
                        for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx)
                            mask[x] = Sample16(src + 2 * k) == key_[0];
                    }
                } else if (depth == 2) {
                    // 2-bit samples are kept as 4-bit pixels. Gray v becomes 5v so
                    // that the 16-level ramp shows 0, 85, 170 and 255; palette
                    // indices stay as they are.
                    const unsigned scale = h_.ColorType == COLOR_GRAYSCALE ? 5 : 1;
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx)
                        OrPacked(dst, x, 4, GetPacked(src, k, 2) * scale);
                } else if (dx == 1 && x0 == 0) {
                    std::memcpy(dst, src, (std::size_t(count) * depth + 7) / 8);
                } else if (depth == 8) {
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx) dst[x] = src[k];
                } else {
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx)
                        OrPacked(dst, x, depth, GetPacked(src, k, depth));
                }
                break;
            case COLOR_RGB:
                if (depth == 8) Colour8(dst, src, x0, dx, count, 3, nullptr);
                else Colour16(y, dst, src, x0, dx, count, 6, nullptr);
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
                        a[x] = src[4 * k + 2];
                    }
                }
                break;
            }
            case COLOR_RGBALPHA:
                if (depth == 8) Colour8(dst, src, x0, dx, count, 4, h_.AlphaRow(y));
                else Colour16(y, dst, src, x0, dx, count, 8, h_.AlphaRow(y));
                break;
            default: break;
        }
    }

private:
    // 8-bit RGB(A) samples to blue, green, red through the gamma table (a
    // plain reordering when the table is the identity); alpha to its plane.
    void Colour8(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t x0, std::uint32_t dx, std::uint32_t count,
                 unsigned step, std::uint8_t* alpha) {
        std::uint8_t* d = dst + 3 * std::size_t(x0);
        const std::size_t dstep = 3 * std::size_t(dx);
        if (identity_ && step == 3 && dx == 1) {
            SwapRedBlue(d, src, count);
            src += std::size_t(step) * count;
        } else if (identity_) {
            for (std::uint32_t k = 0; k < count; ++k, src += step, d += dstep) {
                d[0] = src[2];
                d[1] = src[1];
                d[2] = src[0];
            }
        } else {
            for (std::uint32_t k = 0; k < count; ++k, src += step, d += dstep) {
                d[0] = g_[src[2]];
                d[1] = g_[src[1]];
                d[2] = g_[src[0]];
            }
        }
        if (alpha) {
            src -= std::size_t(step) * count;
            for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx) alpha[x] = src[std::size_t(step) * k + 3];
        }
    }

    // 16-bit RGB(A): high bytes through gamma to the image row, low bytes
    // through gamma to the low-byte plane, the alpha's high byte to its
    // plane; with a key, the mask of the pixels whose 16-bit samples equal it.
    void Colour16(std::uint32_t y, std::uint8_t* dst, const std::uint8_t* src, std::uint32_t x0, std::uint32_t dx,
                  std::uint32_t count, unsigned step, std::uint8_t* alpha) {
        std::uint8_t* low = h_.LowByteRow(y);
        std::uint8_t* mask = key_ ? h_.KeyMaskRow(y) : nullptr;
        for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx, src += step) {
            std::uint8_t* d = dst + 3 * std::size_t(x);
            std::uint8_t* l = low + 3 * std::size_t(x);
            d[0] = g_[src[4]];
            d[1] = g_[src[2]];
            d[2] = g_[src[0]];
            l[0] = g_[src[5]];
            l[1] = g_[src[3]];
            l[2] = g_[src[1]];
            if (alpha) alpha[x] = src[6];
            if (mask)
                mask[x] = Sample16(src) == key_[0] && Sample16(src + 2) == key_[1] && Sample16(src + 4) == key_[2];
        }
    }

    TChunkIHDR& h_;
    const std::array<std::uint8_t, 256>& g_;
    const std::uint16_t* key_;  // the tRNS samples of a 16-bit gray or RGB picture, or null
    bool identity_ = false;
    std::uint8_t* target_ = nullptr;
};

// Every row of the picture in file order, from whichever source.
template <class Rows>
void DecodeRows(TChunkIHDR& h, const TPngLayout& layout, Rows& rows, TRowConverter& convert) {
    const unsigned bpp = layout.FilterBpp;
    if (h.InterlaceMethod != 1) {
        const std::size_t n = layout.ScanLineBytes;
        for (std::uint32_t y = 0; y < h.Height; ++y) {
            auto [row, prev] = rows.Next(n, y == 0);
            UnfilterRow(row[0], row + 1, prev, n, bpp);
            convert(y, row + 1, 0, 1, h.Width);
        }
        return;
    }
    for (int pass = 0; pass < 7; ++pass) {
        const std::uint32_t cols = Adam7Columns(h.Width, pass);
        if (cols == 0) continue;
        const std::size_t n = PngRowBytes(h.Fields(), cols);
        bool first = true;
        for (std::uint32_t y = kAdam7RowStart[pass]; y < h.Height; y += kAdam7RowInc[pass], first = false) {
            auto [row, prev] = rows.Next(n, first);
            UnfilterRow(row[0], row + 1, prev, n, bpp);
            convert(y, row + 1, kAdam7ColStart[pass], kAdam7ColInc[pass], cols);
        }
    }
}

}  // namespace

void SetPngInflatePath(TPngInflatePath path) { g_inflatePath = path; }
TPngInflatePath PngInflatePath() { return g_inflatePath; }
std::uint64_t PngWholeBufferDecodes() { return g_wholeBufferDecodes; }

bool TChunkIDAT::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    name_ = name;
    TChunkIHDR* h = owner_->Header();
    if (!h || !h->HasImageData()) throw EPNGHeaderNotPresent();
    h->RebuildGrayRamp();
    const TPngLayout layout = h->Layout();

    // A 16-bit gray or RGB picture whose key is known keeps a mask of the
    // pixels that match it in all 16 bits.
    std::array<std::uint16_t, 3> key{};
    const auto* trns = dynamic_cast<const TChunktRNS*>(owner_->FindChunk("tRNS"));
    const bool keyed = h->BitDepth == 16 && (h->ColorType == COLOR_GRAYSCALE || h->ColorType == COLOR_RGB) && trns &&
                       trns->KeySamples(h->ColorType, key);
    if (keyed) h->PrepareKeyMask();
    TRowConverter convert(*h, owner_->GammaTable(), keyed ? key.data() : nullptr);

    // The whole-buffer path needs the inflated image data beside the image
    // buffer, within the picture limit; the compressed data it gathers is
    // bounded by what deflate can take for that much raw data.
    const std::size_t held = layout.ImageBytes + layout.AlphaBytes + layout.LowBytes;
    const bool whole = PngInflatePath() == TPngInflatePath::pngWholeBuffer &&
                       layout.RawBytes <= MaxPictureBytes() - std::min(MaxPictureBytes(), held);
    TIdatRun run(stream, name, size);
    if (whole) {
        run.Gather(layout.RawBytes + layout.RawBytes / 16 + 4096);
        // Every byte is written by a successful inflation: no fill.
        TPixelBytes raw;
        bool room = true;
        try {
            raw.resize(layout.RawBytes);
        } catch (const std::bad_alloc&) {
            room = false;  // read as a stream instead
        }
        if (room && InflateWhole(run.Data(), {raw.data(), layout.RawBytes})) {
            TBufferedRows rows(raw.data(), layout.ScanLineBytes);
            DecodeRows(*h, layout, rows, convert);
            ++g_wholeBufferDecodes;
            return true;
        }
    }
    TStreamingRows rows(run, layout.RawBytes, layout.ScanLineBytes);
    DecodeRows(*h, layout, rows, convert);
    return true;
}

// ---------------------------------------------------------------------------
// Rows one at a time

struct TPngIdatRows::TState {
    TChunkIHDR& Header;
    TPngLayout Layout;
    TIdatRun Run;
    TStreamingRows Rows;
    TRowConverter Convert;
    std::uint32_t Y = 0;
    TState(TPNGObject& owner, TStream& stream, const std::string& type, std::uint32_t size)
        : Header(*owner.Header()),
          Layout(CheckPngLayout(Header.Fields())),
          Run(stream, type, size),
          Rows(Run, Layout.RawBytes, Layout.ScanLineBytes),
          Convert(Header, owner.GammaTable(), nullptr) {}
};

TPngIdatRows::TPngIdatRows(TPNGObject& owner, TStream& stream, const std::string& type, std::uint32_t size)
    : s_(std::make_unique<TState>(owner, stream, type, size)) {}

TPngIdatRows::~TPngIdatRows() = default;

void TPngIdatRows::Next(std::uint8_t* row) {
    TState& s = *s_;
    const std::size_t n = s.Layout.ScanLineBytes;
    auto [data, prev] = s.Rows.Next(n, s.Y == 0);
    UnfilterRow(data[0], data + 1, prev, n, s.Layout.FilterBpp);
    s.Convert.SetTarget(row);
    s.Convert(s.Y, data + 1, 0, 1, s.Header.Width);
    ++s.Y;
}

const std::uint8_t* TPngIdatRows::NextSamples() {
    TState& s = *s_;
    const std::size_t n = s.Layout.ScanLineBytes;
    auto [data, prev] = s.Rows.Next(n, s.Y == 0);
    UnfilterRow(data[0], data + 1, prev, n, s.Layout.FilterBpp);
    ++s.Y;
    return data + 1;
}

}  // namespace vx
