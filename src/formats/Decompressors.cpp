#include "formats/Decompressors.h"

#include <algorithm>
#include <cstring>

#include "platform/Errors.h"

namespace vx {

namespace {

// Appends count copies of value to dest at pos, clipped at dest's end.
inline void Fill(std::span<std::uint8_t> dest, std::size_t& pos, std::size_t count, std::uint8_t value) {
    const std::size_t n = std::min(count, dest.size() - pos);
    if (n) std::memset(dest.data() + pos, value, n);
    pos += n;
}

// Appends count bytes of src to dest at pos, clipped at dest's end.
inline void Copy(std::span<std::uint8_t> dest, std::size_t& pos, const std::uint8_t* src, std::size_t count) {
    const std::size_t n = std::min(count, dest.size() - pos);
    if (n) std::memcpy(dest.data() + pos, src, n);
    pos += n;
}

const char* const kTiffLzwError = "TIF LZW: invalid opcode.";
const char* const kGifLzwError = "GIF LZW: invalid opcode.";

}  // namespace

TDecodeResult TDecoder::Decode(const std::uint8_t*& source, std::uint8_t* dest, std::int32_t packedSize,
                               std::int32_t unpackedSize) {
    const std::size_t packed = packedSize > 0 ? std::size_t(packedSize) : 0;
    const std::size_t unpacked = unpackedSize > 0 ? std::size_t(unpackedSize) : 0;
    const TDecodeResult r = Decode(std::span<const std::uint8_t>(source, packed), std::span<std::uint8_t>(dest, unpacked));
    if (AdvancesSource()) source += r.Consumed;
    return r;
}

// ---------------------------------------------------------------------------
// LZW

void TLZWDecoderBase::Reset(const Flavour& f) {
    codeWidth_ = f.InitialWidth;
    codeMask_ = (1u << codeWidth_) - 1;
    nextFree_ = f.ClearCode + 2;
    previous_ = kNoCode;
}

std::size_t TLZWDecoderBase::EmitString(const Flavour& f, unsigned code, std::span<std::uint8_t> dest,
                                        std::size_t pos, std::uint8_t& first) {
    // Walk the prefix chain onto the stack, last byte first. An entry's prefix
    // is always a smaller code, so the chain ends at a literal within 4096
    // steps; the depth check keeps the stack safe regardless.
    std::size_t depth = 0;
    unsigned c = code;
    while (c >= f.ClearCode) {
        if (depth >= stack_.size() - 1) throw Exception(f.Error);
        stack_[depth++] = suffix_[c];
        c = prefix_[c];
    }
    stack_[depth++] = std::uint8_t(c);
    first = std::uint8_t(c);
    std::size_t written = 0;
    while (depth > 0 && pos + written < dest.size()) dest[pos + written++] = stack_[--depth];
    return written;
}

TDecodeResult TLZWDecoderBase::Run(const Flavour& f, std::span<const std::uint8_t> source,
                                   std::span<std::uint8_t> dest) {
    const unsigned endCode = f.ClearCode + 1;
    Reset(f);
    TDecodeResult r;
    std::uint32_t bits = 0;
    unsigned bitCount = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (f.MsbFirst) {
            bits = (bits << 8) | source[i];  // new bits enter below the unused ones
        } else {
            bits |= std::uint32_t(source[i]) << bitCount;  // ... or above them
        }
        bitCount += 8;
        r.Consumed = i + 1;
        while (bitCount >= codeWidth_) {
            unsigned code;
            if (f.MsbFirst) {
                bitCount -= codeWidth_;
                code = (bits >> bitCount) & codeMask_;
                bits &= (std::uint32_t(1) << bitCount) - 1;
            } else {
                code = bits & codeMask_;
                bits >>= codeWidth_;
                bitCount -= codeWidth_;
            }
            if (code == endCode || out >= dest.size()) {
                r.Produced = out;
                return r;
            }
            if (code == f.ClearCode) {
                Reset(f);
                continue;
            }
            if (code > nextFree_) throw Exception(f.Error);
            if (previous_ == kNoCode) {
                // The first code after a clear must be a literal.
                if (code >= f.ClearCode) throw Exception(f.Error);
                dest[out++] = std::uint8_t(code);
                firstByte_ = std::uint8_t(code);
                previous_ = code;
                continue;
            }
            std::uint8_t first = 0;
            if (code == nextFree_) {
                // KwKwK: the previous string followed by its own first byte.
                out += EmitString(f, previous_, dest, out, first);
                if (out < dest.size()) dest[out++] = first;
            } else {
                out += EmitString(f, code, dest, out, first);
            }
            // A full table takes no more entries until the next clear code.
            if (nextFree_ < kTableSize) {
                prefix_[nextFree_] = std::uint16_t(previous_);
                suffix_[nextFree_] = first;
                ++nextFree_;
                if (nextFree_ + f.EarlyChange >= (1u << codeWidth_) && codeWidth_ < 12) {
                    ++codeWidth_;
                    codeMask_ = (1u << codeWidth_) - 1;
                }
            }
            firstByte_ = first;
            previous_ = code;
        }
    }
    r.Produced = out;
    return r;
}

