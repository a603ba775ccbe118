/*
 * Builds small TIFF blocks in memory and checks which orientation ExifOrientation reads from them
 * and where FindTiffHeader locates them inside a larger payload. Tiff serialises Entry values into
 * a block with one directory, in either byte order. Both tests walk a table of such blocks: the
 * first damages them, the second puts prefixes before them and passes what FindTiffHeader returns
 * on to ExifOrientation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exif.h"

using namespace vx;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A TIFF structure with IFD0 at offset 8 holding the given entries
// (tag, type, count, first value); little or big endian.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint16_t value;
};

// ifd changes only the offset stored in the header; the directory still starts at byte 8. So 4000
// points past the end and 2 back into the header.
Bytes Tiff(bool little, const std::vector<Entry>& entries, std::uint32_t ifd = 8) {
    Bytes b;
    auto u16 = [&](unsigned v) {
        if (little) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    auto u32 = [&](std::uint32_t v) {
        if (little) { u16(v & 0xFFFF); u16(v >> 16); }
        else { u16(v >> 16); u16(v & 0xFFFF); }
    };
    const std::uint8_t order = little ? 'I' : 'M';
    b.insert(b.end(), {order, order});
    u16(42);
    u32(ifd);
    u16(unsigned(entries.size()));
    for (const Entry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        u16(e.value);
        // The value field is four bytes wide and a SHORT fills its first two in either byte order,
        // so the padding comes after it.
        u16(0);
    }
    u32(0);
    return b;
}

}  // namespace

TEST(Exif, OrientationFromIfd0) {
    const Entry width{0x0100, 4, 1, 640}, orient6{0x0112, 3, 1, 6};
    struct Case {
        const char* name;
        Bytes exif;
        int expected;
    };
    Bytes cut = Tiff(true, {width, orient6});
    // Header, entry count, the whole width entry, then the orientation's tag, type and half its
    // count; the directory still announces two entries.
    cut.resize(8 + 2 + 12 + 6);  // the orientation entry cut in its middle
    // Expected 0 means no usable orientation. The patched count reads 0x7FFF entries in a 26-byte
    // block, and even the intact first entry must then not be used.
    const Case cases[] = {
        {"little endian", Tiff(true, {width, orient6}), 6},
        {"big endian", Tiff(false, {width, {0x0112, 3, 1, 8}}), 8},
        {"no orientation tag", Tiff(true, {width}), 0},
        {"value 0", Tiff(true, {{0x0112, 3, 1, 0}}), 0},
        {"value 9", Tiff(true, {{0x0112, 3, 1, 9}}), 0},
        {"LONG instead of SHORT", Tiff(true, {{0x0112, 4, 1, 3}}), 0},
        {"count 2", Tiff(true, {{0x0112, 3, 2, 3}}), 0},
        {"entry cut short", cut, 0},
        {"IFD0 past the end", Tiff(true, {orient6}, 4000), 0},
        {"IFD0 inside the header", Tiff(true, {orient6}, 2), 0},
        {"entry count beyond the block", [&] { Bytes b = Tiff(true, {orient6}); b[8] = 0xFF; b[9] = 0x7F; return b; }(), 0},
        {"not a TIFF header", Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}, 0},
        {"empty", Bytes{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExifOrientation(c.exif), c.expected);
    }
}

TEST(Exif, TiffHeaderInsideContainerPayloads) {
    const Bytes tiff = Tiff(true, {{0x0112, 3, 1, 3}});
    auto with = [&](Bytes prefix) {
        prefix.insert(prefix.end(), tiff.begin(), tiff.end());
        return prefix;
    };
    struct Case {
        const char* name;
        Bytes payload;
        std::size_t skipped;  // bytes before the TIFF header; npos: none found
    };
    // The box offset is big endian and counts from after its own four bytes: 6 gives 4 + 6 = 10
    // skipped.
    const Case cases[] = {
        {"bare", tiff, 0},
        {"JPEG APP1 prefix", with({'E', 'x', 'i', 'f', 0, 0}), 6},
        {"box offset 0", with({0, 0, 0, 0}), 4},
        {"box offset 6 to an APP1-style prefix", with({0, 0, 0, 0, 'E', 'x', 'i', 'f', 0, 0}), 10},
        {"box offset 2", with({0, 0, 0, 2, 0xAA, 0xBB}), 6},
        {"box offset past the end", with({0x7F, 0, 0, 0}), std::string::npos},
        {"garbage", Bytes(40, 0x55), std::string::npos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = FindTiffHeader(c.payload);
        if (c.skipped == std::string::npos) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), c.payload.size() - c.skipped);
        // Equal pointers, not just equal bytes: the result is a view into the payload.
        EXPECT_EQ(found.data(), c.payload.data() + c.skipped);
        EXPECT_EQ(ExifOrientation(found), 3);
    }
}
