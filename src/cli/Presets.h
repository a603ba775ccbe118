// Named sets of output options (--preset web): the program's own, then
// those of the system's configuration folders, then the user's, a later
// definition of a name replacing an earlier one. The files are INI files
// named veloximag/presets.ini in each XDG configuration folder:
//
//   [web]
//   description=Pour le web : 1600 pixels au plus, 300 Ko au plus
//   options=--long-edge 1600 --max-size 300k
//
// The options are words as a shell splits them (blanks, quotes).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vx::cli {

struct TPreset {
    std::string Name;
    std::string Description;
    std::string Options;  // as written
    std::string Origin;   // the file that defines it, or "intégré"
};

// The presets in the order of their names. env is getenv by default (tests
// give their own); HOME, XDG_CONFIG_HOME and XDG_CONFIG_DIRS are read. A
// file that cannot be read, or a line that is not "key=value", is passed
// over; problems go to warnings when given.
std::vector<TPreset> LoadPresets(const std::function<const char*(const char*)>& env = {},
                                 std::vector<std::string>* warnings = nullptr);

// The words of an options text, split as a shell splits them: blanks
// separate, single quotes keep everything, double quotes keep blanks, a
// backslash keeps the next character. False for an unclosed quote.
bool SplitWords(const std::string& text, std::vector<std::string>& words);

// args with every "--preset NAME" / "--preset=NAME" (before a "--")
// replaced by the preset's words, so the options that follow override its
// values. Throws the usage error of an unknown name.
std::vector<std::string> ExpandPresets(const std::vector<std::string>& args, const std::vector<TPreset>& presets);

}  // namespace vx::cli
