// What a conversion carries over from its source's metadata (TPictureMetadata,
// filled by the readers): the EXIF block, the IPTC records and the XMP
// packet rewritten for the new picture (through convert/Exiv2Adapter.h),
// the ICC profile, or pixels converted to sRGB (convert/ColourConversion.h).
// Every block is checked and size-limited first; a block that fails is left
// out with a warning, never written, and the conversion goes on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/ColourConversion.h"
#include "platform/Bitmap.h"
#include "platform/Graphics.h"
#include "platform/Jpeg.h"

namespace vx {

struct TMetadataOptions {
    bool Exif = false;
    bool Xmp = false;
    bool Iptc = false;
    TIccMode Icc = TIccMode::Auto;
    bool StripGps = false;      // the EXIF GPS IFD and the XMP GPS properties removed
    bool PixelsUpright = true;  // the reader applied the orientation: it is reset to 1
    bool Any() const { return Exif || Xmp || Iptc || Icc == TIccMode::Keep; }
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
// What a file's metadata holds, for `info`.
struct TMetadataSummary {
    bool HasExif = false;
    bool HasXmp = false;
    bool HasIcc = false;
    bool HasIptc = false;
    bool HasGps = false;     // the EXIF block has a GPS IFD
    // The EXIF block's resolution, 0 when it has none; unit 1 none
    // (proportions only), 2 inches, 3 cm.
    double ExifXResolution = 0;
    double ExifYResolution = 0;
    int ExifResolutionUnit = 0;
    int Orientation = 0;     // 1-8, 0 when none is declared
    std::string IccDescription;  // the profile's description, empty when none can be read
};
TMetadataSummary SummarizeMetadata(const TPictureMetadata& metadata);

// The JFIF header's density, read from a file's first kJfifHeadBytes bytes:
// SOI, then APP0 "JFIF\0" with its version, unit and densities.
enum class TResolutionUnit { None, Inch, Centimetre };
struct TJfifDensity {
    bool Present = false;  // the bytes begin with a JFIF header
    TResolutionUnit Unit = TResolutionUnit::None;  // None: the densities give the pixels' proportions
    int X = 0, Y = 0;
};
constexpr std::size_t kJfifHeadBytes = 18;
TJfifDensity ReadJfifDensity(std::span<const std::uint8_t> head);

}  // namespace vx
