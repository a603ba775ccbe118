// The rows of a TGA file of 24-bit true colour without a colour map, read
// in order a band at a time: uncompressed rows where they lie (either
// origin), run-length rows from the start of a top-down file.
#pragma once

#include <memory>
#include <string>

#include "platform/Rows.h"

namespace vx {

// The rows of the picture the format lists' reader makes (batch false:
// run-length data that ends early leaves the rest white) or the one the
// batch run's reader makes (batch true: the rest black). Null for every
// other layout, a bottom-up run-length file, uncompressed data that ends
// early, or a header that cannot be read: the whole-picture reader reads
// and reports those.
std::unique_ptr<IRowSource> OpenTargaRows(const std::string& path, bool batch);

}  // namespace vx
