#include "cli/Cli.h"

namespace vx::cli {

// The folder conversion comes with the batch run.
int RunBatch(const std::vector<std::string>&) { throw UsageError{"batch n'est pas encore disponible"}; }

}  // namespace vx::cli
