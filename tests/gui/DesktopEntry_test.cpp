// The desktop entry offers the program for every picture format it opens.
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "formats/Registry.h"
#include "gui/GuiFixture.h"

namespace vxtest {
namespace {

std::string EntryLine(const std::string& key) {
    std::ifstream in(std::string(VX_TEST_DATA) + "/../../resources/desktop/org.example.veloximag.desktop");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

std::set<std::string> Split(const std::string& list) {
    std::set<std::string> out;
    std::stringstream s(list);
    std::string item;
    while (std::getline(s, item, ';'))
        if (!item.empty()) out.insert(item);
    return out;
}

TEST(DesktopEntry, ListsTheMimeTypeOfEveryRegisteredExtension) {
    App();
    // The shared MIME database's type for each extension the registry knows
    // ("" where the database has none: those files open by name only). A
    // format added to the registry fails here until it is given its type.
    const std::map<std::string, std::string> mimeOf = {
        {"bmp", "image/bmp"}, {"dib", "image/bmp"}, {"rle", "image/rle"},
        {"emf", "image/emf"}, {"wmf", "image/wmf"}, {"ico", "image/vnd.microsoft.icon"},
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"pcx", "image/vnd.zbrush.pcx"}, {"pcc", ""}, {"scr", ""}, {"png", "image/png"},
        {"tga", "image/x-tga"}, {"vda", "image/x-tga"}, {"icb", "image/x-tga"}, {"vst", "image/x-tga"},
        {"win", ""}, {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"sgi", "image/x-sgi"},
        {"rgb", "image/x-rgb"}, {"rgba", ""}, {"bw", ""}, {"rla", ""}, {"rpf", ""},
        {"psd", "image/vnd.adobe.photoshop"}, {"pdd", ""}, {"ppm", "image/x-portable-pixmap"},
        {"pgm", "image/x-portable-graymap"}, {"pbm", "image/x-portable-bitmap"}, {"pcd", "image/x-photo-cd"},
        {"pic", ""}, {"cel", ""}, {"cut", ""},
        {"heif", "image/heif"}, {"hif", "image/heif"}, {"heic", "image/heic"}, {"avif", "image/avif"},
        {"webp", "image/webp"},
        {"jxl", "image/jxl"},
        {"dng", "image/x-adobe-dng"}, {"cr2", "image/x-canon-cr2"}, {"cr3", "image/x-canon-cr3"},
        {"nef", "image/x-nikon-nef"}, {"arw", "image/x-sony-arw"}, {"orf", "image/x-olympus-orf"},
        {"rw2", "image/x-panasonic-rw2"}, {"raf", "image/x-fuji-raf"}, {"pef", "image/x-pentax-pef"}, {"srw", ""},
        {"jp2", "image/jp2"}, {"j2k", "image/x-jp2-codestream"}, {"j2c", "image/x-jp2-codestream"},
        {"jpf", "image/jpx"}, {"jpx", "image/jpx"},
        {"jpe", "image/jpeg"}, {"jfif", "image/jpeg"}, {"mpo", ""}, {"apng", "image/apng"},
        {"pnm", "image/x-portable-anymap"}, {"pam", "image/x-portable-arbitrarymap"}, {"cur", "image/x-win-bitmap"},
    };
    const std::set<std::string> listed = Split(EntryLine("MimeType"));
    ASSERT_FALSE(listed.empty());
    for (const vx::TFileFormat& f : vx::FileFormats()) {
        if (f.Extension.empty()) continue;  // names without an extension
        SCOPED_TRACE(f.Extension);
        const auto it = mimeOf.find(f.Extension);
        ASSERT_NE(it, mimeOf.end()) << "no MIME type decided for ." << f.Extension;
        if (!it->second.empty()) {
            EXPECT_EQ(listed.count(it->second), 1u) << it->second;
        }
    }
    // The formats being added get their entry already.
    for (const char* mime : {"image/heif", "image/heic", "image/avif", "image/webp", "image/jxl"})
        EXPECT_EQ(listed.count(mime), 1u) << mime;
    EXPECT_EQ(EntryLine("Exec"), "veloximag %f");
    EXPECT_EQ(EntryLine("Categories"), "Graphics;RasterGraphics;Qt;");
}

}  // namespace
}  // namespace vxtest
