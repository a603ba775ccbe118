// Helpers of the output tests: reading back the JPEG files the engine
// writes (markers, frame header, the ICC profile's chunks), PPM fixtures and
// small colour profiles made with lcms2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bitmap.h"

namespace vxtest {

using Bytes = std::vector<std::uint8_t>;

struct JpegSegment {
    std::uint8_t Marker = 0;  // the byte after FF
    std::size_t Offset = 0;   // of the FF
    Bytes Payload;            // after the length field (empty for SOI, EOI)
};

// Every marker segment of a JPEG stream in order, entropy-coded data
// skipped (FF 00 and restart markers inside it). Fails the test on a
// stream that does not parse.
std::vector<JpegSegment> ReadJpegSegments(const Bytes& jpeg);

struct JpegComponent {
    int Id, H, V;
};
struct JpegFrame {
    std::uint8_t Sof = 0;  // 0xC0 baseline, 0xC2 progressive...
    int Width = 0, Height = 0;
    std::vector<JpegComponent> Components;
    int Scans = 0;  // SOS segments
};
JpegFrame ReadJpegFrame(const Bytes& jpeg);

// APPn segments whose payload starts with the identifier (identifier removed).
std::vector<Bytes> AppPayloads(const Bytes& jpeg, std::uint8_t marker, const std::string& identifier);
// The ICC profile reassembled from its APP2 "ICC_PROFILE" chunks (empty if none).
Bytes IccFromJpeg(const Bytes& jpeg);

// Binary PPM (P6, maxval 255, comment lines allowed) as a 24-bit bitmap.
vx::TBitmap ReadPpmFile(const std::string& path);

// An XMP packet whose one description carries these attributes, with the
// namespaces x, rdf, tiff, exif, dc and photoshop declared.
std::string XmpPacket(const std::string& attributes);

// ICC profiles made with lcms2: sRGB, an RGB profile with sRGB primaries and
// linear tone curves, and a gray one with a linear curve.
Bytes SrgbProfile();
Bytes LinearRgbProfile();
Bytes LinearGrayProfile();

// A synthetic EXIF block (a TIFF structure): the IFDs' own tags, to which
// Build adds the pointers (Exif, GPS, Interop IFDs, the thumbnail's offset
// and length in IFD1). Values are given as bytes in the block's order.
struct ExifBlock {
    struct Tag {
        std::uint16_t Id, Type;
        std::uint32_t Count;
        Bytes Value;
    };
    bool BigEndian = false;
    std::vector<Tag> Ifd0, Exif, Gps, Interop, Ifd1;
    Bytes Thumbnail;
    Bytes Build() const;
    Bytes U16(std::uint16_t v) const;
    Bytes U32(std::uint32_t v) const;
    Bytes Rational(std::uint32_t num, std::uint32_t den) const;
    Tag Short(std::uint16_t id, std::uint16_t v) const { return {id, 3, 1, U16(v)}; }
    Tag Long(std::uint16_t id, std::uint32_t v) const { return {id, 4, 1, U32(v)}; }
    Tag Ascii(std::uint16_t id, const std::string& text) const;
};

// Whether needle occurs in haystack.
bool Contains(const Bytes& haystack, const Bytes& needle);

}  // namespace vxtest
