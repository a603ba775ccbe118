// The desktop program's command line: "veloximag [FILE]", with --help and
// --version answered on the terminal.
#pragma once

#include <string>
#include <vector>

namespace vx {

// The desktop entry the program is installed with (its .desktop file, less
// the suffix), which is also its AppStream id.
inline constexpr const char* kDesktopFileName = "org.example.veloximag";

struct TCommandLine {
    enum class TAction { Run, Help, Version, UsageError };
    TAction Action = TAction::Run;
    // The picture to open at start-up; empty when none was named.
    std::string File;
    // For UsageError: what was wrong, in one line.
    std::string Error;
};

// Reads the arguments that follow the program's name. "-h"/"--help" and
// "-V"/"--version" win over everything else; "--" ends the options, so a
// file whose name begins with "-" can be named after it. One file at most.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text --help prints.
std::string UsageText(const std::string& program);
// The line --version prints: "veloximag 1.2.0".
std::string VersionText();

}  // namespace vx
