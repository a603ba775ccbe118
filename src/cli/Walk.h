// The source folders of a batch run, read as the run goes: one folder open at
// a time, entries in the order the file system lists them, the files of a
// folder before its subfolders. Memory holds the subfolder names still to
// visit on the current path, never the list of files.
#pragma once

#include <sys/types.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vx::cli {

struct TWalkEntry {
    std::string Folder;    // the folder's path, as given plus the relative part
    std::string Relative;  // "" at the top, "a/b" below
    std::string Name;      // the entry's name in its folder
    bool IsDirectory = false;  // a folder listed as an entry (not descended into)
};

struct TWalkOptions {
    bool Recursive = false;
    bool FollowSymlinks = false;  // descend into symbolically linked folders
    // A folder never entered below the top (the destination inside the source).
    bool HasExcluded = false;
    dev_t ExcludedDevice = 0;
    ino_t ExcludedInode = 0;
};

class TSourceWalk {
public:
    // Raises EFOpenError when the top folder cannot be read.
    TSourceWalk(const std::string& top, const TWalkOptions& options);
    ~TSourceWalk();
    TSourceWalk(const TSourceWalk&) = delete;
    TSourceWalk& operator=(const TSourceWalk&) = delete;

    // The next entry that is not a folder being walked ("." and ".." left
    // out when recursive); false at the end. A folder that cannot be read,
    // or a linked folder that leads back into the walk, is passed over with
    // a note for the caller (TakeNote).
    bool Next(TWalkEntry& entry);
    // A line about a folder passed over, or "" when there is none.
    std::string TakeNote();
    // Sets when the folder just entered changes: the caller resets what it
    // keeps per folder.
    bool FolderChanged();

private:
    struct Level;
    bool Enter(const std::string& folder, const std::string& relative);
    const std::string top_;
    const TWalkOptions options_;
    std::vector<std::unique_ptr<Level>> levels_;
    std::set<std::pair<dev_t, ino_t>> visited_;
    std::string note_;
    bool folderChanged_ = true;
};

}  // namespace vx::cli
