// The texts of --help: the program's summary and one page per command.
#pragma once

#include <string>

namespace vx::cli {

// The texts are French; Usage and CommandHelp give them in the language
// the command line chose.
extern const char* const kUsage;
const char* Usage();

// The help page of a command (with examples), or null for an unknown one.
const char* CommandHelp(const std::string& command);

}  // namespace vx::cli
