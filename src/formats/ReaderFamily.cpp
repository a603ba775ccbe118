#include "formats/ReaderFamilyAutodesk.h"
#include "formats/ReaderFamilyCut.h"
#include "formats/ReaderFamilyGif.h"
#include "formats/ReaderFamilyPcd.h"
#include "formats/ReaderFamilyPcx.h"
#include "formats/ReaderFamilyPpm.h"
#include "formats/ReaderFamilyPsd.h"
#include "formats/ReaderFamilyRla.h"
#include "formats/ReaderFamilySgi.h"
#include "formats/ReaderFamilyTarga.h"
#include "formats/ReaderFamilyTiff.h"

#include "formats/FormatModules.h"
#include "formats/Registry.h"

namespace vx {

namespace {

// Class is a function and not a class object, so building the table calls no StaticClass; that
// happens at registration.
struct FamilyEntry {
    const char* Extension;
    const char* Description;
    const TGraphicClass& (*Class)();
};

// The reader family's extensions in registration order; a later entry for an
// extension hides an earlier one. Readers of the family that are not written
// yet keep their line here, commented out, so that they slot in at their place.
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
    // No extension occurs twice in the table, so its order matters only against formats registered
    // elsewhere.
    for (const FamilyEntry& e : kFamily) RegisterPictureFormat(e.Extension, e.Description, e.Class());
}

}  // namespace vx
