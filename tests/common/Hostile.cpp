#include "common/Hostile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <typeinfo>

#include "common/TestUtil.h"
#include "convert/Engine.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"

namespace vxtest {

std::vector<HostileCase> Truncations(const Bytes& file, std::size_t dense, std::size_t spread) {
    std::vector<HostileCase> out;
    const std::size_t n = file.size();
    for (std::size_t cut = 0; cut < n && cut < dense; ++cut)
        out.push_back({"cut at " + std::to_string(cut), Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut))});
    if (n > dense) {
        // With 1000 bytes, dense 64 and spread 48 the step is 936 / 48 = 19 and the cuts run 64,
        // 83, up to 995. One max avoids dividing by a zero spread, the other keeps a short
        // remainder from giving step 0 and an endless loop.
        const std::size_t step = std::max<std::size_t>(1, (n - dense) / std::max<std::size_t>(1, spread));
        for (std::size_t cut = dense; cut < n; cut += step)
            out.push_back({"cut at " + std::to_string(cut), Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut))});
        // The step can jump over the file that lacks just its last byte, so that cut is added
        // explicitly.
        out.push_back({"cut at " + std::to_string(n - 1), Bytes(file.begin(), file.end() - 1)});
    }
    return out;
}

std::vector<HostileCase> HeaderFlips(const Bytes& file, std::size_t count) {
    std::vector<HostileCase> out;
    static const std::uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80};
    for (std::size_t i = 0; i < count && i < file.size(); ++i)
        for (std::uint8_t v : values) {
            // A byte that already has the value would give the valid file back; a 0x00 byte thus
            // yields three cases, not four.
            if (file[i] == v) continue;
            Bytes b = file;
            b[i] = v;
            char name[48];
            std::snprintf(name, sizeof name, "byte %zu set to 0x%02X", i, v);
            out.push_back({name, std::move(b)});
        }
    return out;
}

void KeepCase(const std::string& extension, const Bytes& bytes) {
    const char* folder = std::getenv("VX_KEEP_CASES");
    if (!folder || !*folder || extension.empty() || bytes.size() > 65536) return;
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a of the content names the file
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.", static_cast<unsigned long long>(h));
    const std::filesystem::path dir = std::filesystem::path(folder) / extension;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path file = dir / (name + extension);
    if (std::filesystem::exists(file, ec)) return;
    WriteFileBytes(file.string(), bytes);
}

void KeepCase(const vx::TGraphicClass& cls, const Bytes& bytes) {
    if (!std::getenv("VX_KEEP_CASES")) return;
    // The class's own ending first, then one of a class it derives from or
    // that derives from it (a reader used through its family's entry).
    std::string related;
    for (const vx::TFileFormat& f : vx::FileFormats()) {
        if (f.GraphicClass == &cls) return KeepCase(f.Extension, bytes);
        if (related.empty() && (f.GraphicClass->InheritsFrom(&cls) || cls.InheritsFrom(f.GraphicClass)))
            related = f.Extension;
    }
    KeepCase(related, bytes);
}

LoadOutcome LoadBytes(const vx::TGraphicClass& cls, const Bytes& bytes) {
    KeepCase(cls, bytes);
    LoadOutcome r;
    std::unique_ptr<vx::TGraphic> g = cls.Create();
    vx::TMemoryStream stream(bytes.data(), bytes.size());
    try {
        g->LoadFromStream(stream);
        r.loaded = true;
        r.width = g->Width();
        r.height = g->Height();
    } catch (const vx::Exception& e) {
        r.errorType = typeid(e).name();
        r.message = e.what();
    }
    return r;
}

bool InvalidOrOutOfMemory(const vx::Exception& e) {
    return dynamic_cast<const vx::EInvalidGraphic*>(&e) || dynamic_cast<const vx::EOutOfMemory*>(&e);
}

bool AnyButReadError(const vx::Exception& e) { return !dynamic_cast<const vx::EReadError*>(&e); }

void ExpectCleanLoads(const vx::TGraphicClass& cls, const std::vector<HostileCase>& cases, const ErrorKind& kind) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeepCase(cls, c.bytes);
        std::unique_ptr<vx::TGraphic> g = cls.Create();
        vx::TMemoryStream stream(c.bytes.data(), c.bytes.size());
        try {
            g->LoadFromStream(stream);
        } catch (const vx::Exception& e) {
            EXPECT_TRUE(kind(e)) << typeid(e).name() << ": " << e.what();
            continue;
        }
        // A GIF may report a logical screen of width 0 around a frame.
        EXPECT_GE(g->Width(), 0);
        EXPECT_GE(g->Height(), 0);
        if (g->Empty()) continue;
        try {
            const vx::TBitmap working = vx::MakeWorkingBitmap(*g);
            EXPECT_EQ(working.Width(), g->Width());
        } catch (const vx::EOutOfMemory&) {
            // A declared size beyond the limit may load (metafiles keep only
            // their records) and fail when drawn at full size.
        }
    }
}

bool LoadThroughRegistryKeepsPicture(const std::string& extension, const Bytes& bytes, const ErrorKind& kind) {
    KeepCase(extension, bytes);
    TempDir dir;
    const std::string path = dir.File(extension.empty() ? "picture" : "picture." + extension);
    WriteFileBytes(path, bytes);
    vx::TPicture picture;
    auto before = std::make_unique<vx::TBitmap>(3, 2, vx::TPixelFormat::pf24bit);
    before->SetPixelColor(2, 1, vx::RGBColor(1, 2, 3));
    const vx::TGraphic* original = before.get();
    picture.TakeGraphic(std::move(before));
    int changes = 0;
    picture.OnChange = [&changes](void*) { ++changes; };
    try {
        vx::LoadPictureFromFile(picture, path);
        EXPECT_NE(picture.Graphic(), original);
        EXPECT_EQ(changes, 1);
        return true;
    } catch (const vx::Exception& e) {
        EXPECT_TRUE(kind(e)) << typeid(e).name() << ": " << e.what();
    }
    EXPECT_EQ(picture.Graphic(), original);
    EXPECT_EQ(changes, 0);
    const auto* kept = dynamic_cast<const vx::TBitmap*>(picture.Graphic());
    if (kept) {
        EXPECT_EQ(kept->Width(), 3);
        EXPECT_EQ(kept->Height(), 2);
        EXPECT_EQ(kept->GetPixelColor(2, 1), vx::RGBColor(1, 2, 3));
    } else {
        ADD_FAILURE() << "the picture lost its bitmap";
    }
    return false;
}

// The old limit is read before the new one is set. Nested objects unwind properly because they are
// destroyed in reverse order.
PictureLimit::PictureLimit(std::size_t bytes) : saved_(vx::MaxPictureBytes()) { vx::SetMaxPictureBytes(bytes); }
PictureLimit::~PictureLimit() { vx::SetMaxPictureBytes(saved_); }

Bytes Noise(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    // The + 1 gives seed 0 the state 1, since a xorshift state of 0 stays 0 for good. From there 1
    // becomes 8193, then 270369, whose low byte 33 is the first output.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = std::uint8_t(x);
    }
    return b;
}

}  // namespace vxtest
