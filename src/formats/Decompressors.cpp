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

TDecodeResult TPCXRLE::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
    const std::size_t n = source.size();
    std::size_t i = 0, o = 0;
    while (o < dest.size() && i < n) {
        // Eight literals at a time while none of them has both top bits set.
        while (dest.size() - o >= 8 && n - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, source.data() + i, 8);
            if ((w & (w << 1)) & 0x8080808080808080ull) break;
            std::memcpy(dest.data() + o, &w, 8);
            o += 8;
            i += 8;
        }
        if (o >= dest.size() || i >= n) break;
        const std::uint8_t b = source[i++];
        if ((b & 0xC0) == 0xC0) {
            if (i >= n) break;
            Fill(dest, o, b & 63u, source[i++]);
        } else {
            dest[o++] = b;
        }
    }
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

TDecodeResult TTargaRLE::Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest, bool endOfData) {
    const std::size_t s = pixelBytes_;
    if (s == 0) return {};
    const std::size_t n = source.size();
    std::size_t i = 0, o = 0;
    while (o < dest.size()) {
        if (pending_ == 0) {
            if (i >= n) break;
            const std::uint8_t h = source[i];
            const std::size_t count = (h & 127u) + 1;
            if (h & 0x80) {
                if (n - i < 1 + s) break;  // the run's pixel is not all there yet
                std::memcpy(pixel_, source.data() + i + 1, s);
                i += 1 + s;
                run_ = true;
            } else {
                ++i;
                run_ = false;
            }
            pending_ = count;
        }
        // Pixels that still fit, the last one possibly cut by dest's end.
        const std::size_t room = (dest.size() - o + s - 1) / s;
        if (run_) {
            const std::size_t k = std::min(pending_, room);
            for (std::size_t p = 0; p < k; ++p) Copy(dest, o, pixel_, s);
            pending_ -= k;
        } else {
            std::size_t k = std::min({pending_, room, (n - i) / s});
            if (k == 0) {
                // Part of one pixel is left: written only when no more data comes.
                if (endOfData && i < n) {
                    Copy(dest, o, source.data() + i, n - i);
                    i = n;
                    --pending_;
                }
                break;
            }
            Copy(dest, o, source.data() + i, k * s);
            i += k * s;
            pending_ -= k;
        }
    }
    return {i, o};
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
