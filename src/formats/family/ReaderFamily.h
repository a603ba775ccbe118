// Helpers shared by the reader family: small readers that derive from the
// bitmap class and replace its content, size, pixel format and palette with
// a file's first image (one header per reader, ReaderFamily<Format>.h). They
// only load; saving goes through the bitmap class. Errors are raised as
// Exception with a fixed English message.
//
// Every reader has the same three steps: Read<X>Header reads the header with
// typed reads into a struct (a stream that ends early raises EReadError),
// Check<X>Header judges it without touching the file and returns the layout
// to decode (pixel format, row sizes through SafeMath) or raises the reader's
// message, and the decode step fills the bitmap. ReadInfo runs the first two.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"

namespace vx {

// The 256-entry gray ramp (entry i is (i, i, i)) of the family's gray pictures.
inline TPalette GrayRampPalette() {
    TPalette p(256);
    for (unsigned i = 0; i < 256; ++i) p[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    return p;
}

// Metadata blocks (ICC profiles, XMP packets) larger than this are dropped
// rather than kept: no real profile or packet comes near it, and a damaged
// length cannot make a reader hold more.
constexpr std::size_t kMaxMetadataBlockBytes = std::size_t(16) << 20;

// The nearest integer to v, ties to even, clamped to 0..255.
std::uint8_t Round255(double v);

// Colour conversions shared by the TIFF and PSD readers. Each writes blue,
// green, red to bgr[0..2], clamped to 0..255.
// CMYK of 8-bit samples (0 = no ink).
void CmykToBgr(unsigned c, unsigned m, unsigned y, unsigned k, std::uint8_t* bgr);
// CMYK of 16-bit samples.
void Cmyk16ToBgr(unsigned c, unsigned m, unsigned y, unsigned k, std::uint8_t* bgr);
// CIE L*a*b* of 8-bit samples: L as 0..255 for 0..100, a and b signed.
void LabToBgr(std::uint8_t l, std::int8_t a, std::int8_t b, std::uint8_t* bgr);

// What a bitmap of this size and format, as a reader's load would make it,
// tells ReadInfo.
void FillPictureInfo(TPictureInfo& info, int width, int height, TPixelFormat format, bool alpha);

}  // namespace vx
