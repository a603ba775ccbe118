#include "cli/Walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "cli/Text.h"
#include "platform/Errors.h"

namespace vx::cli {

struct TSourceWalk::Level {
    DIR* Dir = nullptr;
    std::string Folder;
    std::string Relative;
    std::vector<std::string> Subfolders;  // to visit once the folder is listed
    std::size_t NextSubfolder = 0;
    ~Level() {
        if (Dir) ::closedir(Dir);
    }
};

TSourceWalk::TSourceWalk(const std::string& top, const TWalkOptions& options) : top_(top), options_(options) {
    if (!Enter(top, "")) throw EFOpenError(top);
    note_.clear();
}

TSourceWalk::~TSourceWalk() = default;

bool TSourceWalk::Enter(const std::string& folder, const std::string& relative) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        note_ = "dossier illisible, ignoré : " + Printable(folder);
        return false;
    }
    // A destination below the source is never entered: its pictures are the
    // run's own outputs. The source itself is read even when it is the
    // destination (its files are then overwritten by their conversions).
    if (!relative.empty() && options_.HasExcluded && st.st_dev == options_.ExcludedDevice &&
        st.st_ino == options_.ExcludedInode)
        return false;
    if (!visited_.insert({st.st_dev, st.st_ino}).second) {
        note_ = "dossier déjà parcouru (boucle de liens symboliques), ignoré : " + Printable(folder);
        return false;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        note_ = "dossier illisible, ignoré : " + Printable(folder);
        return false;
    }
    auto level = std::make_unique<Level>();
    level->Dir = dir;
    level->Folder = folder;
    level->Relative = relative;
    levels_.push_back(std::move(level));
    folderChanged_ = true;
    return true;
}

bool TSourceWalk::Next(TWalkEntry& entry) {
    while (!levels_.empty()) {
        Level& level = *levels_.back();
        if (level.Dir) {
            const dirent* e = ::readdir(level.Dir);
            if (!e) {
                ::closedir(level.Dir);
                level.Dir = nullptr;
                continue;
            }
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            bool isDir = e->d_type == DT_DIR, isLink = e->d_type == DT_LNK;
            if (e->d_type == DT_UNKNOWN) {
                // Some file systems do not say: ask for the entry itself.
                struct stat st {};
                if (::fstatat(::dirfd(level.Dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    isDir = S_ISDIR(st.st_mode);
                    isLink = S_ISLNK(st.st_mode);
                }
            }
            if (isLink) {
                struct stat st {};
                isDir = ::fstatat(::dirfd(level.Dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            const bool linkedFolder = isLink && isDir;
            const bool folder = isDir;
            if (options_.Recursive && folder) {
                if (!linkedFolder || options_.FollowSymlinks) level.Subfolders.push_back(name);
                continue;
            }
            entry.Folder = level.Folder;
            entry.Relative = level.Relative;
            entry.Name = name;
            entry.IsDirectory = folder;
            return true;
        }
        if (level.NextSubfolder < level.Subfolders.size()) {
            const std::string name = level.Subfolders[level.NextSubfolder++];
            const std::string folder = level.Folder + "/" + name;
            const std::string relative = level.Relative.empty() ? name : level.Relative + "/" + name;
            Enter(folder, relative);
            continue;
        }
        levels_.pop_back();
    }
    return false;
}

std::string TSourceWalk::TakeNote() {
    std::string n = std::move(note_);
    note_.clear();
    return n;
}

bool TSourceWalk::FolderChanged() {
    const bool changed = folderChanged_;
    folderChanged_ = false;
    return changed;
}

}  // namespace vx::cli
