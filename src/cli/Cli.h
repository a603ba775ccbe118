// veloximag-cli: the command-line companion over the imaging core.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Naming.h"
#include "convert/JpegOutput.h"

namespace vx::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a picture could not be read or written
constexpr int kExitUsage = 2;

// Thrown for wrong usage; Main prints the message with the program's name
// and a hint to the command's help, and exits with kExitUsage.
struct UsageError {
    std::string Message;
    std::string Command;  // the command whose help the hint names, or ""
};

// The options of veloximag-cli batch.
struct TBatchOptions {
    std::string Source;
    std::string Destination;  // empty: Source/vignettes
    std::string FilesFrom;    // a list of files ("-": standard input) instead of Source's folder
    bool NulSeparated = false;  // the list's names end with NUL, not a line feed
    std::string Base;         // the folder a list's relative names are below, mirrored under Destination
    // Files given by the caller (watch) instead of a folder or a list file:
    // taken by the six-ending rule, like a folder's.
    std::vector<std::string> Files;
    bool ReportAppend = false;  // the report is added to rather than written anew
    std::optional<TNameTemplate> Name;  // --name; none: the batch window's rule (StripExtension + ".jpg")
    // The options that shape an output, as one text ("dpi=300 quality=80
    // reduction=50"): recorded with each output, and compared by
    // --skip-existing.
    std::string OptionsRecord;
    int Quality = 80;
    int Reduction = 100;
    // The JPEG output options when any was given (their Quality is Quality's,
    // their reduction Reduction's); none: the batch window's own encoding.
    std::optional<TJpegOutputOptions> Output;
    int Jobs = 0;  // 0: one per processor
    bool JobsGiven = false;  // -j was given (else Jobs is the processors this process may use)
    bool Recursive = false;
    bool FollowSymlinks = false;
    // Every other ending the format registry reads, beside the six of the
    // batch window.
    bool AllFormats = false;
    TCollisionRule Collision = TCollisionRule::Number;
    bool SkipExisting = false;
    bool KeepGoing = false;
    bool DryRun = false;
    bool KeepDates = false;
    std::string Report;  // JSON Lines file, "" for none
    int ShardIndex = 0;  // 0..ShardCount-1
    int ShardCount = 1;
    std::uint64_t Memory = 0;  // bytes for the pictures in flight; 0: DefaultMemoryBudget()
    bool Quiet = false;
    bool Verbose = false;
    bool Progress = false;  // the progress line even when stderr is not a terminal
};

int RunBatch(const TBatchOptions& options, std::ostream& out, std::ostream& err);

// The number of processors this process may run on (cli/Limits.h).
int ProcessorCount();

// Entry point shared by main() and the tests: args without the program name.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vx::cli
