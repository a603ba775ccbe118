#include "formats/png/PngMetadata.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "formats/png/PngChunk.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

namespace {

// The bytes up to the first zero byte, and the rest after it; false without
// a zero byte.
bool SplitAtZero(std::span<const std::uint8_t> data, std::string_view& head, std::span<const std::uint8_t>& rest) {
    const void* zero = std::memchr(data.data(), 0, data.size());
    if (!zero) return false;
    const std::size_t k = std::size_t(static_cast<const std::uint8_t*>(zero) - data.data());
    head = std::string_view(reinterpret_cast<const char*>(data.data()), k);
    rest = data.subspan(k + 1);
    return true;
}

// Typed reads in the byte order of a TIFF structure.
struct TTiffReader {
    ByteReader r;
    bool little;
    std::uint16_t U16() { return little ? r.ReadU16LE() : r.ReadU16BE(); }
    std::uint32_t U32() { return little ? r.ReadU32LE() : r.ReadU32BE(); }
};

}  // namespace

std::vector<std::uint8_t> IccProfileFromIccp(std::span<const std::uint8_t> data) {
    std::string_view keyword;
    std::span<const std::uint8_t> rest;
    // PNG standard, 11.3.3.3: a keyword of 1 to 79 bytes, method 0 (zlib).
    if (!SplitAtZero(data, keyword, rest) || keyword.empty() || keyword.size() > 79) return {};
    // The compression method: 0, zlib.
    if (rest.empty() || ByteReader(rest).ReadU8() != 0) return {};
    std::vector<std::uint8_t> profile;
    const std::size_t limit = std::min(kPngMaxIccBytes, MaxPictureBytes());
    if (!InflateZlib(rest.subspan(1), limit, profile) || !IccProfileIsSound(profile)) return {};
    return profile;
}

bool IccProfileIsSound(std::span<const std::uint8_t> profile) {
    // ICC.1:2010, 7.2: the 128-byte header begins with the profile's size;
    // the signature 'acsp' follows 32 bytes of CMM, version, class, colour
    // spaces and date; the tag table (a count, then 12 bytes a tag) follows
    // the header.
    constexpr std::size_t kBeforeSignature = 32, kHeaderBytes = 128;
    try {
        ByteReader r(profile);
        if (r.ReadU32BE() != profile.size()) return false;
        r.Skip(kBeforeSignature);
        if (std::memcmp(r.ReadBytes(4).data(), "acsp", 4) != 0) return false;
        r.Seek(kHeaderBytes);
        const std::uint32_t tags = r.ReadU32BE();
        if (tags > r.Remaining() / 12) return false;
        for (std::uint32_t i = 0; i < tags; ++i) {
            r.Skip(4);  // signature
            const std::uint32_t offset = r.ReadU32BE(), size = r.ReadU32BE();
            if (offset > profile.size() || size > profile.size() - offset) return false;
        }
        return true;
    } catch (const EReadError&) {
        return false;
    }
}

std::vector<std::uint8_t> ExifFromExifChunk(std::span<const std::uint8_t> data) {
    if (data.size() > kPngMaxExifBytes) return {};
    try {
        ByteReader r(data);
        const std::uint16_t order = r.ReadU16BE();
        if (order != 0x4949 && order != 0x4D4D) return {};  // "II", "MM"
        TTiffReader t{r, order == 0x4949};
        if (t.U16() != 42) return {};
        const std::uint32_t ifd = t.U32();
        if (ifd < 8 || ifd >= data.size()) return {};
        t.r.Seek(ifd);
        const std::uint16_t entries = t.U16();
        t.r.Skip(std::size_t(entries) * 12);
    } catch (const EReadError&) {
        return {};
    }
    return {data.begin(), data.end()};
}

bool IsXmpChunk(std::span<const std::uint8_t> data) {
    std::string_view keyword;
    std::span<const std::uint8_t> rest;
    return SplitAtZero(data, keyword, rest) && keyword == "XML:com.adobe.xmp";
}

bool XmpFromItxt(std::span<const std::uint8_t> data, std::size_t limit, std::vector<std::uint8_t>& xmp,
                 std::size_t* inflated) {
    xmp.clear();
    if (inflated) *inflated = 0;
    std::string_view keyword, language, translated;
    std::span<const std::uint8_t> rest;
    if (!SplitAtZero(data, keyword, rest) || keyword != "XML:com.adobe.xmp" || rest.size() < 2) return false;
    ByteReader flags(rest);
    const std::uint8_t compressed = flags.ReadU8(), method = flags.ReadU8();
    if (compressed > 1 || (compressed && method != 0)) return false;
    rest = rest.subspan(flags.Position());
    if (!SplitAtZero(rest, language, rest) || !SplitAtZero(rest, translated, rest)) return false;
    if (compressed) return InflateZlib(rest, limit, xmp, inflated) && !xmp.empty();
    if (rest.empty() || rest.size() > limit) return false;
    xmp.assign(rest.begin(), rest.end());
    return true;
}

}  // namespace vx
