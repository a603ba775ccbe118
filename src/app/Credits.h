// The author's texts shown by the main and about windows, in one place.
// Each can be set when the program is configured (cmake/Credits.cmake);
// without that the windows show the program's own name and no address.
#pragma once

#include <string>
#include <vector>

#include "app/CreditsConfig.h"

namespace vx::credits {

// A configured text, or the program's own when none was given.
inline const char* Or(const char* configured, const char* own) { return configured[0] ? configured : own; }

// Main window, foot of the banner.
inline const char* CreditLine() { return Or(VX_CONFIGURED_CREDIT_LINE, "Conçu et réalisé par l'équipe VELOXIMAG"); }
// About window.
inline const char* CreditFirstHalf() { return Or(VX_CONFIGURED_CREDIT_FIRST_HALF, "Un logiciel conçu et réalisé par"); }
inline const char* AuthorName() { return Or(VX_CONFIGURED_AUTHOR_NAME, "L'équipe VELOXIMAG"); }
inline const char* Profession() { return Or(VX_CONFIGURED_PROFESSION, "Développeur d'applications graphiques"); }
// The lines the about window cycles through.
inline std::vector<std::string> Qualifications() {
    const std::vector<std::string> configured = {VX_CONFIGURED_QUALIFICATIONS};
    if (!configured.empty()) return configured;
    return {
        "Traitement et analyse d'images numériques",
        "Compression JPEG et formats de fichiers image",
        "Interfaces graphiques pour le poste de travail",
        "Programmation objet en C++",
        "Impression et mise en page de documents",
        "Conversion d'images par lots",
        "Photographie numérique et retouche",
        "Formation et assistance aux utilisateurs",
        "Conseil en imagerie pour l'édition",
    };
}
// Addresses: empty when none was configured (the links are then not shown).
inline std::string Email() { return VX_CONFIGURED_EMAIL; }
inline std::string WebsiteUrl() { return VX_CONFIGURED_WEBSITE; }
// The web address as the link shows it: without its scheme and final "/".
inline std::string WebsiteShown() {
    std::string s = WebsiteUrl();
    for (const char* scheme : {"https://", "http://"})
        if (s.rfind(scheme, 0) == 0) s.erase(0, std::string(scheme).size());
    if (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace vx::credits
