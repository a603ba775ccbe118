#include "convert/Presets.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "convert/JpegOptions.h"
#include "platform/Translation.h"

namespace vx {

const char* const kBuiltInPresetOrigin = VX_N("intégré");

namespace {

// The program's own presets: what a user of a converter asks for most.
const TPreset kBuiltIn[] = {
    {"web", VX_N("Pour le web : 1600 pixels au plus, 300 Ko au plus, métadonnées sans GPS"),
     "--long-edge 1600 --max-size 300k --keep-metadata --strip-gps --progressive --optimize", kBuiltInPresetOrigin},
    {"email", VX_N("Pour un courriel : 1024 pixels au plus, 150 Ko au plus, sans métadonnées"),
     "--long-edge 1024 --max-size 150k", kBuiltInPresetOrigin},
    {"print-300dpi", VX_N("Pour l'impression : taille d'origine, qualité 95, 300 ppp, métadonnées gardées"),
     "--quality 95 --dpi 300 --keep-metadata --subsampling 444", kBuiltInPresetOrigin},
};

constexpr std::streamoff kMaxFileBytes = 1 << 20;

std::string Trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    const std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

void ReadFile(const std::string& path, std::map<std::string, TPreset>& presets, std::vector<std::string>* warnings) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (st.st_size > kMaxFileBytes) {
        if (warnings) warnings->push_back(TrFormat("%s : fichier de préréglages trop grand, ignoré", {path}));
        return;
    }
    std::ifstream in(path);
    std::string line, section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            if (!section.empty()) {
                TPreset& p = presets[section];
                p = TPreset{section, {}, {}, path};
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        if (section.empty() || eq == std::string::npos) {
            if (warnings) warnings->push_back(TrFormat("%s:%s : ligne ignorée", {path, std::to_string(number)}));
            continue;
        }
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (key == "description") presets[section].Description = value;
        else if (key == "options") presets[section].Options = value;
        else if (warnings) warnings->push_back(TrFormat("%s:%s : clé inconnue « %s »", {path, std::to_string(number), key}));
    }
}

}  // namespace

std::vector<TPreset> LoadPresets(const std::function<const char*(const char*)>& env, std::vector<std::string>* warnings) {
    auto get = [&](const char* name) -> std::string {
        const char* v = env ? env(name) : std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    std::map<std::string, TPreset> presets;
    for (const TPreset& p : kBuiltIn) presets[p.Name] = p;
    // XDG_CONFIG_DIRS lists the most important folder first: read it last.
    std::string dirs = get("XDG_CONFIG_DIRS");
    if (dirs.empty()) dirs = "/etc/xdg";
    std::vector<std::string> system;
    for (std::size_t p = 0; p <= dirs.size();) {
        std::size_t q = dirs.find(':', p);
        if (q == std::string::npos) q = dirs.size();
        if (q > p && dirs[p] == '/') system.push_back(dirs.substr(p, q - p));
        p = q + 1;
    }
    for (auto it = system.rbegin(); it != system.rend(); ++it) ReadFile(*it + "/veloximag/presets.ini", presets, warnings);
    std::string home = get("XDG_CONFIG_HOME");
    if (home.empty() || home[0] != '/') home = get("HOME").empty() ? std::string() : get("HOME") + "/.config";
    if (!home.empty()) ReadFile(home + "/veloximag/presets.ini", presets, warnings);
    std::vector<TPreset> list;
    for (auto& [name, p] : presets)
        if (!p.Options.empty()) list.push_back(std::move(p));
    return list;
}

bool SplitWords(const std::string& text, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '\'' || c == '"') {
            const std::size_t close = text.find(c, i + 1);
            if (close == std::string::npos) return false;
            for (std::size_t k = i + 1; k < close; ++k) {
                if (c == '"' && text[k] == '\\' && k + 1 < close) ++k;
                word += text[k];
            }
            i = close;
            inWord = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return true;
}

TPresetSettings InterpretPreset(const TPreset& preset) {
    std::vector<std::string> words;
    if (!SplitWords(preset.Options, words))
        throw EOptionError("préréglage " + preset.Name + " : guillemet non fermé dans " + preset.Origin);
    TPresetSettings s;
    TOutputOptionParser parser;
    auto intValue = [](const std::string& option, const std::string& value, int lo, int hi) {
        std::size_t used = 0;
        int v = 0;
        try {
            v = std::stoi(value, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (value.empty() || used != value.size() || v < lo || v > hi)
            throw EOptionError("valeur incorrecte pour " + option + " : " + value + " (attendu " + std::to_string(lo) +
                               " à " + std::to_string(hi) + ")");
        return v;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        std::string name, value;
        bool glued = false;
        if (word.compare(0, 2, "--") == 0 && word.size() > 2) {
            const std::size_t eq = word.find('=');
            name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (eq != std::string::npos) {
                value = word.substr(eq + 1);
                glued = true;
            }
        } else if (word.size() >= 2 && word[0] == '-' && (word[1] == 'q' || word[1] == 'r' || word[1] == 'd')) {
            name = word[1] == 'q' ? "quality" : word[1] == 'r' ? "reduction" : "dpi";
            if (word.size() > 2) {
                value = word.substr(2);
                glued = true;
            }
        } else {
            s.Ignored.push_back(word);
            continue;
        }
        const TOutputOptionInfo* info = TOutputOptionParser::Find(name);
        const bool takesValue = name == "quality" || name == "dpi" || (info && info->TakesValue);
        if (!info && !takesValue) {
            // Not an option of one picture's file (--jobs 4, --recursive):
            // passed over with a value that follows it.
            s.Ignored.push_back(word);
            if (!glued && i + 1 < words.size() && words[i + 1].compare(0, 1, "-") != 0) s.Ignored.push_back(words[++i]);
            continue;
        }
        if (takesValue && !glued) {
            if (i + 1 >= words.size()) throw EOptionError("valeur manquante pour --" + name);
            value = words[++i];
        }
        if (name == "quality") s.Quality = intValue("--quality", value, 0, 100);
        else if (name == "dpi") s.Dpi = intValue("--dpi", value, 0, 1200);
        else parser.Apply(name, value);
        s.Given.insert(name);
    }
    s.Output = parser.Options();
    return s;
}

}  // namespace vx
