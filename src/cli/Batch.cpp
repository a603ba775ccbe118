// veloximag-cli batch: the batch window's per-file rule (convert/BatchRun.h)
// over a folder or a tree, on N worker threads.
//
// One enumeration, read as the run goes (cli/Walk.h), hands out the files in
// order; each gets its output name there, so collisions are decided once and
// the same way for any number of jobs. The enumeration runs a bounded
// window ahead of the commits; with several jobs, workers start the files of
// that window by decreasing estimated cost (megapixels from the header, or
// the file's size when there is none, times a factor per format), so that
// no long file is left alone at the end; a file that costs more than its
// share of what is left once the listing is known gets a second thread
// (its bands decoded beside their encoding). They read,
// resample, encode and stage their JPEG (written into an unnamed temporary
// file) in that order; the results are committed (messages, report line, the file
// given its name) strictly in enumeration order by one thread at a time. So
// N jobs write the same bytes as one job, print the same lines, and stop at
// the same file when an error ends the run: nothing enumerated after the
// failing file is written. When staging fails (a full disk), the run goes on
// with every write made at commit time, one after the other, after dropping
// what later files had staged: the failing file then meets the disk exactly
// as one job would.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <queue>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/Cli.h"
#include "cli/Limits.h"
#include "cli/Resources.h"
#include "cli/Text.h"
#include "platform/Translation.h"
#include "cli/Walk.h"
#include "convert/BatchRun.h"
#include "convert/Pipeline.h"
#include "convert/Distance.h"
#include "convert/OutputFile.h"
#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/Jpeg.h"

namespace vx::cli {

namespace {

// Above this held estimate a file's run in bands is estimated too.
constexpr std::uint64_t kBandedEstimateFrom = std::uint64_t(64) << 20;

enum class TItemKind { Note, Convert, CollisionSkipped, UpToDate, DryRun };

struct TItem {
    TItemKind Kind = TItemKind::Convert;
    std::string Source;       // the file's path
    std::string Display;      // the path below the source folder, as messages show it
    std::string Relative;     // its folder below the source folder ("" at the top)
    std::string Destination;  // the output file's path
    int Code = 0;
    std::string Warning;      // the collision (or the note) to print before the file
    // A --name whose fields need the JPEG ({width}, {height}, {quality}):
    // the source's fields, the name being chosen when the file is committed.
    std::optional<TNameTemplate::TFields> LateName;
};

struct TResult {
    enum class State { Pending, Done, Converted, Unreadable, Failed };
    State Status = State::Pending;
    std::vector<std::uint8_t> Jpeg;  // kept until committed, to write again if staging is dropped
    TPendingFile File;
    bool Staged = false;
    std::string Error;
    std::vector<std::string> Warnings;  // a picture cut short, a metadata block left out
    int Quality = -1;                   // the quality a size or distance target found, -1 without one
    double Distance = -1;               // the file's distance when measured, -1 without
    bool DistanceReduced = false;
    std::uint64_t InputBytes = 0;
    std::int64_t Ms = 0;
};

struct TSlot {
    TItem Item;
    TResult Result;
    std::uint64_t Seq = 0;  // place in the enumeration
    double Cost = 0;        // estimated work, the order in which workers start files
    std::uint64_t Size = 0; // the source's size when known at dispatch (0: not yet statted)
    std::uint64_t Pixels = 0;  // from the header at dispatch, 0 when unknown
    bool Statted = false;
    bool Split = false;       // its bands made on a second thread (the tail of a run)
    std::uint64_t HeldBytes = 0;  // its JPEG's size while it waits for its turn
};

// Workers start the most costly file of the look-ahead first (ties in
// enumeration order): a long PNG taken last would leave the other cores
// idle at the end of the run.
struct TCostlier {
    bool operator()(const TSlot* a, const TSlot* b) const {
        if (a->Cost != b->Cost) return a->Cost < b->Cost;
        return a->Seq > b->Seq;
    }
};

// Milliseconds of one job's work per megapixel, per format code: the batch
// run's reading, box average to 50 % and encoding at quality 80 of the 48
// pictures of 3000 x 2000 of bench/batch_compare.sh (the medians of each
// format's files, from the run's report), measured on the development
// machine. Only the ratios matter; a format not measured takes the JPEG's.
double CostPerMegapixel(int code) {
    switch (code) {
        case bfBmp: return 1.2;
        case bfJpg: return 3.8;
        case bfGif: return 5.9;
        case bfPng: return 13.4;
        case bfPcx: return 6.7;
        case bfTga: return 1.3;
        default: return 3.8;
    }
}

// A file's estimated cost: its megapixels, or without a header its size
// taken for a picture of ten times as many bytes at three bytes a pixel.
double EstimatedCost(int code, std::uint64_t pixels, std::uint64_t size) {
    const double megapixels = pixels > 0 ? double(pixels) / 1e6 : double(size) * 10.0 / 3.0 / 1e6;
    return megapixels * CostPerMegapixel(code);
}

// The run's report: one JSON object a line, flushed line by line so a
// killed run leaves every finished file's line.
// What an entry of the enumeration becomes: whether a reader takes it (and
// which), the output stem its name gives and whether it falls in this
// run's part. listed counts the convertible entries (the {n} of a --name).
struct TEntryName {
    bool Convertible = false;
    // Not converted, but readable with --all-formats.
    bool OtherFormat = false;
    int Code = 0;
    std::string Stem;
    std::optional<TNameTemplate::TFields> Fields;
    bool InShard = false;
};

TEntryName NameEntry(const TBatchOptions& o, bool anyEnding, const TWalkEntry& e, long& listed) {
    TEntryName n;
    n.Convertible = ConvertibleFormat(e.Name, n.Code, o.AllFormats) || (anyEnding && (n.Code = bfRegistry, true));
    int unused = 0;
    n.OtherFormat = !n.Convertible && !o.AllFormats && ConvertibleFormat(e.Name, unused, true);
    // A listed name without an extension keeps its name as its stem.
    n.Stem = StripExtension(e.Name);
    if (n.Stem.empty() && anyEnding && e.Name.find('.') == std::string::npos) n.Stem = e.Name;
    if (o.Name && n.Convertible) {
        n.Fields = TNameTemplate::FieldsOf(e.Name, e.Folder, ++listed);
        n.Stem = o.Name->Render(*n.Fields);
    }
    n.InShard = ShardOf(ShardKey(e.Relative, n.Stem), o.ShardCount) == o.ShardIndex;
    return n;
}

// The extended attribute that records the options an output was made with.
const char* const kOptionsAttribute = "user.veloximag.options";

// The options an output records; false when it records none.
bool ReadOptionsRecord(const std::string& path, std::string& record) {
    char buffer[4096];
    const ssize_t n = ::getxattr(path.c_str(), kOptionsAttribute, buffer, sizeof buffer);
    if (n < 0) return false;
    record.assign(buffer, std::size_t(n));
    return true;
}

// The width and height a JPEG's frame header gives, or false.
bool JpegFrameSize(const std::vector<std::uint8_t>& jpeg, int& width, int& height) {
    std::size_t i = 2;
    while (i + 9 <= jpeg.size() && jpeg[i] == 0xFF) {
        const std::uint8_t marker = jpeg[i + 1];
        const std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            height = jpeg[i + 5] << 8 | jpeg[i + 6];
            width = jpeg[i + 7] << 8 | jpeg[i + 8];
            return true;
        }
        i += 2 + length;
    }
    return false;
}

class TReport {
public:
    TReport(const std::string& path, bool append) {
        if (path.empty()) return;
        file_ = std::fopen(path.c_str(), append ? "a" : "w");
        if (!file_) throw EFCreateError(path, errno);
    }
    ~TReport() {
        if (file_) std::fclose(file_);
    }
    TReport(const TReport&) = delete;
    TReport& operator=(const TReport&) = delete;

