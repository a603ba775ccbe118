// Command-line options in the Unix way (getopt_long): short options with
// their value in the next word or glued (-q 80, -q80), long ones as
// --name value or --name=value, options anywhere among the operands, "--"
// ending them, "-" an operand (standard input or output). Errors are French
// usage errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx::cli {

struct TOptionSpec {
    const char* Long;   // without the dashes
    char Short;         // 0 for none
    bool TakesValue;
};

struct TParsedOption {
    std::string Name;  // the long name
    std::string Value;
};

struct TParsedCommand {
    std::vector<TParsedOption> Options;  // in the order given
    std::vector<std::string> Operands;

    bool Has(const std::string& name) const;
    // The last value given for name, or fallback.
    std::string Value(const std::string& name, const std::string& fallback = {}) const;
    // The last value as an integer in [lo, hi]; a usage error naming the
    // option otherwise.
    int Int(const std::string& name, int fallback, int lo, int hi) const;
};

// Parses args (the words after the command) against specs. command names
// the command in the messages.
TParsedCommand ParseCommand(const std::string& command, const std::vector<std::string>& args,
                            const std::vector<TOptionSpec>& specs);

}  // namespace vx::cli
