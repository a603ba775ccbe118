// The command line's language. Its texts are written in French; in English
// they come from the catalogue veloximag-cli.mo (made from po/en.po with
// msgfmt) under LOCALEDIR/en/LC_MESSAGES, found beside the program: in
// ../share/locale once installed, in ../locale in the build tree. The
// language is chosen from the environment, not from the C library's
// locales, which a minimal system does not have: French for a French
// locale, for C and POSIX and when nothing is set; English otherwise.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

namespace vx::cli {

enum class TLanguage { French, English };

// LC_ALL, else LC_MESSAGES, else LANG gives the locale; when it is set and
// is not C or POSIX, the first entry of LANGUAGE (a list such as
// "de:en:fr") that is French or English wins over it, as gettext's own
// rule gives. env is getenv by default.
TLanguage ChooseLanguage(const std::function<const char*(const char*)>& env = {});

// The translations of a catalogue in the format msgfmt writes.
class TCatalog {
public:
    // False (and nothing kept) for a file that cannot be read or is not a
    // catalogue.
    bool Load(const std::string& path);
    // The translation of a text, or null.
    const char* Find(const char* french) const;
    std::size_t Size() const { return texts_.size(); }

private:
    std::unordered_map<std::string, std::string> texts_;
};

// Where the English catalogue is for the running program, or "" when there
// is none.
std::string EnglishCatalogPath();

// Chooses the language from the environment and, for English, installs the
// catalogue's lookup for every text the program prints. Without the
// catalogue the texts stay French.
void SetUpLanguage();

}  // namespace vx::cli