    // One file's line. Status is converted, skipped, failed or dry-run;
    // reason says why a file was skipped (up-to-date, collision) or failed
    // (unreadable, error), error holds the message of a failure. The
    // timings come last: a line less its timings is the same whatever the
    // jobs, the parts or the moment of the run.
    struct TEntry {
        const char* Status = "converted";
        const char* Reason = nullptr;
        std::string Error;
        std::uint64_t InputBytes = 0, OutputBytes = 0;
        int Width = -1, Height = -1, Quality = -1;
        double Distance = -1;  // measured: the distance fields follow quality
        bool DistanceReduced = false;
        const std::string* Options = nullptr;  // the options record of a file written
        std::int64_t Ms = 0;
    };
    static TEntry Skipped(const char* reason, const char* status = "skipped") {
        TEntry e;
        e.Status = status;
        e.Reason = reason;
        return e;
    }
    // Only in a measured file's line: a point whatever the locale.
    static std::string DistanceFields(const TEntry& e) {
        if (e.Distance < 0) return {};
        char number[32];
        std::snprintf(number, sizeof number, "%.3f", e.Distance);
        std::string n = number;
        std::replace(n.begin(), n.end(), ',', '.');
        return ",\"distance\":" + n + ",\"distance_reduced\":" + (e.DistanceReduced ? "true" : "false");
    }
    void Line(const TItem& item, const TEntry& e) {
        if (!file_) return;
        auto number = [](long v) { return v < 0 ? std::string("null") : std::to_string(v); };
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", double(e.Ms) / 1000.0);
        std::string line = "{" + JsonName("source", item.Source) + "," +
                           (item.Destination.empty() ? std::string("\"destination\":null")
                                                     : JsonName("destination", item.Destination)) +
                           ",\"status\":\"" + e.Status + "\",\"reason\":" +
                           (e.Reason ? JsonString(e.Reason) : std::string("null")) + ",\"error\":" +
                           (e.Error.empty() ? std::string("null") : JsonString(e.Error)) +
                           ",\"input_bytes\":" + std::to_string(e.InputBytes) +
                           ",\"output_bytes\":" + std::to_string(e.OutputBytes) + ",\"width\":" + number(e.Width) +
                           ",\"height\":" + number(e.Height) + ",\"quality\":" + number(e.Quality) +
                           DistanceFields(e) + ",\"options\":" + (e.Options ? JsonString(*e.Options) : std::string("null")) + ",\"ms\":" + std::to_string(e.Ms) + ",\"seconds\":" + seconds + ",\"time\":\"" +
                           IsoTime(std::time(nullptr)) + "\"}\n";
        std::fputs(line.c_str(), file_);
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
};

// Creates the folders of relative below root, one level at a time.
void EnsureFolder(const std::string& root, const std::string& relative) {
    if (relative.empty() || DirectoryExists(root + "/" + relative)) return;
    for (std::size_t pos = 0;; ++pos) {
        pos = relative.find('/', pos);
        const std::string part = root + "/" + relative.substr(0, pos);
        ::mkdir(part.c_str(), 0777);  // an existing folder is what we want; a failure shows at the write
        if (pos == std::string::npos) break;
    }
}

// "1 fichier converti", "2 fichiers convertis": the singular up to 1 in
// French, for 1 alone in English.
std::string Plural(long n, const char* one, const char* many) {
    const bool single = Translating() ? n == 1 : n <= 1;
    return TrFormat(single ? one : many, {std::to_string(n)});
}

class TBatchRunner {
public:
    TBatchRunner(const TBatchOptions& o, std::string destination, TEntrySource& walk, TReport& report,
                 std::ostream& out, std::ostream& err)
        : o_(o),
          destination_(std::move(destination)),
          walk_(walk),
          report_(report),
          out_(out),
          err_(err),
          budget_(o.Memory ? o.Memory : DefaultMemoryBudget()),
          progress_(!o.Quiet && (o.Progress || (&err == &std::cerr && ::isatty(STDERR_FILENO)))) {}

