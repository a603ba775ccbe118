// The boxes of a HEIF file the reader looks at itself, before the library
// decodes: the items the primary image is built from. libheif allocates a
// derived image (a grid of tiles, or an overlay) at the size its own data
// declares before it looks at the tiles, decodes a tile once for every
// reference to it, and follows grids and overlays used as tiles of other
// grids and overlays: a file of a few hundred bytes can make it allocate
// gigabytes or decode tens of thousands of tiles. The reader measures every
// item the decode would reach and refuses the file before decoding when one
// of them claims more than its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

// Bounds on the items a decode may reach.
struct THeifItemLimits {
    std::size_t PictureBytes = 0;     // a declared size at 4 bytes a pixel may not exceed it
    unsigned MaxDepth = 4;            // derived items inside derived items, the primary at depth 0
    std::size_t MaxItems = 1024;      // distinct items measured
    std::size_t MaxDecodes = 4096;    // coded tiles decoded, counting every reference
    // Each tile decode costs a few milliseconds whatever its size (libde265
    // makes a decoder and starts a thread for each): beyond FreeDecodes,
    // the file must hold BytesPerDecode bytes for every decode it asks for.
    std::size_t FreeDecodes = 64;
    std::size_t BytesPerDecode = 256;
    std::uint32_t Padding = 128;      // a tile may pass its place by this much (coding blocks)
};

// Measures every item the decode of the primary item reaches: the derived
// items (grids and overlays) and their tiles, recursively, each item once,
// and the auxiliary images (alpha) of the primary. The problem is empty
// when the decode may go ahead, else the reason in French:
// - a derived item whose data cannot be read, or declares more pixels than
//   its own size box;
// - a reachable item without a size box, or whose size at 4 bytes a pixel
//   exceeds the picture limit;
// - a tile larger than its place (in a grid, a column or row of tiles that
//   starts outside the output, or one tile wider or taller than the output
//   by more than the padding; in an overlay, a layer larger than the canvas
//   by more than the padding);
// - a coded item (HEVC) whose sequence parameter set codes a picture wider
//   or taller than its size box by more than the padding, or over the
//   picture limit: the decoder allocates the coded size, and libheif gives
//   the picture that size;
// - nesting deeper than MaxDepth (a loop of references included), more
//   than MaxItems items, more than MaxDecodes tile decodes, or more decodes
//   than the file's size pays for (FreeDecodes, BytesPerDecode): a grid
//   of one small tile repeated thousands of times.
// A file without a 'meta' box passes, and so does one whose primary item is
// coded data without auxiliary images once its coded size is checked: the
// library judges the rest. Item boxes that cannot
// be read in full are a problem.
struct THeifItemCheck {
    std::string Problem;     // empty: the decode may go ahead
    bool OverLimit = false;  // the problem is a size beyond the picture limit
};
THeifItemCheck CheckHeifItems(std::span<const std::uint8_t> file, const THeifItemLimits& limits);

}  // namespace vx
