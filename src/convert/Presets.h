// Named sets of output options (web, email...): the program's own, then
// those of the system's configuration folders, then the user's, a later
// definition of a name replacing an earlier one. The files are INI files
// named veloximag/presets.ini in each XDG configuration folder:
//
//   [web]
//   description=Pour le web : 1600 pixels au plus, 300 Ko au plus
//   options=--long-edge 1600 --max-size 300k
//
// The options are the command line's words as a shell splits them (blanks,
// quotes). The command line puts them in place of --preset NAME; the main
// window's menu of additions offers the same list and takes from them what
// its Save can do.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "convert/JpegOutput.h"

namespace vx {

// What the presets' loader calls a preset of its own.
extern const char* const kBuiltInPresetOrigin;  // "intégré"

struct TPreset {
    std::string Name;
    std::string Description;
    std::string Options;  // as written
    std::string Origin;   // the file that defines it, or kBuiltInPresetOrigin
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

// A preset's options read for a single picture's save: the JPEG output
// options (TOutputOptionParser's), the quality (-q/--quality) and the
// resolution (-d/--dpi) when given, and the words that do not shape one
// picture's file (--jobs, --recursive...), which are passed over.
struct TPresetSettings {
    TJpegOutputOptions Output;
    int Quality = -1;  // -1: not given
    int Dpi = -1;      // -1: not given
    std::set<std::string> Given;  // the long names of the options applied
    std::vector<std::string> Ignored;  // the words passed over, as written
};

// Raises EOptionError (French) for a bad value, a contradiction, an option
// whose value is missing, or an unclosed quote.
TPresetSettings InterpretPreset(const TPreset& preset);

}  // namespace vx
