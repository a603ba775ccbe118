// Fuzz target for the PNG reader. Each input is loaded twice: with the
// whole-buffer inflation the reader uses, and with the streaming inflation
// alone. What the streaming path reads, the whole-buffer path must read to
// the same image buffer, and when both fail they fail alike; a difference is
// a finding. (The other way round is allowed: libdeflate accepts a few
// deflate codes that zlib refuses, so the whole-buffer path may read a
// stream the streaming path rejects.) A loaded picture is then exercised
// like every reader's, its own format written and read back.
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "FuzzSupport.h"
#include "formats/png/PngReader.h"
#include "platform/Streams.h"

namespace {

struct TOutcome {
    std::unique_ptr<vx::TPNGObject> png;  // null when the load failed
    std::string error;
};

TOutcome Load(const std::uint8_t* data, std::size_t size, vx::TPngInflatePath path) {
    vx::SetPngInflatePath(path);
    TOutcome out;
    auto png = std::make_unique<vx::TPNGObject>();
    vx::TMemoryStream stream(data, size);
    try {
        png->LoadFromStream(stream);
        out.png = std::move(png);
    } catch (const vx::Exception& e) {
        out.error = std::string(typeid(e).name()) + ": " + e.what();
    }
    vx::SetPngInflatePath(vx::TPngInflatePath::pngWholeBuffer);
    return out;
}

std::vector<std::uint8_t> Buffers(const vx::TPNGObject& png) {
    const vx::TChunkIHDR& h = *png.Header();
    const vx::TBitmap& image = h.ImageData();
    std::vector<std::uint8_t> all(image.Bits(), image.Bits() + image.BitsSize());
    for (std::uint32_t y = 0; y < h.Height; ++y) {
        if (h.HasAlpha()) all.insert(all.end(), h.AlphaRow(y), h.AlphaRow(y) + h.Width);
        if (h.HasLowBytes()) all.insert(all.end(), h.LowByteRow(y), h.LowByteRow(y) + image.RowBytes());
        if (h.HasKeyMask()) all.insert(all.end(), h.KeyMaskRow(y), h.KeyMaskRow(y) + h.Width);
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vxfuzz::Setup();
    TOutcome whole = Load(data, size, vx::TPngInflatePath::pngWholeBuffer);
    const TOutcome streaming = Load(data, size, vx::TPngInflatePath::pngStreaming);
    if (streaming.png) {
        if (!whole.png) vxfuzz::Fail("the whole-buffer path refuses what the streaming path reads: " + whole.error);
        if (Buffers(*whole.png) != Buffers(*streaming.png))
            vxfuzz::Fail("the two inflation paths decode different pictures");
    } else if (!whole.png && whole.error != streaming.error) {
        vxfuzz::Fail("the two inflation paths fail differently: " + whole.error + " / " + streaming.error);
    }
    if (whole.png) vxfuzz::Exercise(*whole.png, true);
    return 0;
}