    bool ShowsProgress() const { return progress_; }

    // Counts the files the run will convert, for the progress line: a second
    // enumeration of the same folders or list (names only, no file opened).
    void CountAhead(TEntrySource& again) {
        long listed = 0, total = 0;
        TWalkEntry e;
        while (again.Next(e)) {
            if (InterruptSignal() != 0) return;
            const TEntryName n = NameEntry(o_, again.AnyEnding(), e, listed);
            if (n.Convertible && n.InShard) ++total;
        }
        total_ = total;
    }

    void Run() {
        const int workers = o_.Jobs < 1 ? 1 : o_.Jobs;
        workers_ = workers;
        // The look-ahead: at most this many entries are enumerated and not
        // yet committed (started, waiting to start or waiting for their
        // turn). Workers choose among them by cost, so the window is wide
        // enough to hold the large files of a folder of photos (16 per job,
        // at least 32), and bounded, so that a folder of a million files
        // stays flat in memory and each staged file's open temporary stays
        // well below the descriptor limit.
        window_ = workers == 1 ? 8 : std::min<std::size_t>(std::max<std::size_t>(32, std::size_t(workers) * 16), 512);
        // Beyond it, up to kWideWindow entries while the JPEGs that wait for
        // their turn hold less than kWideHeldBytes: the costly files of a
        // whole folder start first, not only those of the look-ahead.
        // Each entry in flight may hold an open temporary: a quarter of the
        // descriptors at most.
        std::size_t wide = kWideWindow;
        struct rlimit files {};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
            wide = std::min<std::size_t>(wide, std::size_t(files.rlim_cur / 4));
        wideWindow_ = workers == 1 ? window_ : std::max(window_, wide);
        if (workers > 1) {
            std::vector<std::unique_ptr<TWorkerThread>> threads;
            threads.reserve(std::size_t(workers - 1));
            // A thread the system cannot start (no room for its stack under
            // an address-space limit, no thread left under a process limit)
            // is not waited for: the workers started share the files, and
            // without any the run is made here.
            parallel_ = true;
            for (int i = 1; i < workers; ++i) {
                try {
                    threads.push_back(std::make_unique<TWorkerThread>([this] { Work(); }));
                } catch (const std::system_error&) {
                    break;
                } catch (const std::bad_alloc&) {
                    break;
                }
            }
            // This thread is the last worker: were it only to wait, it would
            // compete for a processor with the workers while it starts the
            // last of them, which then begin their files late.
            Work();
            for (auto& t : threads) t->Join();
            parallel_ = false;
            // Memory ran short: the one job goes on without the buffers this
            // thread kept as a worker.
            if (oneJob_) ReleaseKeptPixelStorage();
        }
        // One job, or what is left when a file ran out of memory beside
        // others (or no worker could start): the run goes on here, on its
        // own, with every worker's stack unmapped.
        workers_ = 1;
        Work();
        dropped_ = slots_.size();
        waiting_ = {};
        slots_.clear();  // files in flight after a stop: their temporaries go
        ClearProgress();
    }

    long Converted() const { return converted_; }
    // The files written, for the one flush at the end: when it fails, each
    // is flushed on its own, so the error names the files it touched.
    const std::vector<std::pair<std::string, std::string>>& Written() const { return written_; }
    bool WrittenOverflow() const { return writtenOverflow_; }
    void CountFailedFlush() { --converted_, ++failed_; }
    long Failed() const { return failed_; }
    long Planned() const { return planned_; }
    long Ignored() const { return ignored_; }
    // Files of a readable format the run leaves out without --all-formats.
    long OtherFormats() const { return otherFormats_; }
    long UpToDate() const { return upToDate_; }
    long CollisionSkipped() const { return collisionSkipped_; }
    bool Stopped() const { return stopped_ && !interrupted_; }
    bool Interrupted() const { return interrupted_; }
    std::size_t Dropped() const { return dropped_; }

private:
    void Work() {
        for (;;) {
            TSlot* slot = nullptr;
            {
                std::unique_lock lock(mutex_);
                for (;;) {
                    CheckInterrupt();
                    if (stopped_ || (parallel_ && oneJob_)) return;
                    Fill(lock);
                    if (stopped_) return;
                    if (!waiting_.empty()) {
                        slot = waiting_.top();
                        waiting_.pop();
                        // Once the listing is known, a file that costs more
                        // than the workers' share of what is left to start
                        // would end the run alone: its bands are made on a
                        // second thread (same bytes).
                        slot->Split = parallel_ && exhausted_ && slot->Cost * double(workers_) > waitingCost_;
                        waitingCost_ = std::max(0.0, waitingCost_ - slot->Cost);
                        break;
                    }
                    // Nothing to start: the enumeration is over (the others
                    // commit what they hold) or the window waits for a commit.
                    if (exhausted_) return;
                    ready_.wait_for(lock, std::chrono::milliseconds(100));
                }
            }
            TResult result = Convert(*slot);
            std::unique_lock lock(mutex_);
            if (parallel_ && result.Status == TResult::State::Failed && result.Error == msg::OutOfMemory) {
                // Beside the other jobs' pictures this one did not fit: the
                // workers finish what they hold and end, and the run goes
                // on as one job from this file, so more jobs never fail
                // where one succeeds.
                oneJob_ = true;
                waiting_.push(slot);
                waitingCost_ += slot->Cost;
                ready_.notify_all();
                return;
            }
            slot->Result = std::move(result);
            slot->HeldBytes = slot->Result.Jpeg.size();
            heldBytes_ += slot->HeldBytes;
            CommitReady(lock);
        }
    }

