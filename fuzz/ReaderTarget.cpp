// Fuzz target for one reader class's stream load. The class and its header
// come from the build (VX_FUZZ_CLASS, VX_FUZZ_HEADER, and VX_FUZZ_ROUNDTRIP
// when the class writes its own format), one table line per reader in
// fuzz/CMakeLists.txt.
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "platform/Streams.h"
#include VX_FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vxfuzz::Setup();
    auto graphic = std::make_unique<VX_FUZZ_CLASS>();
    vx::TMemoryStream stream(data, size);
#ifdef VX_FUZZ_ROUNDTRIP
    constexpr bool roundTrip = true;
#else
    constexpr bool roundTrip = false;
#endif
    if (vxfuzz::Clean([&] { graphic->LoadFromStream(stream); })) vxfuzz::Exercise(*graphic, roundTrip);
    return 0;
}
