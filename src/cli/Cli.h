// veloximag-cli: the command-line companion over the imaging core.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vx::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the picture could not be read or written
constexpr int kExitUsage = 2;

// Thrown for wrong usage; main prints the message and the usage hint.
struct UsageError {
    std::string Message;
};

// Parses "--name value" and "--name=value" options with integer values in
// [lo, hi]; other arguments are kept as positionals.
struct ParsedArgs {
    std::vector<std::string> Positionals;
    bool Has(const std::string& name) const;
    int Int(const std::string& name, int fallback) const;
    std::vector<std::pair<std::string, int>> Options;
};
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<std::string>& intOptions,
                     const std::vector<std::pair<int, int>>& ranges);

int RunConvert(const std::vector<std::string>& args);
int RunDecode(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args, std::ostream& out);
int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Entry point shared by main() and the tests.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char* const kUsage;

}  // namespace vx::cli
