#include "convert/JpegOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "platform/Translation.h"

namespace vx {

namespace {

[[noreturn]] void Bad(const std::string& option, const std::string& text, const std::string& expected) {
    throw EOptionError(TrFormat("valeur incorrecte pour %s : %s (attendu %s)", {option, text, Tr(expected)}));
}

// The cast matters for bytes above 127, such as UTF-8 text: tolower on a negative char is
// undefined.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A whole string of decimal digits as an integer in [lo, hi].
bool ParseInt(const std::string& text, long lo, long hi, long& value) {
    // from_chars alone would accept a minus sign and stop quietly at trailing text; checking the
    // digits first refuses "-5", "12px" and an empty string.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // A digit run too long for a long sets ec, so it is refused instead of wrapping. An
    // out-of-range number may still be stored in value, which callers must ignore on false.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= lo && value <= hi;
}

std::string SideRange() { return TrFormat("un nombre entier de 1 à %s", {std::to_string(kMaxJpegSide)}); }

}  // namespace

std::uint64_t ParseByteSize(const std::string& text, const std::string& option) {
    auto bad = [&]() { Bad(option, text, VX_N("une taille en octets, par exemple 200000, 200k ou 1.5M")); };
    std::size_t i = 0;
    std::string digits;
    bool point = false;
    while (i < text.size()) {
        const char c = text[i];
        if (c >= '0' && c <= '9') digits.push_back(c);
        else if ((c == '.' || c == ',') && !point) { point = true; digits.push_back('.'); }
        else break;
        ++i;
    }
    if (digits.empty() || digits == "." || digits.size() > 30) bad();
    while (i < text.size() && text[i] == ' ') ++i;
    const std::string unit = Lower(text.substr(i));
    double multiplier = 0;
    if (unit.empty() || unit == "o" || unit == "b") multiplier = 1;
    else if (unit == "k" || unit == "ko" || unit == "kb") multiplier = 1e3;
    else if (unit == "m" || unit == "mo" || unit == "mb") multiplier = 1e6;
    else if (unit == "ki" || unit == "kio" || unit == "kib") multiplier = 1024.0;
    else if (unit == "mi" || unit == "mio" || unit == "mib") multiplier = 1048576.0;
    else bad();
    const double bytes = std::floor(std::strtod(digits.c_str(), nullptr) * multiplier);
    // Beyond 2^53 bytes a double no longer counts them one by one; no
    // picture comes near.
    if (!(bytes >= 1) || bytes > 9007199254740992.0) bad();
    return std::uint64_t(bytes);
}

double ParseDistance(const std::string& text, const std::string& option) {
    std::string t = text;
    std::replace(t.begin(), t.end(), ',', '.');
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !(v > 0) || v > 100)
        Bad(option, text, VX_N("une distance de 0,1 à 100, par exemple 2 ou 1,5"));
    return v;
}

TChromaSubsampling ParseSubsampling(const std::string& text, const std::string& option) {
    if (text == "444" || text == "4:4:4") return TChromaSubsampling::cs444;
    if (text == "422" || text == "4:2:2") return TChromaSubsampling::cs422;
    if (text == "420" || text == "4:2:0") return TChromaSubsampling::cs420;
    Bad(option, text, VX_N("444, 422 ou 420"));
}

int ParsePictureSide(const std::string& text, const std::string& option) {
    long v = 0;
    if (!ParseInt(text, 1, kMaxJpegSide, v)) Bad(option, text, SideRange());
    return int(v);
}

TSize ParseBox(const std::string& text, const std::string& option) {
    static const std::string times = "\xC3\x97";  // U+00D7 in UTF-8
    std::size_t sep = text.find_first_of("xX");
    std::size_t sepLen = 1;
    if (sep == std::string::npos) {
        sep = text.find(times);
        sepLen = times.size();
    }
    long w = 0, h = 0;
    if (sep == std::string::npos || !ParseInt(text.substr(0, sep), 1, kMaxJpegSide, w) ||
        !ParseInt(text.substr(sep + sepLen), 1, kMaxJpegSide, h))
        Bad(option, text,
            TrFormat("LARGEURxHAUTEUR, deux nombres entiers de 1 à %s, par exemple 800x600", {std::to_string(kMaxJpegSide)}));
    return {int(w), int(h)};
}

