// Fuzz target for the registry's load by extension. The input is
// "<ext>\n<file bytes>": the bytes are written to a file with that
// extension and loaded with LoadPictureFromFile into a picture that already
// holds a bitmap. A failed load must leave that picture as it was: the same
// graphic, the same pixels, no change signalled.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"

namespace {

// A private scratch folder, removed when the process ends. The path lives on
// the heap and is never destroyed, so the exit handler can still read it.
std::string* g_scratch = nullptr;

const std::string& ScratchDir() {
    if (!g_scratch) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vxfuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) vxfuzz::Fail("cannot create a scratch folder");
        g_scratch = new std::string(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*g_scratch, ec);
        });
    }
    return *g_scratch;
}

bool ValidExtension(const std::string& ext) {
    for (char c : ext)
        if (c == '/' || c == '\0' || c == '.') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vxfuzz::Setup();
    const auto [ext, skip] = vxfuzz::SplitExtension(data, size);
    if (!ValidExtension(ext)) return 0;
    const std::string path = ScratchDir() + "/input" + (ext.empty() ? "" : "." + ext);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) vxfuzz::Fail("cannot write " + path);
        if (size > skip) std::fwrite(data + skip, 1, size - skip, f);
        std::fclose(f);
    }

    vx::TPicture picture;
    auto before = std::make_unique<vx::TBitmap>(3, 2, vx::TPixelFormat::pf24bit);
    before->SetPixelColor(1, 1, vx::RGBColor(10, 20, 30));
    const vx::TGraphic* original = before.get();
    picture.TakeGraphic(std::move(before));
    int changes = 0;
    picture.OnChange = [&changes](void*) { ++changes; };

    if (vxfuzz::Clean([&] { vx::LoadPictureFromFile(picture, path); })) {
        if (!picture.Graphic()) vxfuzz::Fail("a successful load left the picture empty");
        vxfuzz::Exercise(*picture.Graphic());
    } else {
        const auto* kept = dynamic_cast<const vx::TBitmap*>(picture.Graphic());
        if (picture.Graphic() != original || !kept || kept->Width() != 3 || kept->Height() != 2 ||
            kept->GetPixelColor(1, 1) != vx::RGBColor(10, 20, 30))
            vxfuzz::Fail("a failed load changed the picture");
        if (changes != 0) vxfuzz::Fail("a failed load signalled a change of the picture");
    }
    std::remove(path.c_str());
    return 0;
}
