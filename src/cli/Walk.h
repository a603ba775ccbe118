// The source folders of a batch run, read as the run goes: one folder open at
// a time, entries in the order the file system lists them, the files of a
// folder before its subfolders. Memory holds the subfolder names still to
// visit on the current path, never the list of files.
#pragma once

#include <sys/types.h>

#include <memory>
#include <cstdio>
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
    std::string Display;   // how messages name it; "" for the path below the walk's top
};

struct TWalkOptions {
    bool Recursive = false;
    bool FollowSymlinks = false;  // descend into symbolically linked folders
    // A folder never entered below the top (the destination inside the source).
    bool HasExcluded = false;
    dev_t ExcludedDevice = 0;
    ino_t ExcludedInode = 0;
};

// Where a batch run takes its files from: a folder walk, or a list.
class TEntrySource {
public:
    virtual ~TEntrySource() = default;
    // The next entry; false at the end.
    virtual bool Next(TWalkEntry& entry) = 0;
    // A line about something passed over, or "" when there is none.
    virtual std::string TakeNote() { return {}; }
    // Whether the output folder's names start afresh with this entry (a new
    // folder of a walk); a list's names share one table.
    virtual bool FolderChanged() { return false; }
    // Whether every entry is converted whatever its ending (the names were
    // chosen by the user, as convert's operands are).
    virtual bool AnyEnding() const { return false; }
};

class TSourceWalk : public TEntrySource {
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
    bool Next(TWalkEntry& entry) override;
    // A line about a folder passed over, or "" when there is none.
    std::string TakeNote() override;
    // Sets when the folder just entered changes: the caller resets what it
    // keeps per folder.
    bool FolderChanged() override;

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

// The files named in a list, one path a line (or NUL-separated), read as
// the run goes: a listing from object storage or from find. A relative
// path is taken below base when one is given (else below the working
// folder); the output mirrors the folders of a path below base, and a path
// outside it is written at the top of the destination. Empty records are
// passed over; a line's carriage return is dropped.
class TFileListSource : public TEntrySource {
public:
    // list is a file name or "-" for standard input. Raises EFOpenError
    // when the list cannot be opened.
    TFileListSource(const std::string& list, bool nulSeparated, const std::string& base);
    // Names held in memory, taken by the six-ending rule of a folder (the
    // files a watched folder received).
    TFileListSource(const std::vector<std::string>& names, const std::string& base);
    ~TFileListSource() override;
    TFileListSource(const TFileListSource&) = delete;
    TFileListSource& operator=(const TFileListSource&) = delete;
    bool Next(TWalkEntry& entry) override;
    std::string TakeNote() override;
    bool AnyEnding() const override { return anyEnding_; }

private:
    std::FILE* file_ = nullptr;
    bool ownFile_ = false;
    char separator_;
    std::string base_;
    std::string note_;
    std::vector<std::string> names_;
    std::size_t nextName_ = 0;
    bool fromNames_ = false;
    bool anyEnding_ = true;
};

// The folder of a path below base ("a/b" for base/a/b/c.png, "" for
// base/c.png); false when the path is not below base.
bool RelativeFolder(const std::string& base, const std::string& path, std::string& relative);

}  // namespace vx::cli
