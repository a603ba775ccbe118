// Helpers for the tests of the reader family's SGI, RLA, Netpbm, Autodesk
// and CUT readers: loading from bytes, naming the error a load raises, pixel
// dumps and big-endian byte builders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/Hostile.h"
#include "formats/PictureFixtures.h"
#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vxfamily {

using vxtest::Bytes;

template <typename G>
void Load(G& g, const Bytes& bytes) {
    vxtest::KeepCase(g.ClassType(), bytes);
    vx::TMemoryStream s(bytes.data(), bytes.size());
    g.LoadFromStream(s);
}

// What the call raises: "no error", "read error", "out of memory", the
// message of a general error (vx::Exception itself), or the message of any
// other kind behind the kind's name.
template <typename F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const vx::EReadError&) {
        return "read error";
    } catch (const vx::EOutOfMemory&) {
        return "out of memory";
    } catch (const vx::EConvertError& e) {
        return std::string("convert error: ") + e.what();
    } catch (const vx::Exception& e) {
        if (typeid(e) == typeid(vx::Exception)) return e.what();
        return std::string("other kind: ") + e.what();
    }
    return "no error";
}

inline std::vector<vx::TColor> Colours(const vx::TBitmap& b) {
    std::vector<vx::TColor> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelColor(x, y));
    return out;
}

inline void PutBe16(Bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}

inline void PutBe32(Bytes& b, std::uint32_t v) {
    PutBe16(b, v >> 16);
    PutBe16(b, v & 0xFFFF);
}

inline void SetBe16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace vxfamily

namespace vxfamily {

// Mutated and truncated copies of a good file, each loaded with cls: it must
// load into a picture that converts to the working picture, or fail with an
// error of the program's hierarchy (these readers raise general errors),
// never with an access out of bounds (the sanitizer build watches that). The
// picture limit is lowered meanwhile so that a mutated size fails fast.
inline void LoadDamagedCopies(const vx::TGraphicClass& cls, const Bytes& good, unsigned copies = 300) {
    std::vector<vxtest::HostileCase> cases;
    for (unsigned seed = 1; seed <= copies && !good.empty(); ++seed) {
        Bytes bad = good;
        const Bytes noise = vxtest::SampleBytes(12, seed);
        for (int k = 0; k < 1 + int(seed % 6); ++k)
            bad[(noise[2 * k] * 257u + noise[2 * k + 1] * 13u + seed * 31u) % bad.size()] = noise[k + 6];
        if (seed % 7 == 0) bad.resize(seed * 5 % bad.size());
        cases.push_back({"damaged copy " + std::to_string(seed), std::move(bad)});
    }
    const vxtest::PictureLimit limit(std::size_t(1) << 26);
    vxtest::ExpectCleanLoads(cls, cases, [](const vx::Exception&) { return true; });
}

// The largest difference of one channel between a picture made 24-bit (its
// alpha composited over white) and a reference; -1 when the sizes differ.
inline int MaxDifference(const vx::TBitmap& picture, const vxtest::RgbPicture& ref) {
    const vx::TBitmap b = vx::To24Bit(picture);
    if (b.Width() != ref.Width || b.Height() != ref.Height) return -1;
    int most = 0;
    for (int y = 0; y < ref.Height; ++y)
        for (int x = 0; x < ref.Width; ++x) {
            const vx::TColor c = b.GetPixelColor(x, y), r = ref.At(x, y);
            for (int shift = 0; shift < 24; shift += 8)
                most = std::max(most, std::abs(int((c >> shift) & 0xFF) - int((r >> shift) & 0xFF)));
        }
    return most;
}

}  // namespace vxfamily

namespace vxfamily {

// Decodes a file with `veloximag-cli decode` into a 24-bit PPM and reads it
// back; a failed run fails the test and gives an empty picture.
inline vxtest::RgbPicture DecodeWithCli(const vxtest::TempDir& dir, const std::string& file) {
    const std::string out = dir.File("cli-decoded.ppm");
    std::string err;
    const int rc = vxtest::RunProgram({VX_CLI_PATH, "decode", file, out}, nullptr, &err);
    EXPECT_EQ(rc, 0) << file << ": " << err;
    if (rc != 0) return {};
    return vxtest::ReadNetpbm(out);
}

// The colours of a picture read from a PPM, top row first.
inline std::vector<vx::TColor> Colours(const vxtest::RgbPicture& p) {
    std::vector<vx::TColor> out;
    for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x) out.push_back(p.At(x, y));
    return out;
}

}  // namespace vxfamily
