// Fuzz target for the readers over LibRaw and OpenJPEG (VX_FUZZ_CLASS,
// VX_FUZZ_HEADER): the header probe, the full load and the reduced decode
// of thumbnails and previews, each on the same input. The probe and the
// load must agree on the size of what they accept.
#include <cstdint>
#include <memory>
#include <span>

#include "FuzzSupport.h"
#include "platform/Orientation.h"
#include "platform/Streams.h"
#include VX_FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vxfuzz::Setup();
    vx::TPictureInfo info;
    bool probed = false;
    vxfuzz::Clean([&] {
        VX_FUZZ_CLASS reader;
        vx::TMemoryStream stream(data, size);
        probed = reader.ReadInfo(stream, info);
    });
    auto graphic = std::make_unique<VX_FUZZ_CLASS>();
    vx::TMemoryStream stream(data, size);
    if (vxfuzz::Clean([&] { graphic->LoadFromStream(stream); })) {
        if (!probed) vxfuzz::Fail("a picture that loads has a header its probe refuses");
        if (info.Width != graphic->Width() || info.Height != graphic->Height())
            vxfuzz::Fail("the probe and the load disagree on the size");
        vxfuzz::Exercise(*graphic);
    }
    // The reduced decode as a thumbnail tile asks for it.
    vxfuzz::Clean([&] {
        const vx::TBitmap reduced = VX_FUZZ_CLASS::DecodeReduced(std::span<const std::uint8_t>(data, size), 65, 65);
        if (reduced.Width() <= 0 || reduced.Height() <= 0) vxfuzz::Fail("a reduced decode without pixels");
    });
    return 0;
}