    // Under the lock: takes entries from the enumeration while the window has
    // room. Files to convert wait in waiting_; the other items are done at
    // once and committed in their turn.
    void Fill(std::unique_lock<std::mutex>& lock) {
        while (!stopped_ && !exhausted_ &&
               (slots_.size() < window_ || (slots_.size() < wideWindow_ && heldBytes_ < kWideHeldBytes))) {
            TItem item;
            if (!Dispatch(item)) {
                exhausted_ = true;
                ready_.notify_all();
                return;
            }
            slots_.push_back({std::move(item), TResult{}});
            TSlot& slot = slots_.back();  // a deque keeps its elements in place as it grows
            slot.Seq = seq_++;
            if (slot.Item.Kind != TItemKind::Convert) {
                slot.Result.Status = TResult::State::Done;
                CommitReady(lock);
                continue;
            }
            if (workers_ > 1) {
                // One job takes the files in order; several start the costly
                // ones first (the stat is done once, here).
                struct stat st {};
                if (::stat(slot.Item.Source.c_str(), &st) == 0) slot.Size = std::uint64_t(st.st_size);
                slot.Statted = true;
                slot.Pixels = PicturePixels(slot.Item.Source);
                slot.Cost = EstimatedCost(slot.Item.Code, slot.Pixels, slot.Size);
                waitingCost_ += slot.Cost;
            }
            waiting_.push(&slot);
        }
    }

    void CheckInterrupt() {
        if (!stopped_ && InterruptSignal() != 0) {
            stopped_ = interrupted_ = true;
            ready_.notify_all();
        }
    }

    // The next item of the enumeration, under the lock.
    bool Dispatch(TItem& item) {
        for (;;) {
            TWalkEntry e;
            if (held_) {
                e = std::move(*held_);
                held_.reset();
            } else {
                if (!walk_.Next(e)) {
                    const std::string note = walk_.TakeNote();
                    if (note.empty()) return false;
                    item = TItem{TItemKind::Note, {}, {}, {}, {}, 0, note, {}};
                    return true;
                }
                if (walk_.FolderChanged()) taken_.Clear();
                const std::string note = walk_.TakeNote();
                if (!note.empty()) {
                    held_ = std::move(e);
                    item = TItem{TItemKind::Note, {}, {}, {}, {}, 0, note, {}};
                    return true;
                }
            }
            const TEntryName named = NameEntry(o_, walk_.AnyEnding(), e, listed_);
            const int code = named.Code;
            const bool convertible = named.Convertible;
            const std::string& stem = named.Stem;
            const std::optional<TNameTemplate::TFields>& fields = named.Fields;
            const bool inShard = named.InShard;
            if (!convertible) {
                if (!e.IsDirectory && inShard) ++(named.OtherFormat ? otherFormats_ : ignored_);
                continue;
            }
            if (!inShard) continue;

            item = TItem{};
            item.Code = code;
            item.Source = CollapseBackslashes(e.Folder + "/" + e.Name);
            item.Display = !e.Display.empty() ? e.Display : e.Relative.empty() ? e.Name : e.Relative + "/" + e.Name;
            item.Relative = e.Relative;
            if (o_.Name && o_.Name->Late()) {
                // Named once converted (Commit); --skip-existing is refused
                // with such names, as the name is not known before.
                item.LateName = fields;
                item.Kind = o_.DryRun ? TItemKind::DryRun : TItemKind::Convert;
                item.Destination = CollapseBackslashes(destination_ + "/" + e.Relative + "/" + stem + ".jpg");
                return true;
            }
            std::string chosen;
            bool collided = false;
            const std::string relStem = e.Relative.empty() ? stem : e.Relative + "/" + stem;
            // A walk's names start afresh in every folder; a list's share one
            // table, so there the key holds the folder.
            const bool perFolder = !walk_.AnyEnding();
            const bool keep = ChooseStem(taken_, perFolder ? stem : relStem, o_.Collision, chosen, collided);
            if (!perFolder && !e.Relative.empty()) chosen.erase(0, e.Relative.size() + 1);
            if (!keep) {
                item.Kind = TItemKind::CollisionSkipped;
                item.Warning = TrFormat("%s : nom de sortie déjà pris (%s.jpg), ignoré",
                                        {Printable(item.Display), Printable(relStem)});
                return true;
            }
            item.Destination = CollapseBackslashes(destination_ + "/" + e.Relative + "/" + chosen + ".jpg");
            if (collided)
                item.Warning =
                    o_.Collision == TCollisionRule::Number
                        ? TrFormat("%s : nom de sortie déjà pris (%s.jpg), écrit sous %s.jpg",
                                   {Printable(item.Display), Printable(relStem), Printable(chosen)})
                        : TrFormat("%s : nom de sortie déjà pris (%s.jpg), la sortie précédente est remplacée",
                                   {Printable(item.Display), Printable(relStem)});
            if (o_.SkipExisting) {
                // Up to date: not older than its source and, when it records
                // the options it was made with, made with these.
                struct stat src {}, dst {};
                if (::stat(item.Destination.c_str(), &dst) == 0 && ::stat(item.Source.c_str(), &src) == 0 &&
                    (dst.st_mtim.tv_sec > src.st_mtim.tv_sec ||
                     (dst.st_mtim.tv_sec == src.st_mtim.tv_sec && dst.st_mtim.tv_nsec >= src.st_mtim.tv_nsec))) {
                    std::string recorded;
                    if (!ReadOptionsRecord(item.Destination, recorded) || recorded == o_.OptionsRecord) {
                        item.Kind = TItemKind::UpToDate;
                        return true;
                    }
                }
            }
            item.Kind = o_.DryRun ? TItemKind::DryRun : TItemKind::Convert;
            return true;
        }
    }

