// The one door to the metadata library (Exiv2): EXIF, IPTC and XMP blocks
// read and rewritten for a converted picture. Every call is bounded (the
// sizes are checked before a block reaches the library), silences the
// library's own log (nothing in English on the user's terminal) and turns
// whatever the library raises into EExifError with a French reason, the
// library's text in parentheses. Nothing else in the program includes its
// headers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/ExifStructure.h"

namespace vx {

// What the copy changes in the blocks of a converted picture.
struct TExifEdit {
    bool ResetOrientation = true;  // Orientation set to 1 (the pixels are upright)
    bool StripGps = false;         // GPS removed (EXIF GPS IFD, XMP exif:GPS... properties)
    int PixelWidth = 0;            // > 0: the pixel dimensions set where the block has them
    int PixelHeight = 0;
    int Dpi = -1;                  // >= 0: X/YResolution set to Dpi per inch where present
};

// The largest source blocks handed to the library; larger ones are refused
// before they are parsed. What is written must fit one JPEG segment: the
// library drops an EXIF block's largest tags to fit, and IPTC records are
// written without the other image resources that surround them.
constexpr std::size_t kMaxExifSourceBytes = std::size_t(1) << 20;
constexpr std::size_t kMaxIptcSourceBytes = std::size_t(1) << 20;
constexpr std::size_t kMaxXmpSourceBytes = std::size_t(1) << 20;

// The EXIF block (its TIFF structure, no "Exif\0\0") rewritten for the
// converted picture: the thumbnail (IFD1 and its data) dropped, orientation,
// pixel dimensions and resolution updated, GPS removed when asked, the tags
// of another file's pixel layout and embedded blocks removed. The block is
// checked with ReadExifStructure first. Raises EExifError when the block is
// refused or the result does not fit an APP1 segment.
std::vector<std::uint8_t> RewriteExifBlock(std::span<const std::uint8_t> tiff, const TExifEdit& edit);

// The IPTC records of a source, given as Photoshop image resources ("8BIM"
// blocks, as an APP13 segment or a PSD holds them) or as bare IPTC-NAA
// records (a TIFF's IPTC tag), written back as the body of a JPEG APP13
// segment after its identifier: image resources with the IPTC block alone.
// Raises EExifError when the records do not read or do not fit.
std::vector<std::uint8_t> RewriteIptcBlock(std::span<const std::uint8_t> block);
// The identifier of the APP13 segment, its zero included (14 bytes).
extern const char kPhotoshopIdentifier[14];

// The XMP packet with tiff:Orientation 1 (edit.ResetOrientation, where
// present), exif:PixelXDimension / exif:PixelYDimension (where present) and,
// with edit.StripGps, no exif:GPS... property. Raises EExifError when the
// packet does not parse.
std::string RewriteXmpPacket(std::string_view packet, const TExifEdit& edit);

// What `info` shows of an EXIF block: its resolution and whether it holds a
// position. Nothing is raised: a block that does not read gives no facts.
struct TExifFacts {
    bool Read = false;      // the block was read
    bool HasGps = false;
    int Orientation = 0;    // 0 when none is declared
    double XResolution = 0;  // 0 when absent
    double YResolution = 0;
    int ResolutionUnit = 0;  // 1 none (proportions), 2 inches, 3 centimetres, 0 when absent
};
TExifFacts ReadExifFacts(std::span<const std::uint8_t> tiff);

}  // namespace vx
