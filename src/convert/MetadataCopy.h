// What a conversion carries over from its source's metadata (TPictureMetadata,
// filled by the readers): the EXIF block rewritten for the new picture, the
// XMP packet, the ICC profile, or pixels converted to sRGB. Every block is
// checked and size-limited first; a block that fails is left out with a
// warning, never written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphics.h"
#include "platform/Jpeg.h"

namespace vx {

enum class TIccMode {
    Keep,  // the source's profile written into the JPEG
    Srgb,  // pixels converted from the source's profile to sRGB, no profile written
    Drop,  // neither
};

struct TMetadataOptions {
    bool Exif = false;
    bool Xmp = false;
    TIccMode Icc = TIccMode::Drop;
    bool StripGps = false;      // the EXIF GPS IFD and the XMP GPS properties removed
    bool PixelsUpright = true;  // the reader applied the orientation: it is reset to 1
    bool Any() const { return Exif || Xmp || Icc != TIccMode::Drop; }
};

// The XMP packet's place in a JPEG: APP1 with this identifier and its zero.
extern const char kXmpIdentifier[];  // "http://ns.adobe.com/xap/1.0/"
constexpr std::size_t kMaxXmpBytes = 65533 - 29;

// Blocks ready for the encoder (TJpegEncodeSettings::Segments and IccProfile).
struct TOutputMetadata {
    std::vector<TJpegSegment> Segments;
    std::vector<std::uint8_t> Icc;
};

// The copied blocks for a picture of width x height (the pixel dimensions
// written into EXIF and XMP) and, when dpi >= 0, that resolution in EXIF.
// Warnings (French) name every block left out and why.
TOutputMetadata PrepareOutputMetadata(const TPictureMetadata& source, const TMetadataOptions& options, int width,
                                      int height, int dpi, std::vector<std::string>& warnings);

// The ICC profile header (ICC.1:2010, section 7.2) as far as the copy needs it.
struct TIccHeader {
    std::uint32_t Size = 0;         // declared profile size
    std::uint32_t DeviceClass = 0;  // 'mntr', 'scnr', 'prtr', 'spac'...
    std::uint32_t ColourSpace = 0;  // 'RGB ', 'GRAY', 'CMYK'...
    std::uint32_t TagCount = 0;
};
TIccHeader ReadIccHeader(std::span<const std::uint8_t> icc);
// Empty when the profile can be embedded in or applied to a picture (a
// declared size within the bytes, the 'acsp' signature, a tag table and tags
// inside the profile, an input, display, output or colour-space class, at
// most kMaxJpegIccBytes); else the reason, in French.
std::string CheckIccProfile(std::span<const std::uint8_t> icc);

// Empty when the packet can be copied (UTF-8 text with no zero byte, an
// xmpmeta or RDF element, at most kMaxXmpBytes); else the reason.
std::string CheckXmpPacket(std::string_view xmp);
// The packet with the properties the conversion changes: tiff:Orientation
// 1 (resetOrientation), exif:PixelXDimension / exif:PixelYDimension (when
// width > 0), every exif:GPS... property removed (stripGps). Attribute and
// element forms are both handled. Raises EExifError when GPS properties are
// left that it cannot remove.
std::string EditXmpPacket(std::string xmp, bool resetOrientation, int width, int height, bool stripGps);

// Converts the pixels from the profile to sRGB (perceptual intent) with
// lcms2. An empty profile means sRGB already: nothing to do. A profile that
// fails the checks, is not RGB or gray, or that lcms2 refuses leaves the
// pixels as they are, with a warning.
void ConvertToSrgb(TBitmap& picture, std::span<const std::uint8_t> icc, std::vector<std::string>& warnings);

// What a file's metadata holds, for `info`.
struct TMetadataSummary {
    bool HasExif = false;
    bool HasXmp = false;
    bool HasIcc = false;
    bool HasGps = false;     // the EXIF block has a GPS IFD
    int Orientation = 0;     // 1-8, 0 when none is declared
    std::string IccDescription;  // the profile's description, empty when none can be read
};
TMetadataSummary SummarizeMetadata(const TPictureMetadata& metadata);

}  // namespace vx
