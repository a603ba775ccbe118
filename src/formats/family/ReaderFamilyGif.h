#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/gif/GifFormat.h"
#include "platform/Bitmap.h"

namespace vx {

// What a GIF holds up to its first image's data, as read: the logical
// screen and its table, then, when the scan meets an image before the
// trailer, the image descriptor and its table, and the graphic control
// extension that came last before the image.
struct TGIFGraphicHeader {
    TGIFScreenDescriptor Screen;
    std::vector<std::uint8_t> GlobalTable;  // red, green, blue per entry
    bool HasImage = false;                  // false: the scan reached the trailer
    TGIFImageDescriptor Image;
    std::vector<std::uint8_t> LocalTable;
    bool Transparent = false;  // the graphic control extension's transparent bit
    std::uint8_t TransparentIndex = 0;
};

// The bitmap the header makes.
struct TGIFGraphicLayout {
    bool HasImage = false;
    int Width = 0;   // a zero width or height takes the screen's
    int Height = 0;
    bool Interlaced = false;
    TPalette Palette;  // the local table, else the global one, else the bitmap's own
    std::size_t PixelBytes = 0;
    // Transparent pixels show white: the palette entry of the transparent
    // index is white (the entries before it black when the table is
    // shorter), as transparency composited over white would give.
    bool Transparent = false;
};

// CompuServe GIF, first image only (its position and extensions other than
// the transparent colour are ignored).
class TGIFGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TGIFGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    // The first image's size from the headers and extensions before it.
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;

private:
    // The image data after the descriptor: sub-blocks, LZW, rows.
    void DecodeImage(TStream& stream, const TGIFGraphicLayout& layout);
};

// Raises "Not a valid GIF file." unless the signature starts with "GIF" in
// any case.
void CheckGIFGraphicSignature(const TGIFSignatureBytes& signature);
// Reads everything after the signature up to the first image's data. The
// stream's read error when it ends first (an extension's skip included).
TGIFGraphicHeader ReadGIFGraphicHeader(TStream& stream);
// Judges the header: size, interlacing, palette (ownPalette when the file
// has no table) and transparency. Nothing in it is refused; the pixels are
// checked against the memory limit when they are allocated.
TGIFGraphicLayout CheckGIFGraphicHeader(const TGIFGraphicHeader& h, const TPalette& ownPalette);

}  // namespace vx
