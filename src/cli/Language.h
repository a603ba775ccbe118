// The command line's language. Its texts are written in French; in English
// gettext gives them from the catalogue veloximag-cli.mo (made from
// po/en.po with msgfmt) under LOCALEDIR/en/LC_MESSAGES, LOCALEDIR found
// beside the program: ../share/locale once installed, ../locale in the
// build tree. The language is chosen from the environment, not from the C
// library's locales, which a minimal system does not have: French for a
// French locale, for C and POSIX and when nothing is set; English
// otherwise.
#pragma once

#include <functional>
#include <string>

namespace vx::cli {

enum class TLanguage { French, English };

// LC_ALL, else LC_MESSAGES, else LANG gives the locale; when it is set and
// is not C or POSIX, the first entry of LANGUAGE (a list such as
// "de:en:fr") that is French or English wins over it, as gettext's own
// rule gives. env is getenv by default.
TLanguage ChooseLanguage(const std::function<const char*(const char*)>& env = {});

// The folder holding en/LC_MESSAGES/veloximag-cli.mo for the running
// program, or "" when there is none.
std::string CatalogueFolder();

// Binds gettext to the English catalogue under folder: the message locale
// is the environment's when the C library has it, else C.UTF-8 (whose
// LANGUAGE list gettext reads, where plain C makes it ignore the list),
// and LANGUAGE is set to "en". False, and nothing translated, when gettext
// gives no translation of a text the catalogue holds.
bool BindEnglishCatalogue(const std::string& folder);

// The English of a French text through gettext, or null when the
// catalogue has none.
const char* EnglishText(const char* french);

// Chooses the language from the environment and, for English, installs the
// catalogue's lookup for every text the program prints. Without the
// catalogue the texts stay French.
void SetUpLanguage();

}  // namespace vx::cli
