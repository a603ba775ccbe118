#include "formats/FormatModules.h"

namespace vx {

// The reader of this module registers here once it exists.
void RegisterPcxCodecFormats() {}

}  // namespace vx
