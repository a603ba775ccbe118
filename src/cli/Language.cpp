#include "cli/Language.h"

#include <sys/stat.h>
#include <unistd.h>

#include <libintl.h>

#include <clocale>
#include <cstdlib>

#include "platform/Translation.h"

namespace vx::cli {

namespace {

constexpr const char* kDomain = "veloximag-cli";
// "fr_FR.UTF-8" -> "fr"; "C.UTF-8" -> "C".
std::string LanguageOf(const std::string& locale) {
    const std::size_t end = locale.find_first_of("_.@");
    return locale.substr(0, end);
}

bool IsCLocale(const std::string& locale) {
    const std::string language = LanguageOf(locale);
    return language == "C" || language == "POSIX";
}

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

std::string CatalogueFolder() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, std::size_t(n));
    dir.erase(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/'));
    const std::string file = std::string("/en/LC_MESSAGES/") + kDomain + ".mo";
    for (const std::string& root : {dir + "/../share/locale", dir + "/../locale"}) {
        struct stat st {};
        if (::stat((root + file).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return root;
    }
    return {};
}

const char* EnglishText(const char* french) {
    // gettext gives back its argument itself when it has no translation.
    const char* english = ::dgettext(kDomain, french);
    return english == french ? nullptr : english;
}

bool BindEnglishCatalogue(const std::string& folder) {
    if (folder.empty()) return false;
    if (!std::setlocale(LC_MESSAGES, "") || IsCLocale(std::setlocale(LC_MESSAGES, nullptr)))
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    ::setenv("LANGUAGE", "en", 1);
    if (!::bindtextdomain(kDomain, folder.c_str()) || !::bind_textdomain_codeset(kDomain, "UTF-8")) return false;
    // A text every catalogue of ours holds: without its translation gettext
    // is not reading the catalogue (no C.UTF-8 on this system, say).
    return EnglishText("Mémoire insuffisante") != nullptr;
}

void SetUpLanguage() {
    if (ChooseLanguage() != TLanguage::English) {
        SetTranslationLookup(nullptr);
        return;
    }
    if (BindEnglishCatalogue(CatalogueFolder())) SetTranslationLookup(&EnglishText);
}

}  // namespace vx::cli
