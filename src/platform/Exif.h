// A small bounded reader of the EXIF block (a TIFF structure: byte-order
// mark, IFD0 and its entries). It reads only what the readers need from it:
// the orientation tag.
#pragma once

#include <cstdint>
#include <span>

namespace vx {

// The orientation (TIFF 6.0 tag 274, a SHORT of 1..8) that IFD0 of the EXIF
// block declares; 0 when the block is malformed, has no such tag, or holds a
// value outside 1..8. Never reads outside the block.
int ExifOrientation(std::span<const std::uint8_t> exif);

// The EXIF block inside a container's payload: a JPEG APP1 segment and the
// EXIF boxes of HEIF and JPEG XL may put "Exif\0\0" (or, for the boxes, a
// 4-byte offset) before the TIFF header. Returns the payload from its TIFF
// header on, or an empty span when none is found within the first bytes.
std::span<const std::uint8_t> FindTiffHeader(std::span<const std::uint8_t> payload);

}  // namespace vx
