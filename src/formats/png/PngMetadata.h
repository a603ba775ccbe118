// The metadata blocks a PNG file may carry, taken out of their chunks'
// data: the ICC profile (iCCP), the EXIF block (eXIf) and the XMP packet
// (iTXt with the keyword "XML:com.adobe.xmp"). Each is bounds-checked and
// size-limited; a malformed or oversized block gives nothing, never an error,
// since the picture itself is not damaged by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vx {

// Largest inflated ICC profile kept (or the picture memory limit when that
// is lower). Real profiles are kilobytes, rarely a few megabytes; the limit
// stops a small chunk inflating to gigabytes.
constexpr std::size_t kPngMaxIccBytes = std::size_t(16) << 20;
// Largest EXIF block kept (a JPEG can carry at most 64 KiB of it).
constexpr std::size_t kPngMaxExifBytes = std::size_t(1) << 20;

// The profile of an iCCP chunk: keyword, zero byte, compression method 0,
// zlib data. Empty when malformed, too large, or not a sound ICC profile.
std::vector<std::uint8_t> IccProfileFromIccp(std::span<const std::uint8_t> data);

// An ICC profile's structure (ICC.1:2010, section 7): the size in its header
// equals its length, the 'acsp' signature is in place, and the tag table
// and every tag lie inside the profile.
bool IccProfileIsSound(std::span<const std::uint8_t> profile);

// The EXIF block of an eXIf chunk: a TIFF structure (byte order mark, 42,
// first IFD inside the block, its entries inside the block). Empty when it
// is not one or exceeds kPngMaxExifBytes.
std::vector<std::uint8_t> ExifFromExifChunk(std::span<const std::uint8_t> data);

// True when an iTXt chunk's keyword is "XML:com.adobe.xmp".
bool IsXmpChunk(std::span<const std::uint8_t> data);

// The XMP packet of an iTXt chunk whose keyword is "XML:com.adobe.xmp":
// keyword, zero, compression flag, method, language tag, zero, translated
// keyword, zero, then the text, inflated when the flag says so, at most
// limit bytes. False (xmp empty) for another keyword or a malformed chunk.
// inflated, when given, receives the bytes inflated, kept or not.
bool XmpFromItxt(std::span<const std::uint8_t> data, std::size_t limit, std::vector<std::uint8_t>& xmp,
                 std::size_t* inflated = nullptr);

}  // namespace vx
