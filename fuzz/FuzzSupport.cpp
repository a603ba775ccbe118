#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "formats/Registry.h"
#include "platform/Bitmap.h"
#include "platform/SafeMath.h"

namespace vxfuzz {

void Setup() {
    static const bool done = [] {
        vx::InitializeFormats();
        vx::SetMaxPictureBytes(kFuzzPictureBytes);
        return true;
    }();
    (void)done;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
    std::abort();
}

void Exercise(vx::TGraphic& g, bool roundTrip) {
    const int w = g.Width(), h = g.Height();
    // Property reads may raise the reader's own error (a GIF without any
    // colour table has no palette to give): a clean failure, like the load.
    Clean([&] {
        (void)g.Transparent();
        (void)g.Palette();
    });
    if (g.Empty()) return;
    if (w <= 0 || h <= 0) Fail("a non-empty graphic reports a size of " + std::to_string(w) + " x " + std::to_string(h));

    Clean([&] {
        vx::TBitmap small(24, 16, vx::TPixelFormat::pf24bit);
        small.Canvas().StretchDraw(vx::TRect(0, 0, 24, 16), g);
        // Part of the graphic drawn at its own size, clipped by the canvas.
        small.Canvas().Draw(-w / 2, -h / 2, g);
    });

    vx::TMemoryStream saved;
    if (!Clean([&] { g.SaveToStream(saved); })) return;
    if (!roundTrip || saved.Size() == 0) return;
    saved.SetPosition(0);
    std::unique_ptr<vx::TGraphic> again = g.ClassType().Create();
    try {
        again->LoadFromStream(saved);
    } catch (const vx::Exception& e) {
        Fail(std::string(g.ClassName()) + " cannot read what it wrote: " + e.what());
    }
    if (again->Width() != w || again->Height() != h)
        Fail(std::string(g.ClassName()) + " read back " + std::to_string(again->Width()) + " x " +
             std::to_string(again->Height()) + " from a " + std::to_string(w) + " x " + std::to_string(h) +
             " picture it wrote");
}

std::pair<std::string, std::size_t> SplitExtension(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size && i <= 8; ++i)
        if (data[i] == '\n') return {std::string(reinterpret_cast<const char*>(data), i), i + 1};
    return {std::string(), 0};
}

}  // namespace vxfuzz
