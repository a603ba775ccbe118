// --preset NAME: the named sets of options of convert/Presets.h put in place
// on the command line.
#pragma once

#include <string>
#include <vector>

#include "convert/Presets.h"

namespace vx::cli {

using vx::LoadPresets;
using vx::SplitWords;
using vx::TPreset;

// args with every "--preset NAME" / "--preset=NAME" (before a "--")
// replaced by the preset's words, so the options that follow override its
// values. Throws the usage error of an unknown name.
std::vector<std::string> ExpandPresets(const std::vector<std::string>& args, const std::vector<TPreset>& presets);

}  // namespace vx::cli
