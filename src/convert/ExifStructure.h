// A bounded reader of an EXIF block's TIFF structure (TIFF 6.0 header and
// IFDs; EXIF 2.32 sub-IFDs). The copy checks every block with it before the
// metadata library sees the block, and the tests read written blocks with it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Errors.h"

namespace vx {

// A block the reader refuses, with the reason in French.
class EExifError : public Exception {
public:
    using Exception::Exception;
};

// Tags the editor knows.
namespace exiftag {
constexpr std::uint16_t Orientation = 0x0112;
constexpr std::uint16_t XResolution = 0x011A;
constexpr std::uint16_t YResolution = 0x011B;
constexpr std::uint16_t ResolutionUnit = 0x0128;
constexpr std::uint16_t ExifIfd = 0x8769;
constexpr std::uint16_t GpsIfd = 0x8825;
constexpr std::uint16_t InteropIfd = 0xA005;
constexpr std::uint16_t PixelXDimension = 0xA002;
constexpr std::uint16_t PixelYDimension = 0xA003;
constexpr std::uint16_t ThumbnailOffset = 0x0201;  // JPEGInterchangeFormat
constexpr std::uint16_t ThumbnailLength = 0x0202;  // JPEGInterchangeFormatLength
}  // namespace exiftag

// One IFD entry as read; Data is the value's place in the block (inline
// values lie in the entry's own value field).
struct TExifEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::size_t EntryPos = 0;  // offset of the 12-byte entry
    std::size_t DataPos = 0;
    std::size_t DataSize = 0;
};

struct TExifIfd {
    std::size_t Pos = 0;  // offset of the entry count
    std::vector<TExifEntry> Entries;
    std::uint32_t Next = 0;  // offset of the next IFD (IFD0: the thumbnail's IFD1)
    const TExifEntry* Find(std::uint16_t tag) const;
    std::size_t End() const { return Pos + 2 + 12 * Entries.size() + 4; }
};

// The structure of a block: IFD0 and the sub-IFDs the editor handles (each
// absent when Pos is 0).
struct TExifStructure {
    bool BigEndian = false;
    TExifIfd Ifd0, Exif, Gps, Interop, Ifd1;
};

// Reads and checks the structure: byte order mark and 42, every IFD and
// every value inside the block, known value types, pointer tags of one LONG,
// no IFD reached twice. Raises EExifError otherwise.
TExifStructure ReadExifStructure(std::span<const std::uint8_t> tiff);

// An unsigned value of a SHORT or LONG entry (the first one); false otherwise.
bool ExifUnsigned(std::span<const std::uint8_t> tiff, const TExifStructure& s, const TExifEntry& e,
                  std::uint32_t& value);

// Tags of IFD0 that describe a picture file's own pixel storage or carry a
// block the conversion writes separately (strips, tiles, samples,
// compression, an embedded ICC profile or XMP packet, sub-images): none
// applies to a converted picture.
bool IsForeignLayoutTag(std::uint16_t tag);

// The largest TIFF structure an APP1 segment carries after "Exif\0\0".
constexpr std::size_t kMaxExifBytes = 65533 - 6;

}  // namespace vx
