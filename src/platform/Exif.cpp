#include "platform/Exif.h"

#include <cstring>

#include "platform/Errors.h"
#include "platform/Streams.h"

namespace vx {

namespace {

constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
// IFD0 of a camera file has a few dozen entries; a count beyond the block's
// size is refused by the reads anyway, this only keeps the walk short.
constexpr unsigned kMaxEntries = 1024;

struct TiffReader {
    ByteReader r;
    bool little;
    std::uint16_t U16() { return little ? r.ReadU16LE() : r.ReadU16BE(); }
    std::uint32_t U32() { return little ? r.ReadU32LE() : r.ReadU32BE(); }
};

bool IsTiffHeader(std::span<const std::uint8_t> b) {
    if (b.size() < 8) return false;
    return (b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42);
}

}  // namespace

int ExifOrientation(std::span<const std::uint8_t> exif) {
    if (!IsTiffHeader(exif)) return 0;
    TiffReader t{ByteReader(exif), exif[0] == 'I'};
    try {
        t.r.Skip(4);
        const std::uint32_t ifd0 = t.U32();
        if (ifd0 < 8 || ifd0 >= exif.size()) return 0;
        t.r.Seek(ifd0);
        const unsigned count = t.U16();
        if (count > kMaxEntries) return 0;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint16_t tag = t.U16();
            const std::uint16_t type = t.U16();
            const std::uint32_t n = t.U32();
            // A SHORT of count 1 sits in the first two bytes of the value field.
            const std::uint16_t value = t.U16();
            t.r.Skip(2);
            if (tag != kTagOrientation) continue;
            if (type != kTypeShort || n != 1 || value < 1 || value > 8) return 0;
            return value;
        }
    } catch (const EReadError&) {
        // An entry table that runs past the block: no orientation.
    }
    return 0;
}

std::span<const std::uint8_t> FindTiffHeader(std::span<const std::uint8_t> payload) {
    static const std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (IsTiffHeader(payload)) return payload;
    if (payload.size() >= 6 && std::memcmp(payload.data(), kExifPrefix, 6) == 0) {
        auto rest = payload.subspan(6);
        return IsTiffHeader(rest) ? rest : std::span<const std::uint8_t>{};
    }
    // HEIF and JPEG XL Exif items start with a 4-byte big-endian offset to
    // the TIFF header (ISO/IEC 23008-12, annex A.2.1).
    if (payload.size() >= 4) {
        const std::uint32_t off = (std::uint32_t(payload[0]) << 24) | (std::uint32_t(payload[1]) << 16) |
                                  (std::uint32_t(payload[2]) << 8) | payload[3];
        if (off <= payload.size() - 4) {
            auto rest = payload.subspan(4 + off);
            if (IsTiffHeader(rest)) return rest;
            if (rest.size() >= 6 && std::memcmp(rest.data(), kExifPrefix, 6) == 0 && IsTiffHeader(rest.subspan(6)))
                return rest.subspan(6);
        }
    }
    return {};
}

}  // namespace vx
