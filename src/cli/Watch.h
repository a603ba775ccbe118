// veloximag-cli watch: a folder whose new pictures are converted as they
// arrive, with the batch's options, naming and report.
#pragma once

#include <ostream>

#include "cli/Cli.h"

namespace vx::cli {

// Converts what SOURCE holds and is not up to date in DESTINATION, then
// each picture that appears in SOURCE (or below it with Recursive): a file
// is taken once it has been closed after writing or renamed in, so a copy
// in progress is never read half-written. Ends on SIGINT or SIGTERM, with 0
// when no file failed, 1 otherwise. The report, when given, is appended to.
int RunWatch(const TBatchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vx::cli
