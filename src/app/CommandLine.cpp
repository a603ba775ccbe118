/*
 * Reduces the arguments to one action, with at most one file to open, and builds the help and
 * version texts. Help or version ends the scan at once, while errors wait until the scan is over.
 */
#include "app/CommandLine.h"

namespace vx {

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    TCommandLine cmd;
    std::vector<std::string> files;
    bool options = true;
    for (const std::string& a : args) {
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "-h" || a == "--help")) {
            return TCommandLine{TCommandLine::TAction::Help, {}, {}};
        } else if (options && (a == "-V" || a == "--version")) {
            return TCommandLine{TCommandLine::TAction::Version, {}, {}};
        } else if (options && a.size() > 1 && a[0] == '-') {
            // The scan goes on after an unknown option because a later help or version option must
            // still win: "-x -h" gives Help. A lone "-" is too short to count as an option and is
            // taken as a file name.
            if (cmd.Error.empty()) cmd.Error = "option inconnue : " + a;
        } else {
            files.push_back(a);
        }
    }
    // An unknown option takes precedence over too many names. For "a.jpg b.jpg" the message quotes
    // b.jpg.
    if (cmd.Error.empty() && files.size() > 1) cmd.Error = "un seul fichier à la fois (" + files[1] + ")";
    if (!cmd.Error.empty()) {
        cmd.Action = TCommandLine::TAction::UsageError;
        return cmd;
    }
    if (!files.empty()) cmd.File = files.front();
    return cmd;
}

std::string UsageText(const std::string& program) {
    return "Utilisation : " + program +
           " [OPTION] [FICHIER]\n"
           "Convertit des images en fichiers JPEG de qualité, de taille et de résolution choisies.\n"
           "FICHIER, s'il est donné, est ouvert dans le cadre de gauche au démarrage.\n"
           "\n"
           "  -h, --help      affiche cette aide et quitte\n"
           "  -V, --version   affiche la version et quitte\n"
           "  --              la suite est un nom de fichier, même s'il commence par « - »\n"
           "\n"
           "Conversion sans affichage : veloximag-cli --help\n";
}

std::string VersionText() { return std::string("veloximag ") + VELOXIMAG_VERSION; }

}  // namespace vx
