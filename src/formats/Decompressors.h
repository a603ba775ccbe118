// Decoders that expand compressed pixel data into raw bytes: the LZW flavours
// of TIFF and GIF and the run-length schemes of PackBits, PCX, SGI, Dr. Halo
// CUT, Wavefront RLA and Truevision TGA. They know nothing about pictures:
// bytes in, bytes out; the reader decides what the bytes mean.
//
// Every decoder reads only inside its source span and writes only inside its
// destination span, whatever the data declares. Output the data would produce
// past the end of the destination is dropped; a source that ends early ends
// the call. Each call reports how many bytes it consumed and produced.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vx {

struct TDecodeResult {
    std::size_t Consumed = 0;  // source bytes used
    std::size_t Produced = 0;  // destination bytes written
};

class TDecoder {
public:
    virtual ~TDecoder() = default;

    // Decodes source (PackedSize = source.size()) into dest (UnpackedSize =
    // dest.size()).
    virtual TDecodeResult Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) = 0;

    // Pointer form: packedSize bytes at source, unpackedSize bytes at dest
    // (negative sizes count as 0). Only decoders whose AdvancesSource() is
    // true move source forward, to the first byte they did not use; with the
    // others the caller moves its own pointer.
    TDecodeResult Decode(const std::uint8_t*& source, std::uint8_t* dest, std::int32_t packedSize,
                         std::int32_t unpackedSize);

    virtual bool AdvancesSource() const { return false; }

    // None of these decoders compresses.
    virtual void Encode() {}
};

// LZW tables shared by the two LZW flavours. Codes below the clear code are
// literal bytes; every other entry is the string of its prefix code followed
// by its suffix byte, and its prefix is always a smaller code.
class TLZWDecoderBase : public TDecoder {
protected:
    static constexpr unsigned kTableSize = 4096;
    static constexpr unsigned kNoCode = 4096;

    struct Flavour {
        unsigned ClearCode;
        unsigned InitialWidth;
        unsigned EarlyChange;  // 1: the width grows one code early (TIFF)
        bool MsbFirst;         // bit order of the packed codes
        const char* Error;     // message for a code that refers to no entry
    };
    TDecodeResult Run(const Flavour& f, std::span<const std::uint8_t> source, std::span<std::uint8_t> dest);

private:
    void Reset(const Flavour& f);
    // Writes the string of code at dest[pos], clipped at dest's end; first
    // receives the string's first byte. Returns the bytes written.
    std::size_t EmitString(const Flavour& f, unsigned code, std::span<std::uint8_t> dest, std::size_t pos,
                           std::uint8_t& first);

    std::array<std::uint16_t, kTableSize> prefix_{};
    std::array<std::uint8_t, kTableSize> suffix_{};
    std::array<std::uint8_t, kTableSize> stack_{};
    unsigned codeWidth_ = 9;
    unsigned codeMask_ = 511;
    unsigned nextFree_ = 258;
    unsigned previous_ = kNoCode;
    std::uint8_t firstByte_ = 0;
};

// TIFF 6.0 LZW (section 13): codes packed most significant bit first, clear
// code 256, end code 257, the code width grows one code early (at 511, 1023
// and 2047). The tables start reset on every call. A code that refers to an
// entry not yet defined raises Exception "TIF LZW: invalid opcode.".
class TTIFFLZW : public TLZWDecoderBase {
public:
    TDecodeResult Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) override;
    using TDecoder::Decode;
};

// GIF89a LZW (appendix F): codes packed least significant bit first, clear
// code 2^s, end code 2^s + 1 for the initial code size s (1 to 11). A code
// that refers to an entry not yet defined, or a code size above 11,
// raises Exception "GIF LZW: invalid opcode.". Once the table holds 4096
// entries no more are added until the next clear code (deferred clear).
class TGIFLZW : public TLZWDecoderBase {
public:
    std::uint8_t InitialCodeSize = 8;
    TDecodeResult Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) override;
    using TDecoder::Decode;
};

// PackBits (TIFF 6.0, section 9): a signed control byte n; 0..127 copies the
// next n + 1 bytes, -1..-127 repeats the next byte 1 - n times, -128 is a
// no-op. Runs until the source is used up.
class TPackbitsRLE : public TDecoder {
public:
    TDecodeResult Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) override;
    using TDecoder::Decode;
};

