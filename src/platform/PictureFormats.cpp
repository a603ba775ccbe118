#include "platform/PictureFormats.h"

#include <algorithm>
#include <clocale>
#include <cwctype>

#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/Metafile.h"
#include "platform/Translation.h"

namespace vx {

namespace {

struct Lists {
    std::vector<TFileFormat> formats;
    std::vector<TClipboardFormatEntry> clipboard;
    bool platformAdded = false;
};

// Created on first use with the platform's own entries.
Lists& TheLists() {
    static Lists lists;
    if (!lists.platformAdded) {
        lists.platformAdded = true;
        lists.formats.push_back({&TMetafile::StaticClass(), "wmf", VX_N("Métafichiers"), 0});
        lists.formats.push_back({&TMetafile::StaticClass(), "emf", VX_N("Métafichiers évolués"), 0});
        lists.formats.push_back({&TIcon::StaticClass(), "ico", VX_N("Icônes"), 0});
        lists.formats.push_back({&TBitmap::StaticClass(), "bmp", "Bitmaps", 0});
        lists.clipboard.push_back({CF_METAFILEPICT, &TMetafile::StaticClass()});
        lists.clipboard.push_back({CF_ENHMETAFILE, &TMetafile::StaticClass()});
        lists.clipboard.push_back({CF_BITMAP, &TBitmap::StaticClass()});
    }
    return lists;
}

}  // namespace

std::string LowerCase(const std::string& text) {
    // Decode UTF-8, lower-case each code point, encode again.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        std::size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c >> 5) == 6 && i + 1 < text.size()) { cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F); len = 2; }
        else if ((c >> 4) == 14 && i + 2 < text.size()) {
            cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            len = 3;
        } else { out += text[i]; ++i; continue; }
        char32_t lower = cp;
        if (cp < 0x80) lower = char32_t(std::tolower(int(cp)));
        else if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) lower = cp + 0x20;
        else lower = char32_t(std::towlower(wint_t(cp)));
        if (lower < 0x80) out += char(lower);
        else if (lower < 0x800) {
            out += char(0xC0 | (lower >> 6));
            out += char(0x80 | (lower & 0x3F));
        } else {
            out += char(0xE0 | (lower >> 12));
            out += char(0x80 | ((lower >> 6) & 0x3F));
            out += char(0x80 | (lower & 0x3F));
        }
        i += len;
    }
    return out;
}

void RegisterPictureFormat(const std::string& extension, const std::string& description,
                           const TGraphicClass& cls) {
    TheLists().formats.push_back({&cls, LowerCase(extension), description, 0});
}

const TGraphicClass* FindReaderByExtension(const std::string& extension) {
    const std::string ext = LowerCase(extension);
    const auto& f = TheLists().formats;
    for (auto it = f.rbegin(); it != f.rend(); ++it)
        if (it->Extension == ext) return it->GraphicClass;
    return nullptr;
}

const TGraphicClass* FindReaderByClassName(const std::string& name) {
    const auto& f = TheLists().formats;
    for (auto it = f.rbegin(); it != f.rend(); ++it)
        if (name == it->GraphicClass->Name) return it->GraphicClass;
    return nullptr;
}

void UnregisterReader(const TGraphicClass& cls) {
    auto& l = TheLists();
    l.formats.erase(std::remove_if(l.formats.begin(), l.formats.end(),
                                   [&](const TFileFormat& e) { return e.GraphicClass->InheritsFrom(&cls); }),
                    l.formats.end());
    l.clipboard.erase(std::remove_if(l.clipboard.begin(), l.clipboard.end(),
                                     [&](const TClipboardFormatEntry& e) { return e.GraphicClass->InheritsFrom(&cls); }),
                      l.clipboard.end());
}

void RegisterClipboardReader(std::uint16_t format, const TGraphicClass& cls) {
    TheLists().clipboard.push_back({format, &cls});
}

const TGraphicClass* FindReaderByClipboardFormat(std::uint16_t format) {
    const auto& c = TheLists().clipboard;
    for (auto it = c.rbegin(); it != c.rend(); ++it)
        if (it->Format == format) return it->GraphicClass;
    return nullptr;
}

const std::vector<TFileFormat>& FileFormats() { return TheLists().formats; }
const std::vector<TClipboardFormatEntry>& ClipboardFormats() { return TheLists().clipboard; }

std::string PictureExtension(const std::string& fileName) {
    // On this system "/" is the only path separator.
    const std::size_t sep = fileName.find_last_of('/');
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
    return fileName.substr(dot + 1);
}

namespace {
void Install(TPicture& picture, std::unique_ptr<TGraphic> graphic) { picture.TakeGraphic(std::move(graphic)); }
}  // namespace

void LoadPictureFromFile(TPicture& picture, const std::string& fileName) {
    const std::string ext = PictureExtension(fileName);
    const TGraphicClass* cls = FindReaderByExtension(ext);
    if (!cls) throw EInvalidGraphic(FormatMessage(msg::UnknownExtension, ext));
    std::unique_ptr<TGraphic> g = cls->Create();
    g->OnProgress = [&picture](void*, TProgressStage stage, int pct, bool redraw, const TRect& r,
                               const std::string& m) {
        if (picture.OnProgress) picture.OnProgress(&picture, stage, pct, redraw, r, m);
    };
    g->LoadFromFile(fileName);  // on failure g is destroyed and the picture is untouched
    g->OnProgress = nullptr;
    Install(picture, std::move(g));
}

TPictureProbe ProbePicture(const std::string& fileName) {
    TPictureProbe probe = ProbePictureHeader(fileName);
    if (!probe.HeaderOnly) {
        std::unique_ptr<TGraphic> g = probe.GraphicClass->Create();
        g->LoadFromFile(fileName);
        probe.Info.Width = g->Width();
        probe.Info.Height = g->Height();
        if (const auto* b = dynamic_cast<const TBitmap*>(g.get())) {
            probe.Info.BitsPerPixel = int(b->Bpp());
            probe.Info.HasAlpha = b->AlphaFormat() != TAlphaFormat::afIgnored;
        }
        probe.Info.Metadata = g->Metadata;
    }
    return probe;
}

TPictureProbe ProbePictureHeader(const std::string& fileName) {
    const std::string ext = PictureExtension(fileName);
    TPictureProbe probe;
    const std::string lower = LowerCase(ext);
    const auto& f = TheLists().formats;
    for (auto it = f.rbegin(); it != f.rend(); ++it)
        if (it->Extension == lower) {
            probe.GraphicClass = it->GraphicClass;
            probe.Description = it->Description;
            break;
        }
    if (!probe.GraphicClass) throw EInvalidGraphic(FormatMessage(msg::UnknownExtension, ext));
    std::unique_ptr<TGraphic> g = probe.GraphicClass->Create();
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    probe.HeaderOnly = g->ReadInfo(stream, probe.Info);
    if (!probe.HeaderOnly) probe.Info = TPictureInfo{};
    return probe;
}

void LoadPictureFromClipboard(TPicture& picture, std::uint16_t format, const TClipboardData& data,
                              const TPalette& palette) {
    const TGraphicClass* cls = FindReaderByClipboardFormat(format);
    if (!cls) throw EInvalidGraphic(msg::UnknownClipboardFormat);
    std::unique_ptr<TGraphic> g = cls->Create();
    g->LoadFromClipboardFormat(format, data, palette);
    Install(picture, std::move(g));
}

void TPicture::LoadFromFile(const std::string& fileName) { LoadPictureFromFile(*this, fileName); }

}  // namespace vx
