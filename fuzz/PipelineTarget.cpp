// Fuzz target for the whole conversion path: load by extension, the 24-bit
// working picture, the scaled JPEG object, and the JPEG encoding into memory.
// The input is "<ext>\n<percent><quality><file bytes>". What the encoder
// writes must decode again at the target size.
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "convert/Engine.h"
#include "formats/Registry.h"
#include "platform/Jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vxfuzz::Setup();
    const auto [ext, skip] = vxfuzz::SplitExtension(data, size);
    if (size < skip + 2) return 0;
    const int percent = data[skip] % 101;
    const int quality = data[skip + 1] % 101;
    const vx::TGraphicClass* cls = vx::FindReaderByExtension(ext);
    if (!cls) return 0;

    std::unique_ptr<vx::TGraphic> graphic = cls->Create();
    vx::TMemoryStream stream(data + skip + 2, size - skip - 2);
    if (!vxfuzz::Clean([&] { graphic->LoadFromStream(stream); })) return 0;

    vxfuzz::Clean([&] {
        const vx::TBitmap working = vx::MakeWorkingBitmap(*graphic);
        if (working.PixelFormat() != vx::TPixelFormat::pf24bit) vxfuzz::Fail("the working picture is not 24-bit");
        if (working.Width() != graphic->Width() || working.Height() != graphic->Height())
            vxfuzz::Fail("the working picture has another size than the graphic");
        std::unique_ptr<vx::TJPEGImage> jpeg = vx::BuildJpeg(working, percent, quality);
        const vx::TSize target = vx::ComputeTargetSize(working.Width(), working.Height(), percent);
        if (jpeg->Width() != target.cx || jpeg->Height() != target.cy)
            vxfuzz::Fail("the JPEG object has another size than the target size");
        vx::TMemoryStream out;
        jpeg->SaveToStream(out);
        if (jpeg->Empty()) return;
        const vx::TBitmap back = vx::DecodeJpeg(out.Data().data(), out.Data().size());
        if (back.Width() != target.cx || back.Height() != target.cy)
            vxfuzz::Fail("the encoded JPEG decodes at another size");
    });
    return 0;
}