TDecodeResult TTIFFLZW::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
    return Run({256, 9, 1, true, kTiffLzwError}, source, dest);
}

TDecodeResult TGIFLZW::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
    if (InitialCodeSize > 11) throw Exception(kGifLzwError);
    return Run({1u << InitialCodeSize, unsigned(InitialCodeSize) + 1, 0, false, kGifLzwError}, source, dest);
}

// ---------------------------------------------------------------------------
// Run-length schemes

TDecodeResult TPackbitsRLE::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
    const std::size_t n = source.size();
    std::size_t i = 0, o = 0;
    while (i < n) {
        const int c = std::int8_t(source[i++]);
        if (c >= 0) {
            const std::size_t count = std::min(std::size_t(c) + 1, n - i);
            Copy(dest, o, source.data() + i, count);
            i += count;
        } else if (c != -128) {
            if (i >= n) break;
            Fill(dest, o, std::size_t(1 - c), source[i++]);
        }
    }
    return {i, o};
}

namespace {

// ZSoft PCX run-length from source[i] into dest[o] until one of them is
// used up; a run longer than dest's rest sets carry to what is left of it.
// A run byte without its value ends the call without being consumed.
void DecodePcxRuns(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest, std::size_t& i, std::size_t& o,
                   std::size_t& carry, std::uint8_t& carryValue) {
    const std::size_t n = source.size();
    // Far from the ends of both, a run is stored as whole 8-byte words of its
    // value: a run is at most 63 bytes, so the words stay inside dest (a call
    // of memset per run costs more than the decoding).
    while (dest.size() - o >= 64 && n - i >= 2) {
        const std::uint8_t b = source[i];
        if ((b & 0xC0) != 0xC0) {
            dest[o++] = b;
            ++i;
            continue;
        }
        const std::uint64_t fill = source[i + 1] * 0x0101010101010101ull;
        const std::size_t count = b & 63u;
        i += 2;
        for (std::size_t k = 0; k < count; k += 8) std::memcpy(dest.data() + o + k, &fill, 8);
        o += count;
    }
    while (o < dest.size() && i < n) {
        const std::uint8_t b = source[i];
        if ((b & 0xC0) == 0xC0) {
            if (i + 1 >= n) break;
            const std::size_t count = b & 63u;
            const std::size_t k = std::min(count, dest.size() - o);
            std::memset(dest.data() + o, source[i + 1], k);
            o += k;
            carry = count - k;
            carryValue = source[i + 1];
            i += 2;
        } else {
            dest[o++] = b;
            ++i;
        }
    }
}

}  // namespace

TDecodeResult TPCXRLE::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
    std::size_t i = 0, o = 0, carry = 0;
    std::uint8_t value = 0;
    DecodePcxRuns(source, dest, i, o, carry, value);
    // A run byte at the source's end is used up with it.
    if (o < dest.size() && i < source.size()) i = source.size();
    return {i, o};
}

TDecodeResult TPCXRLEStream::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
    std::size_t o = std::min(pendingCount_, dest.size());
    if (o) std::memset(dest.data(), pendingValue_, o);
    pendingCount_ -= o;
    std::size_t i = 0;
    DecodePcxRuns(source, dest, i, o, pendingCount_, pendingValue_);
    return {i, o};
}

TDecodeResult TSGIRLE::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
    const std::size_t n = source.size();
    const std::size_t s = SampleSize == 2 ? 2 : 1;
    std::size_t i = 0, o = 0;
    while (i + s <= n) {
        // The control's low byte holds the count and the copy flag; a 2-byte
        // control is big-endian, so that is its second byte.
        const std::uint8_t control = source[i + s - 1];
        i += s;
        const std::size_t count = control & 0x7F;
        if (count == 0) break;
        if (control & 0x80) {
            for (std::size_t k = 0; k < count; ++k) {
                if (i + s > n) return {n, o};
                if (o < dest.size()) dest[o++] = source[i];
                i += s;
            }
        } else {
            if (i + s > n) return {n, o};
            const std::uint8_t v = source[i];
            i += s;
            Fill(dest, o, count, v);
        }
    }
    return {std::min(i, n), o};
}

TDecodeResult TCUTRLE::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
    const std::size_t n = source.size();
    if (n < 2) return {n, 0};
    std::size_t i = 2, o = 0;
    while (i < n) {
        const std::uint8_t c = source[i++];
        if (c == 0) break;
        const std::size_t count = c & 0x7F;
        if (c & 0x80) {
            if (i >= n) break;
            Fill(dest, o, count, source[i++]);
        } else {
            const std::size_t k = std::min(count, n - i);
            Copy(dest, o, source.data() + i, k);
            i += k;
        }
    }
    return {i, o};
}