TIccMode ParseIccMode(const std::string& text, const std::string& option) {
    if (text == "keep") return TIccMode::Keep;
    if (text == "srgb") return TIccMode::Srgb;
    if (text == "drop") return TIccMode::Drop;
    Bad(option, text, VX_N("keep, srgb ou drop"));
}

TJpegEncoder ParseEncoder(const std::string& text, const std::string& option) {
    if (text == "standard") return TJpegEncoder::Standard;
    if (text == "smallest") return TJpegEncoder::Smallest;
    if (text == "smallest-perceptual") return TJpegEncoder::SmallestPerceptual;
    Bad(option, text, VX_N("standard, smallest ou smallest-perceptual"));
}

TResampler ParseResampler(const std::string& text, const std::string& option) {
    if (text == "box") return TResampler::Box;
    if (text == "lanczos3") return TResampler::Lanczos3;
    Bad(option, text, VX_N("box ou lanczos3"));
}

const std::vector<TOutputOptionInfo>& TOutputOptionParser::Known() {
    static const std::vector<TOutputOptionInfo> known = {
        {"reduction", true, "P", VX_N("réduction en pourcentage de la taille (0 à 100)")},
        {"width", true, "N", VX_N("largeur en pixels, hauteur proportionnelle")},
        {"height", true, "N", VX_N("hauteur en pixels, largeur proportionnelle")},
        {"fit", true, VX_N("LxH"), VX_N("tient dans un cadre LARGEURxHAUTEUR, proportions gardées")},
        {"long-edge", true, "N", VX_N("côté le plus long en pixels, l'autre proportionnel")},
        {"no-enlarge", false, "", VX_N("n'agrandit jamais une image qui tient déjà dans la taille demandée")},
        {"enlarge", false, "",
         VX_N("avec --fit ou --long-edge : agrandit aussi une petite image (sinon gardée telle quelle)")},
        {"resample", true, "box|lanczos3", VX_N("rééchantillonnage : moyenne par blocs ou Lanczos-3")},
        {"progressive", false, "", VX_N("JPEG progressif")},
        {"optimize", false, "", VX_N("tables de Huffman optimisées (fichier plus petit, mêmes pixels)")},
        {"subsampling", true, "444|422|420", VX_N("sous-échantillonnage de la chrominance (défaut 420)")},
        {"encoder", true, "standard|smallest|smallest-perceptual",
         VX_N("smallest : le fichier le plus petit au même aspect (progressif, plus lent) ; smallest-perceptual : "
              "de plus avec des tables de quantification à lui (une qualité ne donne plus la même taille) ; "
              "défaut standard")},
        {"max-size", true, VX_N("TAILLE"),
         VX_N("la plus haute qualité dont le fichier tient en TAILLE octets (200000, 200k, 1.5M)")},
        {"max-distance", true, "D",
         VX_N("la plus basse qualité dont la différence perçue reste au plus D (1,5, 2, 3)")},
        {"measure", false, "", VX_N("mesure la différence perçue du fichier écrit (un décodage de plus)")},
        {"keep-metadata", false, "", VX_N("copie l'EXIF, l'IPTC, le XMP et le profil ICC de la source")},
        {"strip-gps", false, "", VX_N("copie les métadonnées comme --keep-metadata, coordonnées GPS retirées")},
        {"icc", true, "keep|srgb|drop",
         VX_N("profil ICC : copié tel quel, pixels convertis en sRGB, ou retiré sans conversion")},
    };
    return known;
}

// The pointer leads into the static table, so it stays valid after the call; an unknown name gives
// nullptr.
const TOutputOptionInfo* TOutputOptionParser::Find(const std::string& name) {
    for (const TOutputOptionInfo& s : Known())
        if (name == s.Name) return &s;
    return nullptr;
}

