// The programs' texts are written in French, the window's language. The
// command line may show them in another language: it installs a lookup that
// gives a French text's translation. Without one (the window never installs
// any) every text is its French self, byte for byte.
//
// A text to translate is written in place as Tr("...") or
// TrFormat("... %s ...", {...}); one defined in a table or a constant and
// translated where it is shown is marked VX_N("..."). The three are the
// keywords the catalogue's extraction looks for (po/README.md).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vx {

// Gives the translation of a French text, or null when it has none.
using TTranslationLookup = const char* (*)(const char* french);

// Installs the lookup for every thread (null: French again).
void SetTranslationLookup(TTranslationLookup lookup);
// Whether a lookup is installed: the texts are not French.
bool Translating();

// The text in the language chosen: its translation, else itself.
const char* Tr(const char* french);
// A text that may come from a VX_N table or constant.
std::string Tr(const std::string& french);

// Tr(french) with each "%s" replaced by the next argument in order ("%%"
// is a percent sign). Missing arguments leave nothing.
std::string TrFormat(const char* french, std::initializer_list<std::string_view> args);

}  // namespace vx

// A French text marked for the catalogue where it is defined; it is given
// to Tr where it is shown.
#define VX_N(text) text
