// GIF file records as the file stores them (GIF89a, sections
// 17 to 23) and their typed reads, shared by the GIF model (TGIFImage) and
// the reader family's TGIFGraphic. Multi-byte numbers are little-endian; a
// read past the end of the data raises EReadError, which each reader turns
// into its own error.
#pragma once

#include <array>
#include <cstdint>

#include "platform/Streams.h"

namespace vx {

constexpr std::uint8_t kGIFExtensionIntroducer = 0x21;  // "!"
constexpr std::uint8_t kGIFImageSeparator = 0x2C;       // ","
constexpr std::uint8_t kGIFTrailer = 0x3B;              // ";"
constexpr std::uint8_t kGIFGraphicControlLabel = 0xF9;
constexpr std::uint8_t kGIFPlainTextLabel = 0x01;

// The 6 bytes "GIF" and the version.
using TGIFSignatureBytes = std::array<char, 6>;

// The logical screen descriptor (7 bytes).
struct TGIFScreenDescriptor {
    std::uint16_t ScreenWidth = 0;
    std::uint16_t ScreenHeight = 0;
    std::uint8_t PackedFields = 0;  // bit 7 global table, 4-6 colour resolution - 1, 3 sorted, 0-2 size
    std::uint8_t BackgroundColorIndex = 0;
    std::uint8_t AspectRatio = 0;
};

// The image descriptor (the separator, then 9 bytes).
struct TGIFImageDescriptor {
    std::uint8_t Separator = kGIFImageSeparator;
    std::uint16_t Left = 0;
    std::uint16_t Top = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t PackedFields = 0;  // bit 7 local table, bit 6 interlaced, bit 5 sorted, 0-2 size
};

// Whether the first three bytes are "GIF" in any case (the version is not
// looked at).
bool IsGIFSignature(const TGIFSignatureBytes& signature);

// Entries of the colour table a packed field announces: 2 << (size code)
// when its bit 7 is set, else none.
inline int GIFColorTableEntries(std::uint8_t packedFields) {
    return (packedFields & 0x80) ? 2 << (packedFields & 7) : 0;
}

TGIFSignatureBytes ReadGIFSignatureBytes(TStream& stream);
TGIFScreenDescriptor ReadGIFScreenDescriptor(TStream& stream);
// The 9 bytes after a separator the caller has read.
TGIFImageDescriptor ReadGIFImageDescriptor(TStream& stream, std::uint8_t separator);

}  // namespace vx