    // Reads, resamples, encodes and stages one file; runs without the lock.
    TResult Convert(const TSlot& slot) {
        const TItem& item = slot.Item;
        const auto start = std::chrono::steady_clock::now();
        TResult r;
        if (slot.Statted) {
            r.InputBytes = slot.Size;
        } else {
            struct stat st {};
            if (::stat(item.Source.c_str(), &st) == 0) r.InputBytes = std::uint64_t(st.st_size);
        }
        TPipeline pipeline;
        pipeline.Source = TPictureSource::FromFile(item.Source, item.Code);
        pipeline.Rule = TScalingPath::Batch;
        if (o_.Output) pipeline.Output = *o_.Output;
        pipeline.ReductionNow = [this] { return o_.Reduction; };
        pipeline.Output.Quality = o_.Quality;
        pipeline.TwoThreads = slot.Split;
        pipeline.Loaded = [&r](const TOpenedPicture& opened) {
            if (opened.Truncated) r.Warnings.push_back(msg::JpegTruncated);
        };
        // A large picture that flows in bands holds its bands, not the
        // picture (asked only then: it reads the file's header once more).
        std::uint64_t estimate = slot.Statted ? EstimatePictureMemory(slot.Pixels, r.InputBytes)
                                              : EstimatePictureMemory(item.Source, r.InputBytes);
        if (estimate > kBandedEstimateFrom)
            if (const std::uint64_t banded = BandedRunMemory(pipeline); banded > 0)
                estimate = std::min(estimate, banded);
        const std::uint64_t granted = budget_.Acquire(estimate);
        try {
            TJpegOutput out = RunPipeline(pipeline);
            r.Jpeg = std::move(out.Bytes);
            r.Warnings.insert(r.Warnings.end(), out.Warnings.begin(), out.Warnings.end());
            if (o_.Output && (o_.Output->MaxBytes > 0 || o_.Output->MaxDistance > 0)) r.Quality = out.Quality;
            if (o_.Output && out.Distance >= 0) {
                r.Distance = out.Distance;
                r.DistanceReduced = out.DistanceReduced;
            }
            r.Status = TResult::State::Converted;
        } catch (const EInvalidGraphic&) {
            r.Status = TResult::State::Unreadable;
        } catch (const EOutOfMemory& e) {
            r.Status = TResult::State::Failed;
            r.Error = e.what();
        } catch (const std::bad_alloc&) {
            r.Status = TResult::State::Failed;
            r.Error = msg::OutOfMemory;
        } catch (const std::exception& e) {
            r.Status = TResult::State::Failed;
            r.Error = ErrorMessage(e);
        }
        budget_.Release(granted);
        if (r.Status == TResult::State::Converted) Stage(item, r);
        r.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return r;
    }

    TOutputOptions OutputOptions(const TItem& item) const {
        TOutputOptions opts;
        opts.Flush = false;  // one flush of the destination when the run ends
        struct stat st {};
        if (o_.KeepDates && ::stat(item.Source.c_str(), &st) == 0) {
            opts.SetTime = true;
            opts.Time = st.st_mtim;
        }
        return opts;
    }

    void Stage(const TItem& item, TResult& r) {
        if (item.LateName) return;  // its name is chosen at commit
        {
            std::lock_guard lock(mutex_);
            if (sequential_) return;
            ++staging_;
        }
        try {
            EnsureFolder(destination_, item.Relative);
            r.File = TPendingFile(item.Destination, r.Jpeg.data(), r.Jpeg.size(), OutputOptions(item));
            r.Staged = true;
        } catch (const std::exception&) {
            r.Staged = false;  // written again at commit time, where its error is reported
        }
        std::lock_guard lock(mutex_);
        --staging_;
        if (sequential_ && r.Staged) {
            r.File.Discard();
            r.Staged = false;
        }
        staged_.notify_all();
    }

    // From now on every write is made at commit time: later files drop what
    // they staged, so the disk holds exactly what one job would have written.
    void EnterSequentialWrites() {
        std::unique_lock lock(mutex_);
        if (sequential_) return;
        sequential_ = true;
        staged_.wait(lock, [this] { return staging_ == 0; });
        for (std::size_t i = 1; i < slots_.size(); ++i) {
            TResult& r = slots_[i].Result;
            if (r.Staged) {
                r.File.Discard();
                r.Staged = false;
            }
        }
    }

    void CommitReady(std::unique_lock<std::mutex>& lock) {
        while (!committing_ && !stopped_ && !slots_.empty() && slots_.front().Result.Status != TResult::State::Pending) {
            committing_ = true;
            TSlot& slot = slots_.front();
            lock.unlock();
            const bool ok = Commit(slot);
            lock.lock();
            committing_ = false;
            heldBytes_ -= std::min(heldBytes_, slot.HeldBytes);
            slots_.pop_front();
            if (!ok) stopped_ = true;
            CheckInterrupt();
            ready_.notify_all();
        }
    }

    void Warn(const std::string& text) {
        if (o_.Quiet || text.empty()) return;
        ClearProgress();
        err_ << "veloximag-cli: " << TrFormat("avertissement : %s", {text}) << "\n";
    }

    bool Fail(TSlot& s, const std::string& error) {
        ClearProgress();
        err_ << "veloximag-cli: " << Printable(s.Item.Display) << ": " << PrintableMessage(error) << "\n";
        ++failed_;
        TReport::TEntry e;
        e.Status = "failed";
        e.Reason = "error";
        e.Error = error;
        e.InputBytes = s.Result.InputBytes;
        e.Ms = s.Result.Ms;
        report_.Line(s.Item, e);
        return o_.KeepGoing;
    }

