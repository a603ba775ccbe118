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
// Samples are scaled from 0..maxval to 0..255; raw samples above 255 take two
// bytes, most significant first. Only the magic is read from the first line.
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

// Tagged Image File Format, first image only: strips, uncompressed, LZW or
// PackBits, bilevel, gray, palette, RGB(A), CMYK, CIE L*a*b* and
// unsubsampled YCbCr.
class TTIFFGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TTIFFGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

// Photoshop documents: the merged composite image only (layers, masks and
// image resources are skipped); bitmap, gray, indexed, duotone, RGB, CMYK
// and L*a*b* modes, raw or PackBits.
class TPSDGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPSDGraphic)
public:
    void LoadFromStream(TStream& stream) override;
};

// Kodak Photo CD image packs: one of the three low resolutions stored
// uncompressed, converted from luma and chroma to RGB and turned upright.
class TPCDGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPCDGraphic)
public:
    // 0: Base/16 (192 x 128), 1: Base/4 (384 x 256), 2: Base (768 x 512).
    std::uint8_t Resolution = 2;
    void LoadFromStream(TStream& stream) override;
};

// Colour conversions shared by the TIFF and PSD readers. Each writes blue,
// green, red to bgr[0..2], clamped to 0..255.
// CMYK of 8-bit samples (0 = no ink).
void CmykToBgr(unsigned c, unsigned m, unsigned y, unsigned k, std::uint8_t* bgr);
// CMYK of 16-bit samples.
void Cmyk16ToBgr(unsigned c, unsigned m, unsigned y, unsigned k, std::uint8_t* bgr);
// CIE L*a*b* of 8-bit samples: L as 0..255 for 0..100, a and b signed.
void LabToBgr(std::uint8_t l, std::int8_t a, std::int8_t b, std::uint8_t* bgr);

}  // namespace vx
