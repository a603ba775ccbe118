#include "formats/family/ReaderFamily.h"

#include <cmath>

#include "formats/family/ReaderFamilyAutodesk.h"
#include "formats/family/ReaderFamilyCut.h"
#include "formats/family/ReaderFamilyGif.h"
#include "formats/family/ReaderFamilyPcd.h"
#include "formats/family/ReaderFamilyPcx.h"
#include "formats/family/ReaderFamilyNetpbm.h"
#include "formats/family/ReaderFamilyPsd.h"
#include "formats/family/ReaderFamilyRla.h"
#include "formats/family/ReaderFamilySgi.h"
#include "formats/family/ReaderFamilyTarga.h"
#include "formats/family/ReaderFamilyTiff.h"

#include "formats/FormatModules.h"
#include "formats/Registry.h"

namespace vx {

std::uint8_t Round255(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return std::uint8_t(std::nearbyint(v));  // ties to even in the default rounding mode
}

namespace {

inline std::uint8_t Clamp255(long v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void CmykToBgr(unsigned c, unsigned m, unsigned y, unsigned k, std::uint8_t* bgr) {
    // 255 - ink - black + ink * black / 255, the quotient rounded half away
    // from zero (it never falls on a half: 255 is odd).
    auto channel = [k](unsigned ink) {
        const long q = long((2 * ink * k + 255) / 510);
        return Clamp255(255 - long(ink) - long(k) + q);
    };
    bgr[0] = channel(y);
    bgr[1] = channel(m);
    bgr[2] = channel(c);
}

void Cmyk16ToBgr(unsigned c, unsigned m, unsigned y, unsigned k, std::uint8_t* bgr) {
    auto channel = [k](unsigned ink) {
        const long sum = long(ink) + long(k) - long((std::uint64_t(ink) * k) / 65535);
        return Clamp255(255 - (sum >> 8));
    };
    bgr[0] = channel(y);
    bgr[1] = channel(m);
    bgr[2] = channel(c);
}

void LabToBgr(std::uint8_t lByte, std::int8_t a, std::int8_t b, std::uint8_t* bgr) {
    const double L = lByte / 2.55;
    double X, Y, Z;
    if (L < 7.9996) {
        Y = L / 903.3;
        X = Y + a / 3893.5;
        Z = Y - b / 1557.4;
    } else {
        const double f = (L + 16) / 116;
        const double fx = f + a / 500.0, fz = f - b / 200.0;
        X = fx * fx * fx;
        Y = f * f * f;
        Z = fz * fz * fz;
    }
    bgr[2] = Round255(255 * (2.998 * X - 1.458 * Y - 0.541 * Z));
    bgr[1] = Round255(255 * (-0.952 * X + 1.893 * Y + 0.059 * Z));
    bgr[0] = Round255(255 * (0.099 * X - 0.198 * Y + 1.099 * Z));
}

void FillPictureInfo(TPictureInfo& info, int width, int height, TPixelFormat format, bool alpha) {
    info.Width = width;
    info.Height = height;
    info.BitsPerPixel = int(BitsPerPixel(format));
    info.HasAlpha = alpha;
}

namespace {

struct FamilyEntry {
    const char* Extension;
    const char* Description;
    const TGraphicClass& (*Class)();
};

// The reader family's extensions in registration order; a later entry for an
// extension hides an earlier one.
const FamilyEntry kFamily[] = {
    {"win", "Truevision images", &TTargaGraphic::StaticClass},
    {"vst", "Truevision images", &TTargaGraphic::StaticClass},
    {"vda", "Truevision images", &TTargaGraphic::StaticClass},
    {"tiff", "TIFF images", &TTIFFGraphic::StaticClass},
    {"tif", "TIFF images", &TTIFFGraphic::StaticClass},
    {"tga", "Truevision images", &TTargaGraphic::StaticClass},
    {"sgi", "SGI true color images", &TSGIGraphic::StaticClass},
    {"scr", "Word 5.x screen capture images", &TPCXGraphic::StaticClass},
    {"rpf", "SGI Wavefront images", &TRLAGraphic::StaticClass},
    {"rle", "Windows bitmap", &TBitmap::StaticClass},
    {"rla", "SGI Wavefront images", &TRLAGraphic::StaticClass},
    {"rgba", "SGI true color images", &TSGIGraphic::StaticClass},
    {"rgb", "SGI true color images", &TSGIGraphic::StaticClass},
    {"psd", "Photoshop images", &TPSDGraphic::StaticClass},
    {"ppm", "Portable pixel map images", &TPPMGraphic::StaticClass},
    {"pgm", "Portable grayscale images", &TPPMGraphic::StaticClass},
    {"pbm", "Portable b&w images", &TPPMGraphic::StaticClass},
    {"pic", "Autodesk images", &TAutodeskGraphic::StaticClass},
    {"pcx", "ZSoft PCX images", &TPCXGraphic::StaticClass},
    {"pdd", "Photoshop images", &TPSDGraphic::StaticClass},
    {"pcd", "Kodak Photo-CD images", &TPCDGraphic::StaticClass},
    {"pcc", "ZSoft PCC images", &TPCXGraphic::StaticClass},
    {"icb", "Truevision images", &TTargaGraphic::StaticClass},
    {"gif", "CompuServe images", &TGIFGraphic::StaticClass},
    {"dib", "Windows bitmap", &TBitmap::StaticClass},
    {"cut", "Dr. Halo images", &TCUTGraphic::StaticClass},
    {"cel", "Autodesk images", &TAutodeskGraphic::StaticClass},
    {"bw", "SGI black/white images", &TSGIGraphic::StaticClass},
};

}  // namespace

void RegisterReaderFamilyFormats() {
    for (const FamilyEntry& e : kFamily) RegisterPictureFormat(e.Extension, e.Description, e.Class());
}

}  // namespace vx