TDecodeResult TRLADecoder::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
    const std::size_t n = source.size();
    std::size_t i = 0, o = 0;
    while (i < n) {
        const int c = std::int8_t(source[i++]);
        if (c >= 0) {
            if (i >= n) break;
            Fill(dest, o, std::size_t(c) + 1, source[i++]);
        } else {
            const std::size_t k = std::min(std::size_t(-c), n - i);
            Copy(dest, o, source.data() + i, k);
            i += k;
        }
    }
    return {i, o};
}

int TargaPixelBytes(int pixelBits) {
    switch (pixelBits) {
        case 8: return 1;
        case 15:
        case 16: return 2;
        case 24: return 3;
        case 32: return 4;
        default: return 0;
    }
}

TTargaRLE::TTargaRLE(int pixelBits) : pixelBytes_(std::size_t(TargaPixelBytes(pixelBits))) {}

namespace {

// Copies n bytes; most packets are a few pixels long, for which a loop beats
// a call of memcpy.
inline void CopySmall(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
    if (n > 32) {
        std::memcpy(d, s, n);
        return;
    }
    for (std::size_t k = 0; k < n; ++k) d[k] = s[k];
}

// n bytes of copies of the pixel of pixelBytes bytes at pixel.
inline void FillPixel(std::uint8_t* d, const std::uint8_t* pixel, std::size_t pixelBytes, std::size_t n) {
    const std::size_t first = std::min(n, pixelBytes);
    for (std::size_t k = 0; k < first; ++k) d[k] = pixel[k];
    // Each further byte repeats the one a pixel before it; for long runs in
    // doubling blocks.
    std::size_t done = first;
    if (n > 64) {
        while (done * 2 <= n) {
            std::memcpy(d + done, d, done);
            done *= 2;
        }
    }
    for (std::size_t k = done; k < n; ++k) d[k] = d[k - pixelBytes];
}

}  // namespace

// The decoding loop for one pixel size S, so that the divisions by the pixel
// size are by a constant.
template <std::size_t S>
TDecodeResult TTargaRLE::DecodePixels(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest,
                                      bool endOfData) {
    const std::size_t n = source.size();
    const std::uint8_t* const src = source.data();
    std::uint8_t* const out = dest.data();
    std::size_t i = 0, o = 0;
    while (o < dest.size()) {
        if (pending_ == 0) {
            if (i >= n) break;
            const std::uint8_t h = src[i];
            const std::size_t count = (h & 127u) + 1;
            if (h & 0x80) {
                if (n - i < 1 + S) break;  // the run's pixel is not all there yet
                std::memcpy(pixel_, src + i + 1, S);
                i += 1 + S;
                run_ = true;
            } else {
                ++i;
                run_ = false;
            }
            pending_ = count;
        }
        // Pixels that still fit, the last one possibly cut by dest's end.
        const std::size_t room = dest.size() - o;
        const std::size_t roomPixels = (room + S - 1) / S;
        if (run_) {
            const std::size_t k = std::min(pending_, roomPixels);
            const std::size_t bytes = std::min(k * S, room);
            FillPixel(out + o, pixel_, S, bytes);
            o += bytes;
            pending_ -= k;
        } else {
            const std::size_t k = std::min({pending_, roomPixels, (n - i) / S});
            if (k == 0) {
                // Part of one pixel is left: written only when no more data comes.
                if (endOfData && i < n) {
                    const std::size_t bytes = std::min(n - i, room);
                    CopySmall(out + o, src + i, bytes);
                    o += bytes;
                    i = n;
                    --pending_;
                }
                break;
            }
            const std::size_t bytes = std::min(k * S, room);
            CopySmall(out + o, src + i, bytes);
            o += bytes;
            i += k * S;
            pending_ -= k;
        }
    }
    return {i, o};
}

TDecodeResult TTargaRLE::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest, bool endOfData) {
    switch (pixelBytes_) {
        case 1: return DecodePixels<1>(source, dest, endOfData);
        case 2: return DecodePixels<2>(source, dest, endOfData);
        case 3: return DecodePixels<3>(source, dest, endOfData);
        case 4: return DecodePixels<4>(source, dest, endOfData);
        default: return {};
    }
}

TDecodeResult DecodeTargaRLE(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest, int pixelBits) {
    TTargaRLE rle(pixelBits);
    if (rle.PixelBytes() == 0) return {};
    TDecodeResult r = rle.Decode(source, dest, true);
    if (r.Produced < dest.size()) {
        r.Consumed = source.size();  // the source ended inside a packet
    } else if (rle.PendingLiteral()) {
        r.Consumed += std::min(rle.PendingPixels() * rle.PixelBytes(), source.size() - r.Consumed);
    }
    return r;
}

}  // namespace vx
