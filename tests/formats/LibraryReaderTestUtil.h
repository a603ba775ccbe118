// Helpers for the tests of the readers over outside libraries (HEIF/AVIF,
// WebP, JPEG XL): fixtures, loads, header probes and the comparison with
// the reference decoders' pictures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "formats/PictureFixtures.h"
#include "platform/Bitmap.h"
#include "platform/Orientation.h"

namespace vxtest {

inline Bytes LibraryFixture(const std::string& name) { return ReadFileBytes(DataPath(name)); }

template <typename G>
G LoadFixture(const std::string& name) {
    return LoadGraphic<G>(LibraryFixture(name));
}

template <typename G>
vx::TPictureInfo InfoOfBytes(const Bytes& bytes) {
    G g;
    vx::TMemoryStream s(bytes.data(), bytes.size());
    vx::TPictureInfo info;
    EXPECT_TRUE(g.ReadInfo(s, info));
    return info;
}

// The largest difference of a channel between the picture as the working
// picture sees it (24 bits, alpha over white) and the reference; -1 when
// the sizes differ.
inline int MaxDifference(const vx::TBitmap& b, const RgbPicture& ref) {
    const vx::TBitmap flat = vx::To24Bit(b);
    if (flat.Width() != ref.Width || flat.Height() != ref.Height) return -1;
    int worst = 0;
    for (int y = 0; y < ref.Height; ++y) {
        const std::uint8_t* row = flat.ScanLine(y);
        for (int x = 0; x < ref.Width; ++x) {
            const std::size_t i = 3 * (std::size_t(y) * std::size_t(ref.Width) + std::size_t(x));
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(row[3 * x + 2 - c]) - int(ref.Rgb[i + std::size_t(c)])));
        }
    }
    return worst;
}

// Sets the auto-orientation switch for a test and restores it.
class AutoOrientScope {
public:
    explicit AutoOrientScope(bool on) : saved_(vx::AutoOrient()) { vx::SetAutoOrient(on); }
    ~AutoOrientScope() { vx::SetAutoOrient(saved_); }
    AutoOrientScope(const AutoOrientScope&) = delete;
    AutoOrientScope& operator=(const AutoOrientScope&) = delete;

private:
    bool saved_;
};

// The ICC profile header's signature ("acsp" at offset 36).
inline bool LooksLikeIcc(const Bytes& icc) {
    return icc.size() > 128 && std::string(icc.begin() + 36, icc.begin() + 40) == "acsp";
}

}  // namespace vxtest
