// Hostile files for the GIF, PNG, TGA and PCX readers and the reader family
// (TIFF, PSD, Photo CD, SGI, RLA, Netpbm, Autodesk and CUT included):
// every seed of their fuzz targets cut at many offsets and with its header
// bytes flipped loads or fails with an error of the program's hierarchy
// (these readers raise general errors), and a failed load through the
// registry leaves the caller's picture as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "formats/gif/GifReader.h"
#include "formats/pcx/PcxCodec.h"
#include "formats/png/PngReader.h"
#include "formats/family/ReaderFamilyAutodesk.h"
#include "formats/family/ReaderFamilyCut.h"
#include "formats/family/ReaderFamilyGif.h"
#include "formats/family/ReaderFamilyNetpbm.h"
#include "formats/family/ReaderFamilyPcd.h"
#include "formats/family/ReaderFamilyPcx.h"
#include "formats/family/ReaderFamilyPsd.h"
#include "formats/family/ReaderFamilyRla.h"
#include "formats/family/ReaderFamilySgi.h"
#include "formats/family/ReaderFamilyTarga.h"
#include "formats/family/ReaderFamilyTiff.h"
#include "formats/Registry.h"
#include "formats/targa/TargaCodec.h"
#include "formats/heif/HeifReader.h"
#include "formats/jxl/JxlReader.h"
#include "formats/webp/WebpReader.h"

using namespace vx;
using namespace vxtest;

namespace {

struct ReaderCase {
    const char* target;  // fuzz target, the folder of its seeds
    const TGraphicClass* (*cls)();
    std::size_t headerBytes;  // bytes of each seed whose values are flipped
    const char* extension;    // registered extension reaching the class, or null
};

const ReaderCase kReaders[] = {
    {"gif", [] { return &TGIFImage::StaticClass(); }, 40, nullptr},
    {"png", [] { return &TPNGObject::StaticClass(); }, 60, "png"},
    {"targa", [] { return &TTarga::StaticClass(); }, 30, nullptr},
    {"pcx", [] { return &TPCXImage::StaticClass(); }, 80, nullptr},
    {"gif_family", [] { return &TGIFGraphic::StaticClass(); }, 40, "gif"},
    {"pcx_family", [] { return &TPCXGraphic::StaticClass(); }, 80, "pcx"},
    {"targa_family", [] { return &TTargaGraphic::StaticClass(); }, 30, "tga"},
    {"heif", [] { return &THEIFImage::StaticClass(); }, 24, "heic"},
    {"webp", [] { return &TWebPImage::StaticClass(); }, 40, "webp"},
    {"jxl", [] { return &TJXLImage::StaticClass(); }, 40, "jxl"},
    {"tiff", [] { return &TTIFFGraphic::StaticClass(); }, 16, "tif"},
    {"psd", [] { return &TPSDGraphic::StaticClass(); }, 40, "psd"},
    {"pcd", [] { return &TPCDGraphic::StaticClass(); }, 0, "pcd"},  // its header lies at 2048 and 194635
    {"sgi", [] { return &TSGIGraphic::StaticClass(); }, 12, "sgi"},
    {"rla", [] { return &TRLAGraphic::StaticClass(); }, 24, "rla"},
    {"netpbm", [] { return &TPPMGraphic::StaticClass(); }, 20, "ppm"},
    {"autodesk", [] { return &TAutodeskGraphic::StaticClass(); }, 10, "pic"},
    {"cut", [] { return &TCUTGraphic::StaticClass(); }, 6, "cut"},
};

std::vector<std::string> Seeds(const std::string& target) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(std::string(VX_FUZZ_CORPUS) + "/" + target))
        files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

const auto kAnyError = [](const Exception&) { return true; };

class ReaderHostile : public ::testing::TestWithParam<ReaderCase> {};

}  // namespace

TEST_P(ReaderHostile, DamagedSeeds) {
    InitializeFormats();
    const PictureLimit limit(std::size_t(16) << 20);
    const ReaderCase& c = GetParam();
    const auto seeds = Seeds(c.target);
    ASSERT_FALSE(seeds.empty());
    for (const auto& path : seeds) {
        SCOPED_TRACE(path);
        const Bytes file = ReadFileBytes(path);
        std::vector<HostileCase> cases = Truncations(file);
        for (auto& h : HeaderFlips(file, c.headerBytes)) cases.push_back(std::move(h));
        ExpectCleanLoads(*c.cls(), cases, kAnyError);
    }
}

TEST_P(ReaderHostile, FailedLoadsThroughTheRegistryKeepThePicture) {
    const ReaderCase& c = GetParam();
    if (!c.extension) GTEST_SKIP() << "not reached through the registry";
    InitializeFormats();
    ASSERT_EQ(FindReaderByExtension(c.extension), c.cls());
    const PictureLimit limit(std::size_t(16) << 20);
    for (const auto& path : Seeds(c.target)) {
        SCOPED_TRACE(path);
        const Bytes file = ReadFileBytes(path);
        for (std::size_t cut : {std::size_t(0), std::size_t(5), file.size() / 3}) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            LoadThroughRegistryKeepsPicture(c.extension, Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut)),
                                            kAnyError);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderHostile, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<ReaderCase>& i) { return std::string(i.param.target); });
