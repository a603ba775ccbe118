#include "convert/BatchRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

namespace vx {

// ---------------------------------------------------------------------------

std::string StripExtension(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return {};
    std::string out;
    out.reserve(dot);
    for (std::size_t i = 0; i < dot; ++i)
        if (fileName[i] != '.') out += fileName[i];
    return out;
}

std::string CollapseBackslashes(const std::string& path) {
    std::string out;
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') out = "/";
    out.reserve(path.size() + 1);
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') continue;
        out += path[i];
    }
    return out;
}

std::string BatchOutputPath(const std::string& destinationFolder, const std::string& fileName) {
    return CollapseBackslashes(destinationFolder + "/" + StripExtension(fileName) + ".jpg");
}

// ---------------------------------------------------------------------------
// Folders.

bool DirectoryExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* PrepareBatchFolders(const std::string& source, const std::string& destination) {
    if (!DirectoryExists(source)) return batchmsg::InvalidSource;
    if (DirectoryExists(destination)) return nullptr;
    // Another run (a shard of the same run) may create it at the same moment.
    if (destination.empty() || (::mkdir(destination.c_str(), 0777) != 0 && errno != EEXIST) ||
        !DirectoryExists(destination))
        return batchmsg::InvalidDestination;
    return nullptr;
}

TFolderEnumerator::TFolderEnumerator(const std::string& folder) {
    dir_ = ::opendir(folder.c_str());
    if (!dir_) throw EFOpenError(folder);
}

TFolderEnumerator::~TFolderEnumerator() {
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

bool TFolderEnumerator::Next(std::string& name) {
    errno = 0;
    const dirent* e = ::readdir(static_cast<DIR*>(dir_));
    if (!e) return false;
    name = e->d_name;
    return true;
}

bool TFolderEnumerator::Next(std::string& name, Kind& kind) {
    errno = 0;
    const dirent* e = ::readdir(static_cast<DIR*>(dir_));
    if (!e) return false;
    name = e->d_name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
        // Some file systems do not say: ask for the entry itself.
        struct stat st {};
        if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(st.st_mode)) type = DT_REG;
            else if (S_ISDIR(st.st_mode)) type = DT_DIR;
            else if (S_ISLNK(st.st_mode)) type = DT_LNK;
        }
    }
    if (type == DT_LNK) {
        // A link to a folder is listed as the folder it leads to.
        struct stat st {};
        if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
    }
    kind = type == DT_REG   ? Kind::File
           : type == DT_DIR ? Kind::Directory
           : type == DT_LNK ? Kind::Link
                            : Kind::Other;
    return true;
}


}  // namespace vx
