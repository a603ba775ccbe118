#pragma once

#include <string>

#include "formats/targa/TargaCodec.h"
#include "platform/Bitmap.h"

namespace vx {

// How the reader family's TGA reader decodes a file, judged from its header.
struct TTargaGraphicLayout {
    // 8 bits: 8 per pixel; 15 and 16 bits: x1r5g5b5, the top bit ignored; 24
    // bits; 32 bits with the fourth byte kept.
    TPixelFormat Format = TPixelFormat::pf24bit;
    std::size_t PixelBytes = 0;     // of one file pixel, also of one bitmap pixel
    std::size_t RowBytes = 0;       // of one file row
    bool Grey = false;              // image types 3 and 11: the gray ramp is the palette
    std::size_t MapEntryBytes = 0;  // 0: the file has no colour map
    std::size_t MapBytes = 0;       // the colour map's bytes in the file
    bool Uncompressed = false;      // image types 1, 2 and 3
    bool RunLength = false;         // image types 9, 10 and 11; any other type has no pixel data
    // 32 bits: the fourth byte is alpha, whatever alpha bits the descriptor
    // declares (common writers store alpha and declare 0 bits). A picture
    // whose fourth byte is 0 everywhere is opaque (TBitmap's 32-bit rule).
    bool Alpha = false;
};

// Pure. Raises Exception "Targa: unsupported pixel depth N" for a depth other
// than 8, 15, 16, 24 and 32, and EOutOfMemory when the bitmap would pass the
// picture limit.
TTargaGraphicLayout CheckTargaGraphicHeader(const TTargaHeader& header);

// Truevision TGA, uncompressed and run-length, 8, 15, 16, 24 and 32 bits.
class TTargaGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TTargaGraphic)
public:
    // The header and the checks above, then the identification field, the
    // colour map and the rows. Uncompressed data that ends early raises
    // Exception "Targa: invalid image"; run-length data that ends early
    // leaves the rest of the picture white. A stream that ends inside the
    // header, the identification field or the colour map raises EReadError.
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    void Assign(const TGraphic* source) override;

    // The image identification field of the file read last.
    const std::string& ImageID() const { return imageID_; }

private:
    void DecodeTargaGraphic(TStream& stream, const TTargaHeader& header, const TTargaGraphicLayout& layout,
                            const TPalette& palette);

    std::string imageID_;
};

}  // namespace vx
