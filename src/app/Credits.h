// The author's texts shown by the main and about windows, in one place.
#pragma once

namespace vx::credits {

// Main window, foot of the banner.
inline constexpr const char* CreditLine = "Conçu et réalisé par l'équipe VELOXIMAG";
// About window.
inline constexpr const char* CreditFirstHalf = "Un logiciel conçu et réalisé par";
inline constexpr const char* AuthorName = "L'équipe VELOXIMAG";
inline constexpr const char* Profession = "Développeur d'applications graphiques";
inline constexpr const char* Qualifications[9] = {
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
// Addresses: what the link labels show and what a click opens.
inline constexpr const char* Email = "auteur@example.org";
inline constexpr const char* WebsiteShown = "www.example.org";
inline constexpr const char* WebsiteUrl = "https://www.example.org/";

}  // namespace vx::credits