void TOutputOptionParser::SetMode(const std::string& name) {
    if (!modeOption_.empty() && modeOption_ != name)
        throw EOptionError(TrFormat("--%s et --%s ne peuvent pas être utilisées ensemble : un seul redimensionnement à la "
                                    "fois (--reduction, --width, --height, --fit ou --long-edge)",
                                    {modeOption_, name}));
    modeOption_ = name;
}

bool TOutputOptionParser::Apply(const std::string& name, const std::string& value) {
    const std::string option = "--" + name;
    TResizeOptions& r = options_.Resize;
    if (name == "reduction") {
        long p = 0;
        if (!ParseInt(value, 0, 100, p)) Bad(option, value, VX_N("0 à 100"));
        SetMode(name);
        r.Mode = TResizeMode::Percent;
        r.Percent = int(p);
    } else if (name == "width") {
        const int v = ParsePictureSide(value, option);
        SetMode(name);
        r.Mode = TResizeMode::Width;
        r.Width = v;
    } else if (name == "height") {
        const int v = ParsePictureSide(value, option);
        SetMode(name);
        r.Mode = TResizeMode::Height;
        r.Height = v;
    } else if (name == "fit") {
        const TSize box = ParseBox(value, option);
        SetMode(name);
        r.Mode = TResizeMode::Fit;
        r.Width = box.cx;
        r.Height = box.cy;
    } else if (name == "long-edge") {
        const int v = ParsePictureSide(value, option);
        SetMode(name);
        r.Mode = TResizeMode::LongEdge;
        r.LongEdge = v;
    } else if (name == "no-enlarge") {
        if (enlarge_) throw EOptionError(VX_N("--enlarge et --no-enlarge ne peuvent pas être utilisées ensemble"));
        noEnlarge_ = true;
    } else if (name == "enlarge") {
        if (noEnlarge_) throw EOptionError(VX_N("--enlarge et --no-enlarge ne peuvent pas être utilisées ensemble"));
        enlarge_ = true;
    } else if (name == "resample") {
        options_.Resampler = ParseResampler(value, option);
    } else if (name == "progressive") {
        options_.Progressive = true;
    } else if (name == "optimize") {
        options_.Optimize = true;
    } else if (name == "subsampling") {
        options_.Subsampling = ParseSubsampling(value, option);
    } else if (name == "encoder") {
        options_.Encoder = ParseEncoder(value, option);
    } else if (name == "max-size") {
        options_.MaxBytes = ParseByteSize(value, option);
    } else if (name == "max-distance") {
        options_.MaxDistance = ParseDistance(value, option);
    } else if (name == "measure") {
        options_.Measure = true;
    } else if (name == "keep-metadata") {
        keepMetadata_ = true;
    } else if (name == "strip-gps") {
        options_.Metadata.StripGps = true;
    } else if (name == "icc") {
        icc_ = ParseIccMode(value, option);
        iccGiven_ = true;
    } else {
        return false;
    }
    Resolve();
    return true;
}

void TOutputOptionParser::Resolve() {
    // A box and a long edge are caps: a picture already inside keeps its
    // size unless --enlarge; a width or a height is a size to reach.
    TResizeOptions& r = options_.Resize;
    const bool cap = r.Mode == TResizeMode::Fit || r.Mode == TResizeMode::LongEdge;
    r.NoEnlarge = noEnlarge_ || (cap && !enlarge_);
    // --strip-gps alone keeps the rest of the metadata: it asks for a copy
    // without the position.
    TMetadataOptions& m = options_.Metadata;
    const bool keep = keepMetadata_ || m.StripGps;
    m.Exif = m.Xmp = m.Iptc = keep;
    if (iccGiven_) m.Icc = icc_;
    else m.Icc = keep ? TIccMode::Keep : TIccMode::Auto;
}

// Changes made through this reference to Metadata's Exif, Xmp or Icc last only until the next
// accepted Apply, whose Resolve overwrites them.
TJpegOutputOptions& TOutputOptionParser::Options() { return options_; }
const TJpegOutputOptions& TOutputOptionParser::Options() const { return options_; }

}  // namespace vx
