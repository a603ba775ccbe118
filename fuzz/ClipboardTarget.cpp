// Fuzz target for a bitmap pasted from the clipboard: the bytes of a
// device-independent bitmap (header, colour table, pixels, no file header).
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vxfuzz::Setup();
    vx::TClipboardData clip;
    clip.Bytes.assign(data, data + size);
    vx::TBitmap bitmap;
    if (vxfuzz::Clean([&] { bitmap.LoadFromClipboardFormat(vx::CF_DIB, clip, {}); })) {
        vxfuzz::Exercise(bitmap, true);
        // What the bitmap puts on the clipboard it must read back.
        std::uint16_t format = 0;
        vx::TClipboardData out;
        vx::TPalette palette;
        bitmap.SaveToClipboardFormat(format, out, palette);
        vx::TBitmap again;
        try {
            again.LoadFromClipboardFormat(format, out, palette);
        } catch (const vx::Exception& e) {
            vxfuzz::Fail(std::string("a bitmap cannot read its own clipboard data: ") + e.what());
        }
        if (again.Width() != bitmap.Width() || again.Height() != bitmap.Height())
            vxfuzz::Fail("the clipboard round trip changed the size");
    }
    return 0;
}
