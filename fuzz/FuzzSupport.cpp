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

namespace {

// Writes g to memory and reads it back with a new instance of its class;
// null when g cannot be written (a clean failure). A picture g wrote that
// its own class cannot read is a finding.
std::unique_ptr<vx::TGraphic> WriteAndRead(vx::TGraphic& g) {
    vx::TMemoryStream saved;
    if (!Clean([&] { g.SaveToStream(saved); }) || saved.Size() == 0) return nullptr;
    saved.SetPosition(0);
    std::unique_ptr<vx::TGraphic> again = g.ClassType().Create();
    try {
        again->LoadFromStream(saved);
    } catch (const vx::Exception& e) {
        Fail(std::string(g.ClassName()) + " cannot read what it wrote: " + e.what());
    }
    return again;
}

}  // namespace

void Exercise(vx::TGraphic& g, bool roundTrip) {
    const int w = g.Width(), h = g.Height();
    // Property reads may raise the reader's own error (a GIF without any
    // colour table has no palette to give): a clean failure, like the load.
    Clean([&] {
        (void)g.Transparent();
        (void)g.Palette();
    });
    // A non-empty graphic may report a zero side (a GIF's logical screen of
    // width 0 around a frame), never a negative one.
    if (w < 0 || h < 0) Fail("a graphic reports a size of " + std::to_string(w) + " x " + std::to_string(h));
    if (g.Empty()) return;

    Clean([&] {
        vx::TBitmap small(24, 16, vx::TPixelFormat::pf24bit);
        small.Canvas().StretchDraw(vx::TRect(0, 0, 24, 16), g);
        // Part of the graphic drawn at its own size, clipped by the canvas.
        small.Canvas().Draw(-w / 2, -h / 2, g);
    });

    if (!roundTrip) {
        vx::TMemoryStream saved;
        Clean([&] { g.SaveToStream(saved); });
        return;
    }
    // What the class writes it must read back, and after one round the size
    // must hold: a reader may widen a picture once (1-bit PCX rows are whole
    // bytes), but writing and reading again must not change it further.
    std::unique_ptr<vx::TGraphic> again = WriteAndRead(g);
    if (!again) return;
    std::unique_ptr<vx::TGraphic> third = WriteAndRead(*again);
    if (third && (third->Width() != again->Width() || third->Height() != again->Height()))
        Fail(std::string(g.ClassName()) + " read back " + std::to_string(third->Width()) + " x " +
             std::to_string(third->Height()) + " from a " + std::to_string(again->Width()) + " x " +
             std::to_string(again->Height()) + " picture it wrote");
}

std::pair<std::string, std::size_t> SplitExtension(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size && i <= 8; ++i)
        if (data[i] == '\n') return {std::string(reinterpret_cast<const char*>(data), i), i + 1};
    return {std::string(), 0};
}

}  // namespace vxfuzz