    // The name of a converted file whose template needs its JPEG: rendered
    // now, in the order of the enumeration, so every job count numbers the
    // same names the same way.
    void NameLate(TItem& item, const TResult& r) {
        TNameTemplate::TFields f = *item.LateName;
        JpegFrameSize(r.Jpeg, f.Width, f.Height);
        f.Quality = r.Quality >= 0 ? r.Quality : o_.Quality;
        const std::string stem = o_.Name->Render(f);
        const std::string relStem = item.Relative.empty() ? stem : item.Relative + "/" + stem;
        std::string chosen;
        bool collided = false;
        ChooseStem(lateTaken_, relStem, TCollisionRule::Number, chosen, collided);
        if (!item.Relative.empty()) chosen.erase(0, item.Relative.size() + 1);
        item.Destination = CollapseBackslashes(destination_ + "/" + item.Relative + "/" + chosen + ".jpg");
        if (collided)
            Warn(TrFormat("%s : nom de sortie déjà pris (%s.jpg), écrit sous %s.jpg",
                          {Printable(item.Display), Printable(relStem), Printable(chosen)}));
    }

    // Runs without the lock; only the committing thread gets here.
    bool Commit(TSlot& s) {
        TItem& item = s.Item;
        TResult& r = s.Result;
        switch (item.Kind) {
            case TItemKind::Note: Warn(item.Warning); return true;
            case TItemKind::CollisionSkipped:
                Warn(item.Warning);
                ++collisionSkipped_;
                report_.Line(item, TReport::Skipped("collision"));
                return true;
            case TItemKind::UpToDate:
                ++upToDate_;
                if (o_.Verbose) out_ << TrFormat("%s : à jour", {Printable(item.Display)}) << "\n";
                report_.Line(item, TReport::Skipped("up-to-date"));
                return true;
            case TItemKind::DryRun:
                Warn(item.Warning);
                ++planned_;
                out_ << Printable(item.Source) << " -> " << Printable(item.Destination) << "\n";
                report_.Line(item, TReport::Skipped(nullptr, "dry-run"));
                return true;
            case TItemKind::Convert: break;
        }
        Warn(item.Warning);
        switch (r.Status) {
            case TResult::State::Unreadable: {
                ClearProgress();
                err_ << Printable(item.Display) << ": " << Tr(batchmsg::UnknownFormat) << "\n";
                ++failed_;
                TReport::TEntry e;
                e.Status = "failed";
                e.Reason = "unreadable";
                e.Error = batchmsg::UnknownFormat;
                e.InputBytes = r.InputBytes;
                e.Ms = r.Ms;
                report_.Line(item, e);
                ShowProgress(item.Display);
                return true;
            }
            case TResult::State::Failed: return Fail(s, r.Error);
            default: break;
        }
        if (item.LateName) NameLate(item, r);
        try {
            if (!r.Staged) {
                EnterSequentialWrites();
                EnsureFolder(destination_, item.Relative);
                r.File = TPendingFile(item.Destination, r.Jpeg.data(), r.Jpeg.size(), OutputOptions(item));
            }
            r.File.Commit();
            // A file system without extended attributes keeps no record: a
            // later --skip-existing judges such a file by its date alone.
            ::setxattr(item.Destination.c_str(), kOptionsAttribute, o_.OptionsRecord.data(), o_.OptionsRecord.size(), 0);
        } catch (const std::exception& e) {
            return Fail(s, ErrorMessage(e));
        }
        ++converted_;
        if (written_.size() < kMaxWrittenKept) written_.emplace_back(item.Display, item.Destination);
        else writtenOverflow_ = true;
        for (const std::string& w : r.Warnings) Warn(Printable(item.Display) + " : " + Printable(w));
        if (o_.Verbose) {
            ClearProgress();
            out_ << Printable(item.Display) << " -> " << Printable(item.Destination) << " (" << r.InputBytes << " -> "
                 << TrFormat("%s octets", {std::to_string(r.Jpeg.size())}) << ", ";
            if (r.Quality >= 0) out_ << TrFormat("qualité %s", {std::to_string(r.Quality)}) << ", ";
            if (r.Distance >= 0)
                out_ << (r.DistanceReduced ? TrFormat("différence perçue %s sur une copie réduite", {FormatDistance(r.Distance)})
                                           : TrFormat("différence perçue %s", {FormatDistance(r.Distance)}))
                     << ", ";
            out_ << r.Ms << " ms)\n";
        }
        TReport::TEntry e;
        e.InputBytes = r.InputBytes;
        e.OutputBytes = r.Jpeg.size();
        JpegFrameSize(r.Jpeg, e.Width, e.Height);
        e.Quality = r.Quality >= 0 ? r.Quality : o_.Quality;
        e.Distance = r.Distance;
        e.DistanceReduced = r.DistanceReduced;
        e.Options = &o_.OptionsRecord;
        e.Ms = r.Ms;
        report_.Line(item, e);
        r.Jpeg.clear();
        ShowProgress(item.Display);
        return true;
    }

    // "[12/300] 4,1 fichiers/s, reste 1 min 10 s : photo.png" on one line
    // that each file rewrites; without a known total, the count alone.
    void ShowProgress(const std::string& name) {
        if (!progress_) return;
        const long done = converted_ + failed_;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        err_ << "\r\033[K[" << done;
        if (total_ >= 0) err_ << "/" << total_;
        err_ << "]";
        if (seconds > 0.5 && done > 0) {
            const double rate = double(done) / seconds;
            char text[64];
            std::snprintf(text, sizeof text, "%.1f", rate);
            std::string t = text;
            // A decimal comma in French.
            if (const std::size_t dot = t.find('.'); dot != std::string::npos && !Translating()) t[dot] = ',';
            err_ << " " << TrFormat("%s fichiers/s", {t});
            if (total_ >= done) {
                const long left = long((double(total_ - done) / rate) + 0.5);
                err_ << ", "
                     << (left >= 60 ? TrFormat("reste %s min %s s", {std::to_string(left / 60), std::to_string(left % 60)})
                                    : TrFormat("reste %s s", {std::to_string(left % 60)}));
            }
        }
        err_ << " : " << Printable(name) << std::flush;
        progressShown_ = true;
    }


