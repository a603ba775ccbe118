#include "cli/Options.h"

#include "platform/Translation.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/Cli.h"
#include "cli/Text.h"

namespace vx::cli {

bool TParsedCommand::Has(const std::string& name) const {
    for (const auto& o : Options)
        if (o.Name == name) return true;
    return false;
}

std::string TParsedCommand::Value(const std::string& name, const std::string& fallback) const {
    // Searched from the back, so a repeated option yields its last value.
    for (auto it = Options.rbegin(); it != Options.rend(); ++it)
        if (it->Name == name) return it->Value;
    return fallback;
}

int TParsedCommand::Int(const std::string& name, int fallback, int lo, int hi) const {
    if (!Has(name)) return fallback;
    const std::string value = Value(name);
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw UsageError{TrFormat("valeur incorrecte pour --%s : %s (attendu %s à %s)",
                                  {name, Printable(value), std::to_string(lo), std::to_string(hi)}),
                         ""};
    return int(v);
}

TParsedCommand ParseCommand(const std::string& command, const std::vector<std::string>& args,
                            const std::vector<TOptionSpec>& specs) {
    // getopt_long works on a mutable argv with the program's name first.
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(command);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::string shortSpec = ":";  // a missing value is reported as ':'
    std::vector<option> longs;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const TOptionSpec& s = specs[i];
        longs.push_back({s.Long, s.TakesValue ? required_argument : no_argument, nullptr, int(256 + i)});
        if (s.Short) {
            shortSpec += s.Short;
            if (s.TakesValue) shortSpec += ':';
        }
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    auto specOfShort = [&](int c) -> const TOptionSpec* {
        for (const auto& s : specs)
            if (s.Short && s.Short == c) return &s;
        return nullptr;
    };

    TParsedCommand parsed;
    optind = 0;  // a full restart of getopt's state: Main may run several times
    opterr = 0;
    const int argc = int(argv.size() - 1);
    for (;;) {
        int index = -1;
        const int c = ::getopt_long(argc, argv.data(), shortSpec.c_str(), longs.data(), &index);
        if (c == -1) break;
        if (c == '?' || c == ':') {
            // The word that failed: the long option as written, else the letter.
            std::string word = optopt >= 256   ? std::string("--") + specs[std::size_t(optopt - 256)].Long
                               : optopt != 0 ? std::string("-") + char(optopt)
                                             : std::string(argv[optind - 1]);
            const std::size_t eq = word.find('=');
            if (eq != std::string::npos) word.resize(eq);
            if (c == ':') throw UsageError{TrFormat("valeur manquante pour %s", {Printable(word)}), command};
            throw UsageError{TrFormat("option inconnue : %s", {Printable(word)}), command};
        }
        const TOptionSpec* spec = c >= 256 ? &specs[std::size_t(c - 256)] : specOfShort(c);
        if (!spec) throw UsageError{Tr("option inconnue"), command};
        parsed.Options.push_back({spec->Long, spec->TakesValue && optarg ? std::string(optarg) : std::string()});
    }
    for (int i = optind; i < argc; ++i) parsed.Operands.push_back(argv[std::size_t(i)]);
    return parsed;
}

}  // namespace vx::cli
