#include "platform/FileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Errors.h"
#include "platform/Translation.h"

namespace vx {

// Every stat failure gives 0, so the result alone cannot tell an empty file from an unreachable
// one.
std::int64_t FileSizeOf(const std::string& fileName) {
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) return 0;
    return std::int64_t(st.st_size);
}

TFileDate FileDateOf(const std::string& fileName) {
    const int fd = fileName.empty() ? -1 : ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) throw EConvertError(VX_N("Argument incorrect pour l'encodage de date"));
    std::tm tm {};
    const std::time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    TFileDate d;
    d.Year = tm.tm_year + 1900;
    d.Month = tm.tm_mon + 1;
    d.Day = tm.tm_mday;
    d.Hour = tm.tm_hour;
    d.Minute = tm.tm_min;
    d.Second = tm.tm_sec / 2 * 2;
    return d;
}

std::string ShortDateString(const TFileDate& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.Day, d.Month, d.Year);
    return buf;
}

std::string ExtractFileName(const std::string& path) {
    const std::size_t sep = path.find_last_of('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string ExtractFileDir(const std::string& path) {
    const std::size_t sep = path.find_last_of('/');
    if (sep == std::string::npos) return {};
    // For "/photo.bmp" the text before the separator is empty, so the root is returned instead.
    if (sep == 0) return "/";
    return path.substr(0, sep);
}

// Searching the name part alone keeps a dot in a folder name from counting: "/a.b/c" has no
// extension.
std::string ExtractFileExt(const std::string& path) {
    const std::string name = ExtractFileName(path);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    const std::size_t sep = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A last dot before the last separator belongs to a folder, so "/a.b/c" with ".png" becomes
    // "/a.b/c.png".
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path + ext;
    return path.substr(0, dot) + ext;
}

}  // namespace vx

namespace vx {
std::string FormatCaption(const std::string& ext) {
    static const struct { const char* lower; const char* upper; const char* text; } rows[] = {
        {".bmp", ".BMP", "Bitmaps"},
        {".emf", ".EMF", "Enhanced Metafiles"},
        {".gif", ".GIF", "Compuserve Graphical"},
        {".jpg", ".JPG", "File Interchange Format"},
        {".pcd", ".PCD", "Kodak Photo CD"},
        {".pcx", ".PCX", "Paintbrush"},
        {".png", ".PNG", "Portable Network Graphics"},
        {".psd", ".PSD", "Adobe Photoshop"},
        {".psp", ".PSP", "Paintshop"},
        {".tga", ".TGA", "Truevision Targa"},
        {".tif", ".TIF", "Tagged Image Files"},
        {".wmf", ".WMF", "Windows Metafiles"},
        // The formats read through their reference libraries, with the
        // format registry's descriptions.
        {".heic", ".HEIC", VX_N("Images HEIF")},
        {".heif", ".HEIF", VX_N("Images HEIF")},
        {".hif", ".HIF", VX_N("Images HEIF")},
        {".avif", ".AVIF", VX_N("Images AVIF")},
        {".webp", ".WEBP", VX_N("Images WebP")},
        {".jxl", ".JXL", VX_N("Images JPEG XL")},
        // Further endings of formats read above, with the registry's descriptions.
        {".jpe", ".JPE", VX_N("Fichier image JPEG")},
        {".jfif", ".JFIF", VX_N("Fichier image JPEG")},
        {".mpo", ".MPO", VX_N("Images JPEG multi-images (la première)")},
        {".apng", ".APNG", VX_N("Images PNG animées (l'image par défaut)")},
        {".pnm", ".PNM", VX_N("Images Netpbm")},
        {".pam", ".PAM", VX_N("Images Netpbm PAM")},
        {".cur", ".CUR", VX_N("Curseurs")},
    };
    for (const auto& r : rows)
        if (ext == r.lower || ext == r.upper) return r.text;
    return {};
}
}  // namespace vx
