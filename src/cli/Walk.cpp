#include "cli/Walk.h"

#include "platform/Translation.h"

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
    // Closes a folder whose listing was not finished, as when the walk is abandoned.
    ~Level() {
        if (Dir) ::closedir(Dir);
    }
};

TSourceWalk::TSourceWalk(const std::string& top, const TWalkOptions& options) : top_(top), options_(options) {
    if (!Enter(top, "")) throw EFOpenError(top);
    note_.clear();
}

// Defined here because destroying levels_ needs the complete Level type, which the header only
// declares.
TSourceWalk::~TSourceWalk() = default;

bool TSourceWalk::Enter(const std::string& folder, const std::string& relative) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        note_ = TrFormat("dossier illisible, ignoré : %s", {Printable(folder)});
        return false;
    }
    // A destination below the source is never entered: its pictures are the
    // run's own outputs. The source itself is read even when it is the
    // destination (its files are then overwritten by their conversions).
    if (!relative.empty() && options_.HasExcluded && st.st_dev == options_.ExcludedDevice &&
        st.st_ino == options_.ExcludedInode)
        return false;
    if (!visited_.insert({st.st_dev, st.st_ino}).second) {
        note_ = TrFormat("dossier déjà parcouru (boucle de liens symboliques), ignoré : %s", {Printable(folder)});
        return false;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        note_ = TrFormat("dossier illisible, ignoré : %s", {Printable(folder)});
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
                // A null Dir marks the listing as finished. Closing it before any subfolder is
                // entered keeps one directory open at a time, however deep the tree.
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
                // Follows the link this time. A broken link fails the call and is returned as an
                // ordinary entry.
                isDir = ::fstatat(::dirfd(level.Dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            const bool linkedFolder = isLink && isDir;
            const bool folder = isDir;
            if (options_.Recursive && folder) {
                // In a recursive walk a linked folder that is not followed is dropped without a
                // note; without recursion, folders are returned with IsDirectory set.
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
            // The index moves on before Enter, so a subfolder that fails is not tried again.
            const std::string name = level.Subfolders[level.NextSubfolder++];
            const std::string folder = level.Folder + "/" + name;
            const std::string relative = level.Relative.empty() ? name : level.Relative + "/" + name;
            // The result can be ignored: on failure nothing was pushed, and the loop goes on with
            // this level's next subfolder.
            Enter(folder, relative);
            continue;
        }
        levels_.pop_back();
    }
    return false;
}

std::string TSourceWalk::TakeNote() {
    std::string n = std::move(note_);
    // A moved-from string has no guaranteed content, so it is emptied explicitly.
    note_.clear();
    return n;
}

// Reading clears the flag. Several folders entered since the last call, such as empty ones, count
// as one change.
bool TSourceWalk::FolderChanged() {
    const bool changed = folderChanged_;
    folderChanged_ = false;
    return changed;
}

namespace {

// The path with "." parts and doubled separators taken out ("a/./b//c"
// gives "a/b/c"); ".." parts are kept, as a link may stand before them.
std::string Tidy(const std::string& path) {
    std::string out;
    std::size_t p = 0;
    if (!path.empty() && path[0] == '/') out = "/";
    while (p <= path.size()) {
        std::size_t q = path.find('/', p);
        if (q == std::string::npos) q = path.size();
        const std::string part = path.substr(p, q - p);
        if (!part.empty() && part != ".") {
            if (!out.empty() && out.back() != '/') out += '/';
            out += part;
        }
        p = q + 1;
    }
    return out.empty() ? std::string(".") : out;
}

}  // namespace

bool RelativeFolder(const std::string& base, const std::string& path, std::string& relative) {
    const std::string b = Tidy(base), f = Tidy(path);
    const std::size_t slash = f.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : f.substr(0, slash);
    if (folder == b) {
        relative.clear();
        return true;
    }
    const std::string prefix = b == "/" ? b : b + "/";
    if (b == "." ? folder[0] == '/' : folder.compare(0, prefix.size(), prefix) != 0) return false;
    relative = b == "." ? folder : folder.substr(prefix.size());
    // A ".." below the base may lead out of it: the name is not mirrored.
    for (std::size_t p = 0; p <= relative.size();) {
        std::size_t q = relative.find('/', p);
        if (q == std::string::npos) q = relative.size();
        if (relative.compare(p, q - p, "..") == 0 && q - p == 2) return false;
        p = q + 1;
    }
    return true;
}

TFileListSource::TFileListSource(const std::string& list, bool nulSeparated, const std::string& base)
    : separator_(nulSeparated ? '\0' : '\n'), base_(base) {
    if (list == "-") {
        file_ = stdin;
    } else {
        file_ = std::fopen(list.c_str(), "rb");
        if (!file_) throw EFOpenError(list, errno);
        ownFile_ = true;
    }
}

TFileListSource::TFileListSource(const std::vector<std::string>& names, const std::string& base)
    : separator_('\n'), base_(base), names_(names), fromNames_(true), anyEnding_(false) {}

TFileListSource::~TFileListSource() {
    if (ownFile_ && file_) std::fclose(file_);
}

bool TFileListSource::Next(TWalkEntry& entry) {
    for (;;) {
        std::string record;
        if (fromNames_) {
            if (nextName_ >= names_.size()) return false;
            record = names_[nextName_++];
        } else {
            int c;
            while ((c = std::getc(file_)) != EOF && c != static_cast<unsigned char>(separator_)) record += char(c);
            if (record.empty() && c == EOF) return false;
        }
        if (separator_ == '\n' && !record.empty() && record.back() == '\r') record.pop_back();
        if (record.empty()) continue;
        const std::string full = record[0] == '/' || base_.empty() ? record : base_ + "/" + record;
        const std::size_t slash = full.rfind('/');
        entry.Folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : full.substr(0, slash);
        entry.Name = slash == std::string::npos ? full : full.substr(slash + 1);
        entry.IsDirectory = false;
        entry.Relative.clear();
        entry.Display = record;
        if (!base_.empty() && !RelativeFolder(base_, full, entry.Relative)) {
            entry.Relative.clear();
            note_ = TrFormat("hors de --base, écrit en haut de la destination : %s", {Printable(full)});
        } else if (!base_.empty()) {
            entry.Display = entry.Relative.empty() ? entry.Name : entry.Relative + "/" + entry.Name;
        }
        if (entry.Name.empty()) {
            note_ = TrFormat("nom de dossier dans la liste, ignoré : %s", {Printable(full)});
            continue;
        }
        return true;
    }
}

std::string TFileListSource::TakeNote() {
    std::string n = std::move(note_);
    note_.clear();
    return n;
}

}  // namespace vx::cli
