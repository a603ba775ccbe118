#include "platform/Errors.h"

#include <cerrno>
#include <cstring>

#include "platform/Translation.h"

namespace vx {

namespace msg {
const char* const ReadError = VX_N("Erreur de lecture du flux");
const char* const WriteError = VX_N("Erreur d'écriture du flux");
const char* const OutOfMemory = VX_N("Mémoire insuffisante");
const char* const FCreateError = VX_N("Impossible de créer le fichier %s");
const char* const FOpenError = VX_N("Impossible d'ouvrir le fichier %s");
const char* const UnknownExtension = VX_N("Extension de fichier image inconnue (.%s)");
const char* const UnknownClipboardFormat = VX_N("Format de Presse-papiers non supporté");
const char* const InvalidBitmap = VX_N("Image bitmap non valide");
const char* const AssignError = VX_N("Impossible d'affecter un %s à un %s");
const char* const ScanLineIndex = VX_N("Indice de ligne de balayage hors limites");
const char* const InvalidPixelFormat = VX_N("Format de pixel non valide");
const char* const JpegError = VX_N("Erreur JPEG n°%d");
}  // namespace msg

std::string FormatMessage(const char* pattern, const std::string& a1, const std::string& a2) {
    std::string out;
    int used = 0;
    for (const char* p = Tr(pattern); *p; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
            out += used == 0 ? a1 : a2;
            ++used;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

EOutOfMemory::EOutOfMemory() : Exception(Tr(msg::OutOfMemory)) {}
EReadError::EReadError() : EStreamError(Tr(msg::ReadError)) {}
EReadError EReadError::Truncated(std::uint64_t position, std::uint64_t count, std::uint64_t available) {
    const std::string at = std::to_string(position), wanted = std::to_string(count), left = std::to_string(available);
    const char* pattern = available == 0 ? (count > 1 ? Tr("Fichier tronqué à l'octet %s : %s octets attendus, plus rien")
                                                      : Tr("Fichier tronqué à l'octet %s : %s octet attendu, plus rien"))
                          : count > 1 ? (available > 1 ? Tr("Fichier tronqué à l'octet %s : %s octets attendus, %s octets restants")
                                                       : Tr("Fichier tronqué à l'octet %s : %s octets attendus, %s octet restant"))
                                      : (available > 1 ? Tr("Fichier tronqué à l'octet %s : %s octet attendu, %s octets restants")
                                                       : Tr("Fichier tronqué à l'octet %s : %s octet attendu, %s octet restant"));
    return EReadError(TrFormat(pattern, {at, wanted, left}));
}
EWriteError::EWriteError() : EStreamError(Tr(msg::WriteError)) {}
EFCreateError::EFCreateError(const std::string& fileName, int systemError)
    : EFileStreamError(FormatMessage(msg::FCreateError, fileName), systemError) {}
EFOpenError::EFOpenError(const std::string& fileName, int systemError)
    : EFileStreamError(FormatMessage(msg::FOpenError, fileName), systemError) {}

std::string SystemErrorText(int systemError) {
    // The reasons a user meets with files and folders, worded as the French
    // C library words them, so the line reads the same whatever locales the
    // system has installed.
    static const struct {
        int Code;
        const char* Text;
    } kTexts[] = {
        {ENOENT, VX_N("aucun fichier ou dossier de ce type")},
        {EACCES, VX_N("permission non accordée")},
        {EPERM, VX_N("opération non permise")},
        {EISDIR, VX_N("est un dossier")},
        {ENOTDIR, VX_N("n'est pas un dossier")},
        {ENOSPC, VX_N("aucun espace disponible sur le périphérique")},
        {EDQUOT, VX_N("quota de disque dépassé")},
        {EROFS, VX_N("système de fichiers accessible en lecture seulement")},
        {EEXIST, VX_N("le fichier existe")},
        {ELOOP, VX_N("trop de niveaux de liens symboliques")},
        {ENAMETOOLONG, VX_N("nom de fichier trop long")},
        {EMFILE, VX_N("trop de fichiers ouverts")},
        {ENFILE, VX_N("trop de fichiers ouverts dans le système")},
        {EIO, VX_N("erreur d'entrée-sortie")},
        {ENXIO, VX_N("aucun périphérique ou adresse")},
        {EBUSY, VX_N("périphérique ou ressource occupé")},
        {ETXTBSY, VX_N("fichier texte occupé")},
        {EWOULDBLOCK, VX_N("fichier verrouillé par un autre programme")},
        {EINVAL, VX_N("argument invalide")},
        {ENOMEM, VX_N("impossible d'allouer de la mémoire")},
        {EFBIG, VX_N("fichier trop volumineux")},
        {ESTALE, VX_N("descripteur de fichier NFS périmé")},
    };
    if (systemError == 0) return {};
    for (const auto& t : kTexts)
        if (t.Code == systemError) return Tr(t.Text);
    return std::strerror(systemError);
}

}  // namespace vx
