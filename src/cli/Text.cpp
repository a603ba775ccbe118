#include "cli/Text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/Errors.h"
#include "platform/Translation.h"

namespace vx::cli {

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Compared as unsigned, so the bytes of accented UTF-8 letters pass unchanged; where char
        // is signed they would be negative and count as control characters. An escape byte comes
        // out as \x1B.
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(c));
                out += buf;
            }
        }
    }
    return out;
}

std::string PrintableMessage(const std::string& text) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
        out += Printable(text.substr(from, at - from)) + "\n";
    return out + Printable(text.substr(from));
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], 0 when invalid.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return 0;
    // A sequence cut off by the end of the text is invalid.
    if (i + len > s.size()) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 0x03 and gives (0x03 << 6) | 0x29 =
    // 0xE9.
    for (std::size_t k = 1; k < len; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const std::uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80, for example, decodes to 0, which is below the two-byte minimum of 0x80.
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
            ++i;
        } else {
            const std::size_t len = Utf8Length(text, i);
            if (len == 0) {
                // U+FFFD in UTF-8. Only one byte is skipped, so a valid sequence starting at the
                // next byte is kept.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text, i, len);
                i += len;
            }
        }
    }
    out += '"';
    return out;
}

bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = Utf8Length(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string Base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::string JsonName(const std::string& key, const std::string& name) {
    std::string member = JsonString(key) + ":" + JsonString(name);
    if (!IsUtf8(name)) member += "," + JsonString(key + "_b64") + ":\"" + Base64(name) + "\"";
    return member;
}

std::string IsoTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const long offset = tm.tm_gmtoff / 60;  // minutes east of UTC
    // The sign is printed apart from the digits: -210 minutes gives "-03:30", where dividing the
    // negative value would put a minus in both parts.
    const long a = offset < 0 ? -offset : offset;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

namespace {
// Levenshtein distance in a single row: row[j] is the cost of turning the first i characters of a
// into the first j of b, and diag keeps the value the previous row had at j - 1. A swap of
// neighbours counts as two edits, so "bacth" is 2 away from "batch".
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}
}  // namespace

std::string ClosestCommand(const std::string& word) {
    static const char* const commands[] = {"convert", "decode", "info", "batch", "watch", "presets", "help"};
    std::string best;
    std::size_t bestDistance = 3;
    for (const char* c : commands) {
        const std::string cmd = c;
        if (word.size() >= 2 && cmd.compare(0, word.size(), word) == 0) return cmd;
        const std::size_t d = EditDistance(word, cmd);
        if (d < bestDistance) {
            bestDistance = d;
            best = cmd;
        }
    }
    return best;
}

std::string ErrorMessage(const std::exception& error) {
    std::string text = error.what();
    if (const auto* file = dynamic_cast<const EFileStreamError*>(&error); file && file->SystemError() != 0)
        text = TrFormat("%s : %s", {text, SystemErrorText(file->SystemError())});
    return text;
}

}  // namespace vx::cli