// ZSoft PCX run-length: a byte with both top bits set repeats the next byte
// (byte and 63) times, any other byte stands for itself. Runs until the
// destination is full (runs carry on across rows) or the source ends.
class TPCXRLE : public TDecoder {
public:
    TDecodeResult Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) override;
    using TDecoder::Decode;
};

// The same run-length over many calls, for a picture decoded a row at a time
// from data read in pieces: a run cut by the end of one call's dest goes on
// at the start of the next one's, and a run byte at the end of the source is
// left unconsumed until the next call brings its value. Decoding all rows
// this way gives the bytes TPCXRLE gives for all rows at once.
class TPCXRLEStream {
public:
    TDecodeResult Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest);

private:
    std::size_t pendingCount_ = 0;
    std::uint8_t pendingValue_ = 0;
};

// SGI image run-length, one row: control values whose low seven bits are a
// count (0 ends the row) and whose bit 7 means "copy count samples" (else:
// repeat the next sample count times). With 2-byte samples the control is a
// big-endian 16-bit value and only the most significant byte of each sample
// is output, so the output has one byte per sample.
class TSGIRLE : public TDecoder {
public:
    int SampleSize = 1;  // 1 or 2
    TDecodeResult Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) override;
    using TDecoder::Decode;
};

// Dr. Halo CUT, one row: a 2-byte row length (skipped), then control bytes;
// 0 ends the row, the low seven bits are a count, with bit 7 set the next
// byte is repeated count times, otherwise count bytes are copied. Consumed
// stops right after the terminating zero; the pointer form advances source.
class TCUTRLE : public TDecoder {
public:
    TDecodeResult Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) override;
    using TDecoder::Decode;
    bool AdvancesSource() const override { return true; }
};

// Wavefront RLA channel run-length: a signed byte n; n >= 0 repeats the next
// byte n + 1 times, n < 0 copies the next -n bytes. Runs until the source is
// used up.
class TRLADecoder : public TDecoder {
public:
    TDecodeResult Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) override;
    using TDecoder::Decode;
};

// Truevision TGA run-length packets of pixels of pixelBits (8, 15, 16, 24 or
// 32; any other depth decodes nothing), decoded as one run over many calls:
// a packet header h covers (h and 127) + 1 pixels; with bit 7 set one pixel
// follows and is repeated, otherwise that many pixels follow. A reader calls
// Decode once per row, and a packet that runs past the end of one row goes
// on into the next (TGA 2.0 asks writers to end packets at row ends; older
// writers do not, and their rows would shift otherwise).
//
// A call stops when dest is full or when the source holds no further whole
// piece: a run packet is taken only together with its pixel, literal pixels
// one whole pixel at a time. A caller that reads the data in chunks passes
// the unconsumed tail again, followed by the next chunk. With endOfData the
// source is all that is left: the bytes of a literal pixel cut by its end
// are still written.
class TTargaRLE {
public:
    explicit TTargaRLE(int pixelBits);

    // Bytes per pixel, 0 for a depth the decoder does not know.
    std::size_t PixelBytes() const { return pixelBytes_; }
    TDecodeResult Decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest, bool endOfData = false);
    // Pixels of the current packet that no call has output yet.
    std::size_t PendingPixels() const { return pending_; }
    // True when those pixels are literal ones, still to be read from the source.
    bool PendingLiteral() const { return pending_ != 0 && !run_; }

private:
    template <std::size_t S>
    TDecodeResult DecodePixels(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest, bool endOfData);

    std::size_t pixelBytes_;
    std::size_t pending_ = 0;
    bool run_ = false;
    std::uint8_t pixel_[4] = {};
};

// One call of TTargaRLE over all of source: decodes until dest is full.
// Packets are never split, so a last packet that runs past the end of dest is
// consumed whole and its pixels past the end are dropped; a source that ends
// inside a packet counts as consumed to its end.
TDecodeResult DecodeTargaRLE(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest, int pixelBits);

// Bytes per pixel of a TGA pixel depth, 0 for a depth the decoder does not know.
int TargaPixelBytes(int pixelBits);

}  // namespace vx
