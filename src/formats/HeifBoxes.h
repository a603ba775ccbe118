// The few boxes of a HEIF file the reader looks at itself, before the
// library decodes: the output size a derived primary image (a grid of
// tiles, or an overlay) declares in its own data. libheif allocates a
// picture of that size before it looks at the tiles, and a file of a few
// hundred bytes can declare one far larger than the image's own size box.
#pragma once

#include <cstdint>
#include <span>

namespace vx {

struct THeifDerivedSize {
    bool Found = false;  // the primary item is a grid or an overlay whose data was read
    // The 'meta' box was found but its item types, locations or the derived
    // image's data could not be read in full: the size the library would
    // allocate is unknown.
    bool Unreadable = false;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
};

// Walks the top-level boxes to the 'meta' box, then its primary item, item
// types, item locations and item data. Without a 'meta' box, or with a
// primary item that is coded data, Found and Unreadable are both false: the
// library then judges the file. Where a damaged file lists the item or its
// location twice, every reading is made and the largest size is returned;
// one that cannot be made, or a fault inside the 'meta' box, makes the
// result Unreadable.
THeifDerivedSize ReadHeifDerivedSize(std::span<const std::uint8_t> file);

}  // namespace vx
