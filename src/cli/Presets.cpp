#include "cli/Presets.h"

#include "platform/Translation.h"

#include <algorithm>

#include "cli/Cli.h"
#include "cli/Text.h"

namespace vx::cli {

std::vector<std::string> ExpandPresets(const std::vector<std::string>& args, const std::vector<TPreset>& presets) {
    std::vector<std::string> out;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string name;
        bool isPreset = false;
        if (options && a == "--") options = false;
        if (options && a == "--preset") {
            if (i + 1 >= args.size()) throw UsageError{TrFormat("valeur manquante pour %s", {"--preset"}), ""};
            name = args[++i];
            isPreset = true;
        } else if (options && a.compare(0, 9, "--preset=") == 0) {
            name = a.substr(9);
            isPreset = true;
        }
        if (!isPreset) {
            out.push_back(a);
            continue;
        }
        const auto it = std::find_if(presets.begin(), presets.end(), [&](const TPreset& p) { return p.Name == name; });
        if (it == presets.end()) {
            std::string known;
            for (const TPreset& p : presets) known += (known.empty() ? "" : ", ") + p.Name;
            throw UsageError{TrFormat("préréglage inconnu : %s (connus : %s)", {Printable(name), known}), ""};
        }
        std::vector<std::string> words;
        if (!SplitWords(it->Options, words))
            throw UsageError{TrFormat("préréglage %s : guillemet non fermé dans %s", {Printable(name), Printable(it->Origin)}), ""};
        out.insert(out.end(), words.begin(), words.end());
    }
    return out;
}

}  // namespace vx::cli
