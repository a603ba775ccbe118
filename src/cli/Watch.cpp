#include "cli/Watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/Resources.h"
#include "cli/Text.h"
#include "cli/Walk.h"
#include "convert/BatchRun.h"
#include "platform/Errors.h"
#include "platform/Translation.h"

namespace vx::cli {

namespace {

// How long events are gathered after the first of a burst before the files
// are converted together: a copy of a hundred files becomes one run.
constexpr int kGatherMs = 200;
constexpr int kGatherAtMostS = 3;

class TWatcher {
public:
    TWatcher(const std::string& source, const std::string& destination, bool recursive)
        : source_(source), recursive_(recursive) {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0) throw EFOpenError(source, errno);
        struct stat st {};
        if (::stat(destination.c_str(), &st) == 0) excluded_ = {st.st_dev, st.st_ino};
        if (!Add(source, "")) {
            const int reason = errno;
            ::close(fd_);
            throw EFOpenError(source, reason);
        }
    }
    ~TWatcher() { ::close(fd_); }
    TWatcher(const TWatcher&) = delete;
    TWatcher& operator=(const TWatcher&) = delete;

    int Descriptor() const { return fd_; }

    // Reads the pending events; the files that arrived are added to files
    // (paths below the source), the folders that arrived are watched and
    // their files added too.
    void Read(std::set<std::string>& files) {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t p = 0; p < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + p);
                p += ssize_t(sizeof(inotify_event) + e->len);
                const auto folder = folders_.find(e->wd);
                if (folder == folders_.end() || e->len == 0) continue;
                const std::string relative = folder->second.empty() ? e->name : folder->second + "/" + e->name;
                if (e->mask & IN_ISDIR) {
                    if (recursive_ && (e->mask & (IN_CREATE | IN_MOVED_TO)) && Add(source_ + "/" + relative, relative))
                        AddFilesBelow(relative, files);
                } else if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                    files.insert(relative);
                }
            }
        }
    }

private:
    bool Add(const std::string& path, const std::string& relative) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (std::make_pair(st.st_dev, st.st_ino) == excluded_) return true;  // the outputs' own folder
        const int wd = ::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR);
        if (wd < 0) return false;
        folders_[wd] = relative;
        if (recursive_) {
            TWalkOptions options;
            TSourceWalk walk(path, options);
            TWalkEntry e;
            while (walk.Next(e))
                if (e.IsDirectory && e.Name != "." && e.Name != "..")
                    Add(path + "/" + e.Name, relative.empty() ? e.Name : relative + "/" + e.Name);
        }
        return true;
    }

    // The files a folder already held when it arrived (moved in whole, or
    // filled before its watch was set).
    void AddFilesBelow(const std::string& relative, std::set<std::string>& files) {
        TWalkOptions options;
        options.Recursive = true;
        try {
            TSourceWalk walk(source_ + "/" + relative, options);
            TWalkEntry e;
            while (walk.Next(e))
                if (!e.IsDirectory) files.insert(relative + "/" + (e.Relative.empty() ? e.Name : e.Relative + "/" + e.Name));
        } catch (const std::exception&) {
            // Gone again: nothing to convert.
        }
    }

    int fd_ = -1;
    const std::string source_;
    const bool recursive_;
    std::pair<dev_t, ino_t> excluded_{0, 0};
    std::map<int, std::string> folders_;
};

}  // namespace

int RunWatch(const TBatchOptions& options, std::ostream& out, std::ostream& err) {
    const bool installed = InstallInterruptHandlers();
    struct Restore {
        bool Installed;
        ~Restore() {
            if (Installed) RestoreInterruptHandlers();
        }
    } restore{installed};
    const std::string destination =
        options.Destination.empty() ? CollapseBackslashes(options.Source + "/" + kDefaultDestinationName) : options.Destination;

    // Watched before the first pass, so nothing that arrives during it is
    // missed (a file converted twice is written twice with the same bytes).
    if (const char* problem = PrepareBatchFolders(options.Source, destination)) {
        err << "veloximag-cli: " << Printable(problem == batchmsg::InvalidSource ? options.Source : destination) << ": "
            << Tr(problem) << "\n";
        return kExitFailure;
    }
    TWatcher watcher(options.Source, destination, options.Recursive);
    bool failed = false;
    TBatchOptions first = options;
    first.Destination = destination;
    first.SkipExisting = true;
    const int status = RunBatch(first, out, err);
    if (status >= 128) return kExitOk;
    failed |= status != kExitOk;

    TBatchOptions each = options;
    each.Destination = destination;
    each.Base = options.Source;
    each.ReportAppend = true;
    each.SkipExisting = false;  // a file written again is converted again
    std::set<std::string> files;
    auto gathering = std::chrono::steady_clock::now();
    while (InterruptSignal() == 0) {
        pollfd p{watcher.Descriptor(), POLLIN, 0};
        const int ready = ::poll(&p, 1, files.empty() ? 1000 : kGatherMs);
        if (ready > 0) {
            if (files.empty()) gathering = std::chrono::steady_clock::now();
            watcher.Read(files);
            // Gather the rest of the burst, but convert at least every few
            // seconds while files keep coming.
            if (!files.empty() && std::chrono::steady_clock::now() - gathering < std::chrono::seconds(kGatherAtMostS))
                continue;
        }
        if (ready < 0 && errno != EINTR) break;
        if (files.empty() || InterruptSignal() != 0) continue;
        each.Files.assign(files.begin(), files.end());
        files.clear();
        const int s = RunBatch(each, out, err);
        if (s >= 128) break;
        failed |= s != kExitOk;
    }
    ResetInterrupt();
    return failed ? kExitFailure : kExitOk;
}

}  // namespace vx::cli
