// JPEG 2000 pictures through OpenJPEG: JP2 files and raw codestreams (.j2k,
// .j2c), grey, RGB and YCC, 1 to 16 bits a sample (reduced to 8 with
// rounding), palettes and channel definitions as the library applies them,
// alpha kept as a 32-bit bitmap's fourth byte (composited over white when
// the picture becomes 24-bit). The main header is read by our own code
// first (ReadJ2kHeader): the sizes, tile and component counts the library
// would allocate for are checked before it sees the file. The ICC profile,
// the EXIF and XMP boxes of a JP2 land in Metadata.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Bitmap.h"

namespace vx {

// What the file's boxes and the codestream's SIZ marker declare.
struct TJ2kHeader {
    bool Jp2 = false;          // a JP2 file (else a raw codestream)
    std::uint32_t Width = 0;   // Xsiz - XOsiz
    std::uint32_t Height = 0;  // Ysiz - YOsiz
    std::uint64_t Tiles = 0;
    std::uint16_t Components = 0;  // in the codestream
    int MaxPrecision = 0;          // bits of the deepest component
    int PaletteColumns = 0;        // channels a pclr box makes, 0 without one
    bool CdefAlpha = false;        // a cdef box names an opacity channel
    std::uint32_t ColourSpace = 0; // the colr box's enumerated space, 0 when none
    std::size_t CodestreamOffset = 0;
    std::size_t CodestreamLength = 0;
    std::vector<std::uint8_t> Icc, Exif, Xmp;
    // The picture has an alpha channel once the palette is applied.
    bool HasAlpha() const;
};

// Limits the header must keep within.
constexpr std::uint16_t kMaxJ2kComponents = 16;
constexpr std::uint64_t kMaxJ2kTileComponents = 65536;  // tiles x components

// Reads and checks the header: the JP2 boxes up to the codestream and the
// codestream's SIZ marker. Raises EInvalidGraphic "Erreur JPEG 2000 : ..."
// for a file that is not JPEG 2000 or declares sizes or counts out of range,
// EOutOfMemory when the sample planes would pass the picture limit.
TJ2kHeader ReadJ2kHeader(std::span<const std::uint8_t> bytes);

class TJpeg2000Image : public TBitmap {
    VX_GRAPHIC_CLASS(TJpeg2000Image)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    void Assign(const TGraphic* source) override;

    // The picture decoded at the smallest of the codestream's resolutions
    // (each a halving) that is still at least minWidth x minHeight; full
    // size when none is. For thumbnails and previews.
    static TBitmap DecodeReduced(std::span<const std::uint8_t> bytes, int minWidth, int minHeight);
};

}  // namespace vx
