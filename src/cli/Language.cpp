#include "cli/Language.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/Translation.h"

namespace vx::cli {

namespace {

constexpr const char* kDomain = "veloximag-cli";
// Far above what the program's texts take: a bigger file is not ours.
constexpr std::uint64_t kMaxCatalogBytes = 8u << 20;

// "fr_FR.UTF-8" -> "fr"; "C.UTF-8" -> "C".
std::string LanguageOf(const std::string& locale) {
    const std::size_t end = locale.find_first_of("_.@");
    return locale.substr(0, end);
}

bool IsCLocale(const std::string& locale) {
    const std::string language = LanguageOf(locale);
    return language == "C" || language == "POSIX";
}

TCatalog* gCatalog = nullptr;

const char* LookUp(const char* french) { return gCatalog ? gCatalog->Find(french) : nullptr; }

}  // namespace

TLanguage ChooseLanguage(const std::function<const char*(const char*)>& env) {
    auto get = [&](const char* name) -> std::string {
        const char* v = env ? env(name) : std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = get(name);
        if (!locale.empty()) break;
    }
    if (locale.empty() || IsCLocale(locale)) return TLanguage::French;
    const std::string list = get("LANGUAGE");
    for (std::size_t p = 0; p < list.size();) {
        std::size_t q = list.find(':', p);
        if (q == std::string::npos) q = list.size();
        const std::string language = LanguageOf(list.substr(p, q - p));
        if (language == "fr") return TLanguage::French;
        if (language == "en") return TLanguage::English;
        p = q + 1;
    }
    return LanguageOf(locale) == "fr" ? TLanguage::French : TLanguage::English;
}

bool TCatalog::Load(const std::string& path) {
    texts_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 28 || std::uint64_t(size) > kMaxCatalogBytes) return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return false;

    // The header: magic, revision, count, the offsets of the two tables of
    // (length, offset) pairs; words in the byte order the magic shows.
    auto word = [&](std::uint64_t at, bool big) -> std::uint32_t {
        const unsigned char* b = bytes.data() + at;
        return big ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3])
                   : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0]);
    };
    const bool big = word(0, false) != 0x950412deu;
    if (word(0, big) != 0x950412deu || (word(4, big) >> 16) != 0) return false;
    const std::uint64_t count = word(8, big), originals = word(12, big), translations = word(16, big);
    const std::uint64_t total = bytes.size();
    if (count > total / 16 || originals + count * 8 > total || translations + count * 8 > total) return false;
    // A string of the table: within the file and followed by its NUL.
    auto text = [&](std::uint64_t table, std::uint64_t i, std::string& out) {
        const std::uint64_t length = word(table + i * 8, big), offset = word(table + i * 8 + 4, big);
        if (offset >= total || length >= total - offset || bytes[offset + length] != 0) return false;
        out.assign(reinterpret_cast<const char*>(bytes.data() + offset), length);
        return true;
    };
    std::unordered_map<std::string, std::string> texts;
    std::string original, translation;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!text(originals, i, original) || !text(translations, i, translation)) return false;
        // The empty text holds the catalogue's header; a text with a
        // plural form or a context is none of ours.
        if (original.empty() || translation.empty() || original.find('\0') != std::string::npos) continue;
        texts.emplace(original, translation);
    }
    texts_ = std::move(texts);
    return true;
}

const char* TCatalog::Find(const char* french) const {
    const auto it = texts_.find(french);
    return it == texts_.end() ? nullptr : it->second.c_str();
}

std::string EnglishCatalogPath() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, std::size_t(n));
    dir.erase(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/'));
    const std::string file = std::string("/en/LC_MESSAGES/") + kDomain + ".mo";
    for (const std::string& root : {dir + "/../share/locale", dir + "/../locale"}) {
        struct stat st {};
        if (::stat((root + file).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return root + file;
    }
    return {};
}

void SetUpLanguage() {
    if (ChooseLanguage() != TLanguage::English) {
        SetTranslationLookup(nullptr);
        return;
    }
    static TCatalog catalog;
    const std::string path = EnglishCatalogPath();
    if (path.empty() || !catalog.Load(path)) return;
    gCatalog = &catalog;
    SetTranslationLookup(&LookUp);
}

}  // namespace vx::cli
