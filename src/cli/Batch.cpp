// veloximag-cli batch: the batch window's run for a whole folder, without the
// confirmation, on N worker threads.
//
// Workers read, resample and encode files in any order, but the results are
// committed (message, JPEG file written) strictly in enumeration order by one
// thread at a time. So N jobs write the same bytes as one job, also when two
// sources map to the same output name, print the messages in the same order,
// and stop at the same file when an error ends the run: nothing enumerated
// after the failing file is written.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/Cli.h"
#include "convert/BatchRun.h"
#include "convert/Engine.h"
#include "platform/Errors.h"

namespace vx::cli {

namespace {

struct TBatchJob {
    enum class State { Pending, Converted, Unreadable, Failed };
    State Status = State::Pending;
    // The JPEG, already written and flushed under a temporary name by the
    // worker; committing renames it, so the flushes of several jobs overlap.
    TPendingFile File;
    std::string Error;
};

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

class TBatchCli {
public:
    TBatchCli(std::string source, std::string destination, int quality, int reduction, int jobs,
              std::ostream& err)
        : source_(std::move(source)),
          destination_(std::move(destination)),
          quality_(quality),
          factor_(double(reduction) / 100.0),
          jobs_(jobs),
          err_(err),
          progress_(&err == &std::cerr && ::isatty(STDERR_FILENO)) {}

    void Run() {
        entries_ = ListConvertibleFiles(source_);
        results_.clear();
        results_.resize(entries_.size());
        const int workers = int(std::min<std::size_t>(std::size_t(jobs_), std::max<std::size_t>(1, entries_.size())));
        // At most this many results wait for their turn to be committed.
        window_ = std::size_t(workers) * 8;
        if (workers <= 1) {
            Work();
        } else {
            std::vector<std::thread> threads;
            threads.reserve(std::size_t(workers));
            for (int i = 0; i < workers; ++i) threads.emplace_back([this] { Work(); });
            for (auto& t : threads) t.join();
        }
        ClearProgress();
    }

    int Converted() const { return converted_; }
    int Failed() const { return failed_; }
    bool Stopped() const { return stopped_; }
    std::size_t NotAttempted() const { return entries_.size() - committed_; }

private:
    void Work() {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] {
                    return stopped_ || next_ >= entries_.size() || next_ < committed_ + window_;
                });
                if (stopped_ || next_ >= entries_.size()) return;
                index = next_++;
            }
            TBatchJob job = Convert(entries_[index]);
            std::unique_lock lock(mutex_);
            results_[index] = std::move(job);
            CommitReady(lock);
        }
    }

    TBatchJob Convert(const TBatchEntry& entry) const {
        TBatchJob job;
        try {
            std::vector<std::uint8_t> jpeg;
            {
                TBitmap picture = ReadBatchPicture(CollapseBackslashes(source_ + "/" + entry.Name), entry.Code);
                jpeg = EncodeBatchPicture(picture, factor_, quality_);
            }
            job.File = TPendingFile(BatchOutputPath(destination_, entry.Name), jpeg.data(), jpeg.size());
            job.Status = TBatchJob::State::Converted;
        } catch (const EInvalidGraphic&) {
            job.Status = TBatchJob::State::Unreadable;
        } catch (const std::bad_alloc&) {
            job.Status = TBatchJob::State::Failed;
            job.Error = msg::OutOfMemory;
        } catch (const std::exception& e) {
            job.Status = TBatchJob::State::Failed;
            job.Error = e.what();
        }
        return job;
    }

    // Commits the results that are next in order. One thread commits at a
    // time; the others go on converting meanwhile.
    void CommitReady(std::unique_lock<std::mutex>& lock) {
        while (!committing_ && !stopped_ && committed_ < results_.size() &&
               results_[committed_].Status != TBatchJob::State::Pending) {
            committing_ = true;
            const std::size_t index = committed_;
            TBatchJob job = std::move(results_[index]);
            lock.unlock();
            const bool ok = Commit(index, job);
            lock.lock();
            committing_ = false;
            ++committed_;
            if (!ok) stopped_ = true;
            ready_.notify_all();
        }
    }

    // Runs without the lock; only the committing thread gets here.
    bool Commit(std::size_t index, TBatchJob& job) {
        const TBatchEntry& entry = entries_[index];
        switch (job.Status) {
            case TBatchJob::State::Unreadable:
                ClearProgress();
                err_ << entry.Name << ": " << batchmsg::UnknownFormat << "\n";
                ++failed_;
                ShowProgress(index, entry.Name);
                return true;
            case TBatchJob::State::Failed:
                ClearProgress();
                err_ << "veloximag-cli: " << entry.Name << ": " << OneLine(job.Error) << "\n";
                ++failed_;
                return false;
            case TBatchJob::State::Converted:
                try {
                    job.File.Commit();
                } catch (const std::exception& e) {
                    ClearProgress();
                    err_ << "veloximag-cli: " << entry.Name << ": " << OneLine(e.what()) << "\n";
                    ++failed_;
                    return false;
                }
                ++converted_;
                ShowProgress(index, entry.Name);
                return true;
            case TBatchJob::State::Pending:
                break;
        }
        return false;
    }

    void ShowProgress(std::size_t index, const std::string& name) {
        if (!progress_) return;
        err_ << "\r\033[K[" << (index + 1) << "/" << entries_.size() << "] " << name << std::flush;
        progressShown_ = true;
    }

    void ClearProgress() {
        if (!progressShown_) return;
        err_ << "\r\033[K" << std::flush;
        progressShown_ = false;
    }

    const std::string source_;
    const std::string destination_;
    const int quality_;
    const double factor_;
    const int jobs_;
    std::ostream& err_;
    const bool progress_;
    bool progressShown_ = false;

    std::vector<TBatchEntry> entries_;
    std::vector<TBatchJob> results_;
    std::size_t window_ = 2;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::size_t next_ = 0;       // next entry to convert
    std::size_t committed_ = 0;  // entries committed so far
    bool committing_ = false;
    bool stopped_ = false;
    int converted_ = 0;
    int failed_ = 0;
};

}  // namespace

int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParsedArgs p = ParseArgs(args, {"quality", "reduction", "jobs"}, {{0, 100}, {0, 100}, {1, 256}});
    if (p.Positionals.empty() || p.Positionals.size() > 2)
        throw UsageError{"batch attend une SOURCE et au plus une DESTINATION"};
    const std::string source = p.Positionals[0];
    const std::string destination = p.Positionals.size() == 2
                                        ? p.Positionals[1]
                                        : CollapseBackslashes(source + "/" + kDefaultDestinationName);
    if (const char* problem = PrepareBatchFolders(source, destination)) {
        err << "veloximag-cli: " << problem << "\n";
        return kExitFailure;
    }

    // Every file allocates and frees picture buffers of megabytes. Served by
    // mmap, each one costs page faults and an unmap on every file, and the
    // workers then queue on the process's address-space lock; kept in the
    // heap, they are reused from one file to the next.
    ::mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);

    TBatchCli run(source, destination, p.Int("quality", 80), p.Int("reduction", 100), p.Int("jobs", 1), err);
    run.Run();
    out << run.Converted() << (run.Converted() > 1 ? " fichiers convertis, " : " fichier converti, ")
        << run.Failed() << " en échec";
    if (run.Stopped()) out << ", " << run.NotAttempted() << " non traité" << (run.NotAttempted() > 1 ? "s" : "");
    out << "\n";
    return run.Failed() == 0 && !run.Stopped() ? kExitOk : kExitFailure;
}

}  // namespace vx::cli
