#include "platform/Errors.h"

#include <cerrno>
#include <cstring>

namespace vx {

namespace msg {
const char* const ReadError = "Erreur de lecture du flux";
const char* const WriteError = "Erreur d'écriture du flux";
const char* const OutOfMemory = "Mémoire insuffisante";
const char* const FCreateError = "Impossible de créer le fichier %s";
const char* const FOpenError = "Impossible d'ouvrir le fichier %s";
const char* const UnknownExtension = "Extension de fichier image inconnue (.%s)";
const char* const UnknownClipboardFormat = "Format de Presse-papiers non supporté";
const char* const InvalidBitmap = "Image bitmap non valide";
const char* const AssignError = "Impossible d'affecter un %s à un %s";
const char* const ScanLineIndex = "Indice de ligne de balayage hors limites";
const char* const InvalidPixelFormat = "Format de pixel non valide";
const char* const JpegError = "Erreur JPEG n°%d";
}  // namespace msg

std::string FormatMessage(const char* pattern, const std::string& a1, const std::string& a2) {
    std::string out;
    int used = 0;
    for (const char* p = pattern; *p; ++p) {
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

EOutOfMemory::EOutOfMemory() : Exception(msg::OutOfMemory) {}
EReadError::EReadError() : EStreamError(msg::ReadError) {}
EReadError EReadError::Truncated(std::uint64_t position, std::uint64_t count, std::uint64_t available) {
    auto bytes = [](std::uint64_t n) { return std::to_string(n) + (n > 1 ? " octets" : " octet"); };
    return EReadError("Fichier tronqué à l'octet " + std::to_string(position) + " : " + bytes(count) + " attendu" +
                      (count > 1 ? "s" : "") + ", " + (available == 0 ? std::string("plus rien") : bytes(available)) +
                      (available == 0 ? "" : available > 1 ? " restants" : " restant"));
}
EWriteError::EWriteError() : EStreamError(msg::WriteError) {}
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
        {ENOENT, "aucun fichier ou dossier de ce type"},
        {EACCES, "permission non accordée"},
        {EPERM, "opération non permise"},
        {EISDIR, "est un dossier"},
        {ENOTDIR, "n'est pas un dossier"},
        {ENOSPC, "aucun espace disponible sur le périphérique"},
        {EDQUOT, "quota de disque dépassé"},
        {EROFS, "système de fichiers accessible en lecture seulement"},
        {EEXIST, "le fichier existe"},
        {ELOOP, "trop de niveaux de liens symboliques"},
        {ENAMETOOLONG, "nom de fichier trop long"},
        {EMFILE, "trop de fichiers ouverts"},
        {ENFILE, "trop de fichiers ouverts dans le système"},
        {EIO, "erreur d'entrée-sortie"},
        {ENXIO, "aucun périphérique ou adresse"},
        {EBUSY, "périphérique ou ressource occupé"},
        {ETXTBSY, "fichier texte occupé"},
        {EWOULDBLOCK, "fichier verrouillé par un autre programme"},
        {EINVAL, "argument invalide"},
        {ENOMEM, "impossible d'allouer de la mémoire"},
        {EFBIG, "fichier trop volumineux"},
        {ESTALE, "descripteur de fichier NFS périmé"},
    };
    if (systemError == 0) return {};
    for (const auto& t : kTexts)
        if (t.Code == systemError) return t.Text;
    return std::strerror(systemError);
}

}  // namespace vx