    void ClearProgress() {
        if (!progressShown_) return;
        err_ << "\r\033[K" << std::flush;
        progressShown_ = false;
    }

    const TBatchOptions& o_;
    const std::string destination_;
    TEntrySource& walk_;
    TReport& report_;
    std::ostream& out_;
    std::ostream& err_;
    TMemoryBudget budget_;
    const bool progress_;
    bool progressShown_ = false;
    long total_ = -1;  // files to convert, -1 while unknown
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable staged_;
    std::deque<TSlot> slots_;  // dispatched, not yet committed, in order
    std::priority_queue<TSlot*, std::vector<TSlot*>, TCostlier> waiting_;  // dispatched, not started
    std::size_t window_ = 8;
    static constexpr std::size_t kWideWindow = 256;
    static constexpr std::uint64_t kWideHeldBytes = std::uint64_t(128) << 20;
    std::size_t wideWindow_ = 8;
    std::uint64_t heldBytes_ = 0;  // JPEGs made and not yet committed
    double waitingCost_ = 0;       // estimated cost of the files not yet started
    int workers_ = 1;
    std::uint64_t seq_ = 0;
    std::optional<TWalkEntry> held_;
    TNameSet taken_;
    TNameSet lateTaken_;  // the names chosen at commit, every folder in one table
    long listed_ = 0;     // convertible entries so far, the {n} of a --name
    bool committing_ = false;
    bool exhausted_ = false;
    bool stopped_ = false;
    bool interrupted_ = false;
    bool sequential_ = false;
    bool parallel_ = false;  // worker threads are running the files
    bool oneJob_ = false;    // a file ran out of memory beside others: the rest is one job's
    int staging_ = 0;
    std::size_t dropped_ = 0;

