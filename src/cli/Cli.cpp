#include "cli/Cli.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <new>

#include "convert/Engine.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"
#include "platform/FileInfo.h"

#ifndef VELOXIMAG_VERSION
#define VELOXIMAG_VERSION "0.1.0"
#endif

namespace vx::cli {

const char* const kUsage =
    "Utilisation :\n"
    "  veloximag-cli convert [--quality Q] [--reduction P] [--dpi D] ENTREE SORTIE.jpg\n"
    "      convertit une image en JPEG (qualité 0-100, défaut 80 ; réduction 0-100 %,\n"
    "      défaut 100 ; résolution 0-1200 points par pouce, défaut 200)\n"
    "  veloximag-cli decode ENTREE SORTIE.ppm|SORTIE.bmp\n"
    "      écrit l'image de travail 24 bits sans perte (PPM binaire ou BMP 24 bits)\n"
    "  veloximag-cli info ENTREE\n"
    "      affiche les informations du fichier\n"
    "  veloximag-cli batch [--quality Q] [--reduction P] [--jobs N] SOURCE [DESTINATION]\n"
    "      convertit toutes les images d'un dossier (destination par défaut : SOURCE/vignettes)\n"
    "  veloximag-cli --help | --version\n";

bool ParsedArgs::Has(const std::string& name) const {
    for (auto& o : Options)
        if (o.first == name) return true;
    return false;
}

int ParsedArgs::Int(const std::string& name, int fallback) const {
    for (auto it = Options.rbegin(); it != Options.rend(); ++it)
        if (it->first == name) return it->second;
    return fallback;
}

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<std::string>& intOptions,
                     const std::vector<std::pair<int, int>>& ranges) {
    ParsedArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string name = a.substr(2), value;
            const std::size_t eq = name.find('=');
            bool inlineValue = false;
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
            std::size_t k = 0;
            while (k < intOptions.size() && intOptions[k] != name) ++k;
            if (k == intOptions.size()) throw UsageError{"option inconnue : --" + name};
            if (!inlineValue) {
                if (i + 1 >= args.size()) throw UsageError{"valeur manquante pour --" + name};
                value = args[++i];
            }
            char* end = nullptr;
            errno = 0;
            const long v = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || v < ranges[k].first || v > ranges[k].second)
                throw UsageError{"valeur incorrecte pour --" + name + " : " + value + " (attendu " +
                                 std::to_string(ranges[k].first) + " à " + std::to_string(ranges[k].second) + ")"};
            out.Options.emplace_back(name, int(v));
        } else {
            out.Positionals.push_back(a);
        }
    }
    return out;
}

namespace {

// The picture as the main window's left pane holds it after Open.
TBitmap LoadWorkingPicture(const std::string& fileName) {
    TPicture picture;
    picture.LoadFromFile(fileName);
    // A reader's 24-bit bitmap already is the working picture: taken over,
    // not copied.
    if (auto* b = dynamic_cast<TBitmap*>(picture.Graphic()); b && b->PixelFormat() == TPixelFormat::pf24bit) {
        TBitmap working = std::move(*b);
        return working;
    }
    if (auto* j = dynamic_cast<TJPEGImage*>(picture.Graphic()); j && j->Bitmap() &&
        j->Bitmap()->PixelFormat() == TPixelFormat::pf24bit)
        return j->ReleaseBitmap();
    return MakeWorkingBitmap(*picture.Graphic());
}

void WritePpm(const TBitmap& bmp, const std::string& fileName) {
    const std::string header = "P6\n" + std::to_string(bmp.Width()) + " " + std::to_string(bmp.Height()) + "\n255\n";
    const std::size_t rowBytes = std::size_t(bmp.Width()) * 3;
    std::vector<std::uint8_t> out(header.size() + rowBytes * std::size_t(bmp.Height()));
    std::copy(header.begin(), header.end(), out.begin());
    std::uint8_t* d = out.data() + header.size();
    for (int y = 0; y < bmp.Height(); ++y, d += rowBytes) {
        const std::uint8_t* row = bmp.ScanLine(y);
        for (std::size_t i = 0; i < rowBytes; i += 3) {
            d[i] = row[i + 2];
            d[i + 1] = row[i + 1];
            d[i + 2] = row[i];
        }
    }
    WriteFileAtomically(fileName, out.data(), out.size());
}

}  // namespace

