// Fuzz target for the HEIF item walk alone (formats/HeifBoxes.h): the
// primary item's declared size and the measure of every item its decode
// reaches, under the fuzzing picture limit and the program's bounds. No
// library is called, so every input runs in microseconds and the walk's
// own faults (reads past a box, loops of references, deep nesting) show.
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "formats/heif/HeifBoxes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vxfuzz::Setup();
    const std::span<const std::uint8_t> file(data, size);
    const vx::THeifDerivedSize d = vx::ReadHeifDerivedSize(file);
    if (d.Found && d.Unreadable) vxfuzz::Fail("a derived size both found and unreadable");
    vx::THeifItemLimits limits;
    limits.PictureBytes = vxfuzz::kFuzzPictureBytes;
    const vx::THeifItemCheck check = vx::CheckHeifItems(file, limits);
    if (check.OverLimit && check.Problem.empty()) vxfuzz::Fail("over the limit without a reason");
    return 0;
}