    // Display name and destination of each file written, up to a bound.
    static constexpr std::size_t kMaxWrittenKept = std::size_t(1) << 20;
    std::vector<std::pair<std::string, std::string>> written_;
    bool writtenOverflow_ = false;
    long converted_ = 0, failed_ = 0, planned_ = 0, ignored_ = 0, otherFormats_ = 0, upToDate_ = 0,
         collisionSkipped_ = 0;
};

}  // namespace

// Why a folder cannot be used as one, as an errno value: missing, not a
// folder, or (for a destination that could not be made) its parent not
// writable; 0 when nothing explains it.
int FolderProblem(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        const std::size_t slash = folder.find_last_of('/');
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(parent.c_str(), W_OK) != 0) return errno;
        return ENOENT;
    }
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int RunBatch(const TBatchOptions& o, std::ostream& out, std::ostream& err) {
    const std::string destination =
        o.Destination.empty() ? CollapseBackslashes(o.Source + "/" + kDefaultDestinationName) : o.Destination;
    // A folder that cannot be used: its name, the run's message and the
    // system's reason.
    auto folderError = [&](const char* problem) {
        const std::string& folder = problem == batchmsg::InvalidSource ? o.Source : destination;
        std::string text = Tr(problem);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (const int reason = FolderProblem(folder)) text = TrFormat("%s : %s", {text, SystemErrorText(reason)});
        err << "veloximag-cli: " << Printable(folder) << ": " << text << "\n";
        return kExitFailure;
    };
    if (!o.FilesFrom.empty() || !o.Files.empty()) {
        // A list names its files: only the destination must be usable.
        if (!o.DryRun && (destination.empty() || (::mkdir(destination.c_str(), 0777) != 0 && errno != EEXIST) ||
                          !DirectoryExists(destination)))
            return folderError(batchmsg::InvalidDestination);
    } else if (o.DryRun) {
        if (!DirectoryExists(o.Source)) return folderError(batchmsg::InvalidSource);
    } else if (const char* problem = PrepareBatchFolders(o.Source, destination)) {
        return folderError(problem);
    }

    TWalkOptions walkOptions;
    walkOptions.Recursive = o.Recursive;
    walkOptions.FollowSymlinks = o.FollowSymlinks;
    struct stat dst {};
    if (::stat(destination.c_str(), &dst) == 0) {
        walkOptions.HasExcluded = true;
        walkOptions.ExcludedDevice = dst.st_dev;
        walkOptions.ExcludedInode = dst.st_ino;
    }

    // The run's pixel storage is its own: a caller in the same process
    // (the tests) gets its setting back, and the blocks this thread kept
    // are given back when the run ends.
    struct TRestoreStorage {
        TPixelStorage Storage = PixelStorage();
        std::size_t Limit = KeptPixelStorageLimit();
        ~TRestoreStorage() {
            SetPixelStorage(Storage);
            SetKeptPixelStorageLimit(Limit);
            ReleaseKeptPixelStorage();
        }
    } restoreStorage;
    if (ReservedMemoryIsCounted()) {
        // Under an address-space limit (or strict commit accounting) what a
        // heap keeps counts as much as what is in use: one heap for all the
        // jobs (each thread's own heap reserves 64 MB of address space), and
        // picture buffers mapped for each use and given back when freed.
        ::mallopt(M_ARENA_MAX, 1);
        ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
        SetPixelStorage(TPixelStorage::psHeap);
    } else {
        // Every file allocates and frees buffers of megabytes. Served by a
        // fresh mmap each time, they would cost page faults and an unmap on
        // every file, the workers queueing on the process's address-space
        // lock. Each worker keeps the picture-sized ones (pixels, inflated
        // PNG data, a PCX file's data) for its next file; the smaller ones
        // stay in the heap from one file to the next.
        ::mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
        SetPixelStorage(TPixelStorage::psKept);
        // The memory budget counts the pictures in flight, not what workers
        // keep: each keeps at most its share of the budget.
        const std::uint64_t budget = o.Memory ? o.Memory : DefaultMemoryBudget();
        SetKeptPixelStorageLimit(std::size_t(std::min<std::uint64_t>(budget / std::uint64_t(std::max(1, o.Jobs)), SIZE_MAX)));
    }

    // Staged files are open descriptors: use what the hard limit allows.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    if (o.Verbose) {
        // Where the run's size came from, so a job that runs slower or
        // lighter than its machine can tell why. On stderr: standard output
        // keeps one line per file.
        const TProcessLimits& limits = ProcessLimits();
        err << "veloximag-cli: " << Plural(o.Jobs, VX_N("%s tâche"), VX_N("%s tâches")) << " ("
            << (o.JobsGiven ? std::string("-j") : Tr(limits.CpusFrom)) << "), "
            << TrFormat("mémoire des images %s", {ByteSizeText(o.Memory ? o.Memory : DefaultMemoryBudget())}) << " ("
            << (o.Memory ? std::string("--memory") : TrFormat("moitié de %s", {Tr(limits.MemoryFrom)})) << ")\n";
    }
    std::unique_ptr<TEntrySource> walk;
    if (!o.Files.empty()) walk = std::make_unique<TFileListSource>(o.Files, o.Base);
    else if (o.FilesFrom.empty()) walk = std::make_unique<TSourceWalk>(CollapseBackslashes(o.Source), walkOptions);
    else walk = std::make_unique<TFileListSource>(o.FilesFrom, o.NulSeparated, o.Base);
    TReport report(o.Report, o.ReportAppend);
    struct Restore {
        bool Installed = InstallInterruptHandlers();
        ~Restore() {
            if (Installed) RestoreInterruptHandlers();
        }
    } restore;

    TBatchRunner run(o, destination, *walk, report, out, err);
    if (run.ShowsProgress()) {
        // The total of a folder or a list in a file; a list on standard
        // input cannot be read twice.
        std::unique_ptr<TEntrySource> again;
        try {
            if (!o.Files.empty()) again = std::make_unique<TFileListSource>(o.Files, o.Base);
            else if (o.FilesFrom.empty()) again = std::make_unique<TSourceWalk>(CollapseBackslashes(o.Source), walkOptions);
            else if (o.FilesFrom != "-") again = std::make_unique<TFileListSource>(o.FilesFrom, o.NulSeparated, o.Base);
        } catch (const std::exception&) {
            // No total: the progress line shows the count alone.
        }
        if (again) run.CountAhead(*again);
    }
    run.Run();
    // The files were given their names unflushed: their bytes reach the disk
    // here, once, before the summary says they are written.
    // A failed flush of the file system does not say which file it was
    // about (a temporary that was dropped, the file whose write already
    // failed and was reported): each file written is then flushed on its
    // own, and one that fails gets its own line, naming it, and counts as
    // failed. The folder is named only when the run wrote too many files
    // to keep their names.
    bool flushed = true;
    if (!o.DryRun && (run.Converted() > 0 || run.Failed() > 0) && !FlushFileSystem(destination)) {
        if (run.WrittenOverflow()) {
            err << "veloximag-cli: " << Printable(destination) << ": " << Tr(msg::WriteError) << "\n";
            flushed = false;
        } else {
            for (const auto& [display, path] : run.Written()) {
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0 && ::fsync(fd) == 0) {
                    ::close(fd);
                    continue;
                }
                if (fd >= 0) ::close(fd);
                err << "veloximag-cli: " << Printable(display) << ": " << Tr(msg::WriteError) << "\n";
                run.CountFailedFlush();
                flushed = false;
            }
        }
    }

    if (!o.Quiet) {
        std::string line;
        if (o.DryRun) {
            line = Plural(run.Planned(), VX_N("%s fichier à convertir"), VX_N("%s fichiers à convertir")) + " " +
                   Tr("(essai, rien n'est écrit)");
        } else {
            line = Plural(run.Converted(), VX_N("%s fichier converti"), VX_N("%s fichiers convertis")) + ", " +
                   TrFormat("%s en échec", {std::to_string(run.Failed())});
        }
        if (run.Stopped()) line += std::string(", ") + Tr("arrêté sur erreur");
        if (run.UpToDate()) line += ", " + TrFormat("%s déjà à jour", {std::to_string(run.UpToDate())});
        if (run.CollisionSkipped())
            line += ", " + Plural(run.CollisionSkipped(), VX_N("%s écarté (nom déjà pris)"), VX_N("%s écartés (nom déjà pris)"));
        if (run.Ignored())
            line += ", " + Plural(run.Ignored(), VX_N("%s ignoré (extension sans lecteur)"),
                                  VX_N("%s ignorés (extension sans lecteur)"));
        if (run.OtherFormats())
            line += ", " + Plural(run.OtherFormats(), VX_N("%s ignoré (format lisible hors du lot : --all-formats)"),
                                  VX_N("%s ignorés (formats lisibles hors du lot : --all-formats)"));
        if (run.Interrupted()) line += std::string(", ") + Tr("interrompu");
        out << line << "\n" << std::flush;
    }
    if (run.Interrupted()) {
        const int sig = InterruptSignal();
        ResetInterrupt();
        return 128 + sig;
    }
    return run.Failed() == 0 && !run.Stopped() && flushed ? kExitOk : kExitFailure;
}

}  // namespace vx::cli
