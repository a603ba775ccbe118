#include "formats/Registry.h"

#include <array>
#include <memory>

#include "formats/FormatModules.h"
#include "formats/family/ReaderFamilyNetpbm.h"
#include "formats/ole/OleGraphic.h"
#include "formats/png/PngReader.h"
#include "platform/Jpeg.h"
#include "platform/Metafile.h"
#include "platform/Streams.h"
#include "platform/Translation.h"

namespace vx {

void InitializeFormats() {
    static bool done = false;
    if (done) return;
    done = true;
    FileFormats();  // the platform's own entries come first
    RegisterPictureFormat("jpeg", VX_N("Fichier image JPEG"), TJPEGImage::StaticClass());
    RegisterPictureFormat("jpg", VX_N("Fichier image JPEG"), TJPEGImage::StaticClass());
    RegisterGifReaderFormats();
    RegisterPcxCodecFormats();
    RegisterPngReaderFormats();
    RegisterReaderFamilyFormats();
    RegisterHeifReaderFormats();
    RegisterWebpReaderFormats();
    RegisterJxlReaderFormats();
    RegisterRawReaderFormats();
    RegisterJpeg2000ReaderFormats();
    // Endings of formats read by the readers above.
    RegisterPictureFormat("jpe", VX_N("Fichier image JPEG"), TJPEGImage::StaticClass());
    RegisterPictureFormat("jfif", VX_N("Fichier image JPEG"), TJPEGImage::StaticClass());
    RegisterPictureFormat("mpo", VX_N("Images JPEG multi-images (la première)"), TJPEGImage::StaticClass());
    RegisterPictureFormat("apng", VX_N("Images PNG animées (l'image par défaut)"), TPNGObject::StaticClass());
    RegisterPictureFormat("pnm", VX_N("Images Netpbm"), TPPMGraphic::StaticClass());
    RegisterPictureFormat("pam", VX_N("Images Netpbm PAM"), TPPMGraphic::StaticClass());
    RegisterPictureFormat("cur", VX_N("Curseurs"), TCursorIcon::StaticClass());
    // A name without an extension goes to the OLE picture loader, which on
    // this system reads any of the registered formats by content.
    RegisterPictureFormat("", "", TOleGraphic::StaticClass());
}

namespace {

// The sniffed extension's format as users name it.
std::string FormatNameOf(const std::string& ext) {
    static const struct {
        const char* Ext;
        const char* Name;
    } names[] = {
        {"bmp", "BMP"},  {"jpg", "JPEG"}, {"gif", "GIF"},   {"png", "PNG"},   {"psd", "Photoshop"},
        {"tif", "TIFF"}, {"webp", "WebP"}, {"avif", "AVIF"}, {"heic", "HEIF"}, {"jxl", "JPEG XL"},
        {"wmf", "WMF"},  {"emf", "EMF"},  {"ico", "ICO"},   {"ppm", "Netpbm"}, {"sgi", "SGI"},
        {"pcx", "PCX"},
    };
    for (const auto& n : names)
        if (ext == n.Ext) return n.Name;
    return ext;
}

// The registered reader of the file's content when it is another than the
// ending's; null otherwise (or when the file cannot be read).
const TGraphicClass* OtherContentReader(const std::string& fileName, std::string& format,
                                       std::string* sniffed = nullptr) {
    std::array<std::uint8_t, 128> head{};
    std::size_t count = 0;
    try {
        TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
        count = stream.Read(head.data(), head.size());
    } catch (const std::exception&) {
        return nullptr;
    }
    const std::string ext = SniffPictureExtension(head.data(), count);
    if (ext.empty()) return nullptr;
    const TGraphicClass* content = FindReaderByExtension(ext);
    const TGraphicClass* ending = FindReaderByExtension(PictureExtension(fileName));
    if (!content || content == ending || content == &TOleGraphic::StaticClass()) return nullptr;
    format = FormatNameOf(ext);
    if (sniffed) *sniffed = ext;
    return content;
}

}  // namespace

std::vector<std::string> TOpenedPicture::Warnings(const std::string& name) const {
    std::vector<std::string> out;
    if (!ContentFormat.empty()) out.push_back(TrFormat("%s est en réalité une image %s", {name, ContentFormat}));
    if (Truncated) out.push_back(TrFormat("%s : %s", {name, Tr(msg::JpegTruncated)}));
    return out;
}

TOpenedPicture OpenPictureFile(TPicture& picture, const std::string& fileName) {
    TOpenedPicture opened;
    try {
        picture.LoadFromFile(fileName);
    } catch (const Exception&) {
        std::string format;
        const TGraphicClass* content = OtherContentReader(fileName, format);
        if (!content) throw;
        std::unique_ptr<TGraphic> g = content->Create();
        g->LoadFromFile(fileName);
        picture.TakeGraphic(std::move(g));
        opened.ContentFormat = format;
    }
    if (const TGraphic* g = picture.Graphic()) {
        if (const auto* ole = dynamic_cast<const TOleGraphic*>(g); ole && ole->Inner()) g = ole->Inner();
        opened.Truncated = g->Metadata.Truncated;
    }
    return opened;
}

TPictureProbe ProbePictureFile(const std::string& fileName, std::string* contentFormat) {
    try {
        return ProbePicture(fileName);
    } catch (const Exception&) {
        std::string format, ext;
        const TGraphicClass* content = OtherContentReader(fileName, format, &ext);
        if (!content) throw;
        TPictureProbe probe;
        probe.GraphicClass = content;
        // The description of the content's own ending, as the registry lists it.
        for (const TFileFormat& f : FileFormats())
            if (f.Extension == ext) probe.Description = f.Description;
        std::unique_ptr<TGraphic> g = content->Create();
        {
            TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
            probe.HeaderOnly = g->ReadInfo(stream, probe.Info);
        }
        if (!probe.HeaderOnly) {
            probe.Info = TPictureInfo{};
            g->LoadFromFile(fileName);
            probe.Info.Width = g->Width();
            probe.Info.Height = g->Height();
            if (const auto* b = dynamic_cast<const TBitmap*>(g.get())) {
                probe.Info.BitsPerPixel = int(b->Bpp());
                probe.Info.HasAlpha = b->AlphaFormat() != TAlphaFormat::afIgnored;
            }
            probe.Info.Metadata = g->Metadata;
        }
        if (contentFormat) *contentFormat = format;
        return probe;
    }
}

}  // namespace vx