int RunConvert(const std::vector<std::string>& args) {
    const ParsedArgs p = ParseArgs(args, {"quality", "reduction", "dpi"}, {{0, 100}, {0, 100}, {0, 1200}});
    if (p.Positionals.size() != 2) throw UsageError{"convert attend une ENTREE et une SORTIE"};
    const TBitmap working = LoadWorkingPicture(p.Positionals[0]);
    SaveConvertedJpeg(working, p.Int("reduction", 100), p.Int("quality", 80), p.Int("dpi", 200), p.Positionals[1]);
    return kExitOk;
}

int RunDecode(const std::vector<std::string>& args) {
    const ParsedArgs p = ParseArgs(args, {}, {});
    if (p.Positionals.size() != 2) throw UsageError{"decode attend une ENTREE et une SORTIE"};
    const std::string& output = p.Positionals[1];
    const std::string ext = LowerCase(PictureExtension(output));
    if (ext != "ppm" && ext != "pnm" && ext != "bmp")
        throw UsageError{"la sortie de decode doit se terminer par .ppm ou .bmp"};
    TBitmap working = LoadWorkingPicture(p.Positionals[0]);
    if (ext == "bmp") {
        TMemoryStream mem;
        working.SaveToStream(mem);
        WriteFileAtomically(output, mem.Data().data(), mem.Data().size());
    } else {
        WritePpm(working, output);
    }
    return kExitOk;
}

int RunInfo(const std::vector<std::string>& args, std::ostream& out) {
    const ParsedArgs p = ParseArgs(args, {}, {});
    if (p.Positionals.size() != 1) throw UsageError{"info attend une ENTREE"};
    const std::string& name = p.Positionals[0];
    const TBitmap working = LoadWorkingPicture(name);
    std::string format = FormatCaption(ExtractFileExt(name));
    if (format.empty()) {
        for (const auto& f : FileFormats())
            if (f.Extension == LowerCase(PictureExtension(name))) format = f.Description;
    }
    const std::string date = ShortDateString(FileDateOf(name));
    out << "Nom: " << ExtractFileName(name) << "\n"
        << "Répertoire: " << ExtractFileDir(name) << "\n"
        << "Format: " << format << "\n"
        << "Date de modification: " << date << "\n"
        << "Largeur: " << working.Width() << " pixels\n"
        << "Hauteur: " << working.Height() << " pixels\n"
        << "Taille: " << FileSizeOf(name) << " octets\n";
    return kExitOk;
}

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    InitializeFormats();
    if (args.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::string& cmd = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        if (cmd == "--help" || cmd == "-h" || cmd == "help") {
            out << kUsage;
            return kExitOk;
        }
        if (cmd == "--version") {
            out << "veloximag-cli " << VELOXIMAG_VERSION << "\n";
            return kExitOk;
        }
        if (cmd == "convert") return RunConvert(rest);
        if (cmd == "decode") return RunDecode(rest);
        if (cmd == "info") return RunInfo(rest, out);
        if (cmd == "batch") return RunBatch(rest, out, err);
        throw UsageError{"commande inconnue : " + cmd};
    } catch (const UsageError& e) {
        err << "veloximag-cli: " << e.Message << "\n" << "Voir « veloximag-cli --help ».\n";
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        err << "veloximag-cli: " << msg::OutOfMemory << "\n";
        return kExitFailure;
    } catch (const std::exception& e) {
        std::string m = e.what();
        for (char& c : m)
            if (c == '\n' || c == '\r') c = ' ';
        err << "veloximag-cli: " << m << "\n";
        return kExitFailure;
    }
}

}  // namespace vx::cli
