#include "platform/IccText.h"

#include <algorithm>
#include <optional>

#include "platform/Errors.h"
#include "platform/Streams.h"

namespace vx {

namespace {

constexpr std::uint32_t Sig(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The tag's bytes, or an empty span when the table does not hold it inside
// the profile.
std::span<const std::uint8_t> FindTag(std::span<const std::uint8_t> profile, std::uint32_t signature) {
    ByteReader r(profile);
    const std::uint32_t declared = r.ReadU32BE();
    const std::size_t size = std::min<std::size_t>(declared, profile.size());
    r.Seek(128);
    const std::uint32_t count = r.ReadU32BE();
    if (size < 132 || (size - 132) / 12 < count) return {};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t sig = r.ReadU32BE(), offset = r.ReadU32BE(), length = r.ReadU32BE();
        if (sig != signature) continue;
        if (offset > size || length > size - offset) return {};
        return profile.subspan(offset, length);
    }
    return {};
}

// Version 2: a count of ASCII bytes (the terminating zero included), then
// the bytes. Characters outside ASCII are left out.
std::string TextDescription(ByteReader& r) {
    const std::uint32_t count = r.ReadU32BE();
    if (count > r.Remaining()) return {};
    const std::span<const std::uint8_t> text = r.ReadBytes(count);
    std::string out;
    for (const std::uint8_t c : text) {
        if (c == 0 || out.size() == kMaxIccDescriptionChars) break;
        if (c < 0x80) out += char(c);
    }
    return out;
}

// Version 4: records of language, country, length and offset (from the
// tag's start) of UTF-16BE text.
std::string MultiLocalized(std::span<const std::uint8_t> tag, ByteReader& r) {
    const std::uint32_t count = r.ReadU32BE(), recordSize = r.ReadU32BE();
    if (recordSize < 12 || count == 0 || (tag.size() - 16) / recordSize < count) return {};
    std::optional<std::pair<std::uint32_t, std::uint32_t>> french, english, first;
    for (std::uint32_t i = 0; i < count; ++i) {
        r.Seek(16 + std::size_t(i) * recordSize);
        const std::uint16_t language = r.ReadU16BE();
        r.Skip(2);  // country
        const std::uint32_t length = r.ReadU32BE(), offset = r.ReadU32BE();
        const std::pair<std::uint32_t, std::uint32_t> text{offset, length};
        if (!first) first = text;
        if (!french && language == ('f' << 8 | 'r')) french = text;
        if (!english && language == ('e' << 8 | 'n')) english = text;
        if (french) break;
    }
    const auto [offset, length] = french ? *french : english ? *english : *first;
    if (offset > tag.size() || length > tag.size() - offset) return {};
    ByteReader t(tag.subspan(offset, length));
    std::string out;
    for (std::size_t chars = 0; t.Remaining() >= 2 && chars < kMaxIccDescriptionChars; ++chars) {
        std::uint32_t c = t.ReadU16BE();
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && t.Remaining() >= 2) {
            const std::uint32_t low = t.ReadU16BE();
            if (low < 0xDC00 || low > 0xDFFF) break;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            break;
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::string ReadIccDescription(std::span<const std::uint8_t> profile) {
    try {
        const std::span<const std::uint8_t> tag = FindTag(profile, Sig("desc"));
        if (tag.size() < 12) return {};
        ByteReader r(tag);
        const std::uint32_t type = r.ReadU32BE();
        r.Skip(4);  // reserved
        if (type == Sig("desc")) return TextDescription(r);
        if (type == Sig("mluc") && tag.size() >= 16) return MultiLocalized(tag, r);
    } catch (const EReadError&) {
    }
    return {};
}

}  // namespace vx
