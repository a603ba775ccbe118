// The reader family: small readers that derive from the bitmap class and
// replace its content, size, pixel format and palette with a file's first
// image. They only load; saving goes through the bitmap class. Errors are
// raised as Exception with a fixed English message.
#pragma once

#include <string>

#include "platform/Bitmap.h"

namespace vx {

// CompuServe GIF, first image only (position, transparency and other
// extensions are ignored).
class TGIFGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TGIFGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

// ZSoft PCX (also .pcc and Word screen captures .scr) of 1, 4, 8 and 24 bits.
class TPCXGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPCXGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

// Truevision TGA, uncompressed and run-length, 8, 15, 16, 24 and 32 bits.
class TTargaGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TTargaGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    void Assign(const TGraphic* source) override;

    // The image identification field of the file read last.
    const std::string& ImageID() const { return imageID_; }

private:
    std::string imageID_;
};

// The 256-entry gray ramp (entry i is (i, i, i)) of the family's gray pictures.
inline TPalette GrayRampPalette() {
    TPalette p(256);
    for (unsigned i = 0; i < 256; ++i) p[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    return p;
}

// SGI image files (.sgi, .rgb, .rgba, .bw), uncompressed or run-length, 1- or
// 2-byte samples: 3 channels give 24 bits, 4 give 32 bits (alpha kept as the
// fourth byte), any other count an 8-bit gray picture of the first channel.
class TSGIGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TSGIGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

// Wavefront RLA (.rla, .rpf): run-length red, green, blue channels and an
// optional matte channel, which becomes the fourth byte of a 32-bit picture.
class TRLAGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TRLAGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

// Netpbm bitmaps, gray maps and pixel maps, plain (P1-P3) and raw (P4-P6).
// The maximum value is not used for scaling: samples are taken as they are
// (one byte each in raw files). Only the magic is read from the first line.
// A non-digit after the "P" raises EConvertError; an unknown digit leaves an
// empty picture.
class TPPMGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPPMGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

// Old-style Autodesk Animator pictures (.pic, .cel): 8 bits with a 6-bit
// VGA palette.
class TAutodeskGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TAutodeskGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

// Dr. Halo CUT pictures, 8 bits. The palette lives in a separate file, the
// picture's name with the extension ".pal"; without one the picture is gray.
class TCUTGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TCUTGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    // Records the palette file's name, then loads the file.
    void LoadFromFile(const std::string& fileName) override;

    // The palette file LoadFromStream looks for (empty: none).
    const std::string& PaletteFileName() const { return paletteFileName_; }

private:
    std::string paletteFileName_;
};

}  // namespace vx
