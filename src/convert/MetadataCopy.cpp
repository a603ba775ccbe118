#include "convert/MetadataCopy.h"

#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "convert/ExifRewrite.h"
#include "platform/Exif.h"
#include "platform/IccText.h"
#include "platform/LcmsContext.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

const char kXmpIdentifier[] = "http://ns.adobe.com/xap/1.0/";

namespace {

constexpr int kApp1 = 0xE1;
constexpr std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

constexpr std::uint32_t Sig(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

std::string SigText(std::uint32_t sig) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((sig >> shift) & 0xFF);
        s.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool ValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c == 0) return false;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (s.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode.
        static const std::uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of an attribute whose name ends at `after`: the positions of its
// first character and of its closing quote; false when it is not one.
bool AttributeValue(const std::string& x, std::size_t after, std::size_t& first, std::size_t& quote) {
    std::size_t p = after;
    while (p < x.size() && IsSpace(x[p])) ++p;
    if (p >= x.size() || x[p] != '=') return false;
    ++p;
    while (p < x.size() && IsSpace(x[p])) ++p;
    if (p >= x.size() || (x[p] != '"' && x[p] != '\'')) return false;
    const char q = x[p];
    first = p + 1;
    quote = x.find(q, first);
    return quote != std::string::npos;
}

// Sets every simple occurrence of a property, as an attribute name="v" or
// as an element <name>v</name>, to value.
void SetXmpProperty(std::string& x, const std::string& name, const std::string& value) {
    for (std::size_t pos = x.find(name); pos != std::string::npos; pos = x.find(name, pos + 1)) {
        const std::size_t after = pos + name.size();
        if (pos == 0 || (after < x.size() && IsNameChar(x[after]))) continue;
        if (x[pos - 1] == '<' && after < x.size() && x[after] == '>') {
            const std::size_t first = after + 1;
            const std::size_t end = x.find('<', first);
            if (end == std::string::npos || x.compare(end, name.size() + 3, "</" + name + ">") != 0) continue;
            x.replace(first, end - first, value);
        } else if (IsSpace(x[pos - 1])) {
            std::size_t first = 0, quote = 0;
            if (AttributeValue(x, after, first, quote)) x.replace(first, quote - first, value);
        }
    }
}

// Removes every property whose name begins with prefix, in either form.
void RemoveXmpProperties(std::string& x, const std::string& prefix) {
    std::size_t pos = x.find(prefix);
    while (pos != std::string::npos) {
        std::size_t end = pos;
        while (end < x.size() && IsNameChar(x[end])) ++end;
        const std::string name = x.substr(pos, end - pos);
        if (pos > 0 && x[pos - 1] == '<') {
            const std::size_t gt = x.find('>', end);
            if (gt == std::string::npos) return;
            std::size_t stop = std::string::npos;
            if (x[gt - 1] == '/') {
                stop = gt + 1;
            } else {
                const std::string close = "</" + name + ">";
                const std::size_t c = x.find(close, gt);
                if (c != std::string::npos) stop = c + close.size();
            }
            if (stop == std::string::npos) return;
            x.erase(pos - 1, stop - (pos - 1));
            pos = x.find(prefix, pos - 1);
            continue;
        }
        if (pos > 0 && IsSpace(x[pos - 1])) {
            std::size_t first = 0, quote = 0;
            if (AttributeValue(x, end, first, quote)) {
                x.erase(pos - 1, quote + 1 - (pos - 1));
                pos = x.find(prefix, pos - 1);
                continue;
            }
        }
        pos = x.find(prefix, end);
    }
}

// The TIFF structure of a reader's EXIF block, whatever container prefix
// the reader left in front of it (empty when there is none).
std::span<const std::uint8_t> ExifTiff(const std::vector<std::uint8_t>& exif) { return FindTiffHeader(exif); }

// lcms2 through the bounded context (platform/LcmsContext.h).
struct LcmsContext {
    TLcmsContext Bounded;
    cmsContext Ctx = Bounded.Get();
    cmsHPROFILE In = nullptr, Out = nullptr;
    cmsHTRANSFORM Transform = nullptr;
    LcmsContext() = default;
    ~LcmsContext() {
        if (Transform) cmsDeleteTransform(Transform);
        if (In) cmsCloseProfile(In);
        if (Out) cmsCloseProfile(Out);
    }
    // A step that failed because the system had no memory left is the
    // program's out-of-memory error, not a profile to warn about.
    void CheckMemory() const {
        if (Bounded.SystemOutOfMemory()) throw EOutOfMemory();
    }
    LcmsContext(const LcmsContext&) = delete;
    LcmsContext& operator=(const LcmsContext&) = delete;
};

}  // namespace

TIccHeader ReadIccHeader(std::span<const std::uint8_t> icc) {
    ByteReader r(icc);
    TIccHeader h;
    h.Size = r.ReadU32BE();
    r.Seek(12);
    h.DeviceClass = r.ReadU32BE();
    h.ColourSpace = r.ReadU32BE();
    r.Seek(128);
    h.TagCount = r.ReadU32BE();
    return h;
}

std::string CheckIccProfile(std::span<const std::uint8_t> icc) {
    if (icc.size() < 132) return "profil ICC tronqué (" + std::to_string(icc.size()) + " octets)";
    const TIccHeader h = ReadIccHeader(icc);
    if (h.Size < 132 || h.Size > icc.size()) return "taille déclarée du profil ICC incorrecte";
    if (h.Size > kMaxJpegIccBytes) return "profil ICC trop grand (" + std::to_string(h.Size) + " octets)";
    ByteReader r(icc.first(h.Size));
    r.Seek(36);
    if (r.ReadU32BE() != Sig("acsp")) return "signature du profil ICC absente";
    switch (h.DeviceClass) {
        case Sig("scnr"): case Sig("mntr"): case Sig("prtr"): case Sig("spac"): break;
        default: return "classe de profil ICC inutilisable (" + SigText(h.DeviceClass) + ")";
    }
    if ((h.Size - 132) / 12 < h.TagCount) return "table des étiquettes du profil ICC hors du profil";
    r.Seek(132);
    for (std::uint32_t i = 0; i < h.TagCount; ++i) {
        r.Skip(4);
        const std::uint32_t offset = r.ReadU32BE(), size = r.ReadU32BE();
        if (offset > h.Size || size > h.Size - offset) return "étiquette du profil ICC hors du profil";
    }
    return {};
}

std::string CheckXmpPacket(std::string_view xmp) {
    if (xmp.size() > kMaxXmpBytes)
        return "paquet XMP trop grand (" + std::to_string(xmp.size()) + " octets, au plus " +
               std::to_string(kMaxXmpBytes) + ")";
    if (!ValidUtf8(xmp)) return "paquet XMP qui n'est pas du texte UTF-8";
    if (xmp.find("xmpmeta") == std::string_view::npos && xmp.find("RDF") == std::string_view::npos)
        return "paquet XMP sans élément xmpmeta ni RDF";
    return {};
}

std::string EditXmpPacket(std::string xmp, bool resetOrientation, int width, int height, bool stripGps) {
    if (resetOrientation) SetXmpProperty(xmp, "tiff:Orientation", "1");
    if (width > 0 && height > 0) {
        SetXmpProperty(xmp, "exif:PixelXDimension", std::to_string(width));
        SetXmpProperty(xmp, "exif:PixelYDimension", std::to_string(height));
    }
    if (stripGps) {
        RemoveXmpProperties(xmp, "exif:GPS");
        if (xmp.find("exif:GPS") != std::string::npos)
            throw EExifError("coordonnées GPS du paquet XMP impossibles à retirer");
    }
    return xmp;
}

TOutputMetadata PrepareOutputMetadata(const TPictureMetadata& source, const TMetadataOptions& options, int width,
                                      int height, int dpi, std::vector<std::string>& warnings) {
    TOutputMetadata out;
    if (options.Exif && !source.Exif.empty()) {
        TExifEdit edit;
        edit.ResetOrientation = options.PixelsUpright;
        edit.StripGps = options.StripGps;
        edit.PixelWidth = width;
        edit.PixelHeight = height;
        edit.Dpi = dpi;
        try {
            const std::vector<std::uint8_t> tiff = RewriteExif(ExifTiff(source.Exif), edit);
            TJpegSegment seg;
            seg.Marker = kApp1;
            seg.Data.assign(kExifPrefix, kExifPrefix + 6);
            seg.Data.insert(seg.Data.end(), tiff.begin(), tiff.end());
            out.Segments.push_back(std::move(seg));
        } catch (const EExifError& e) {
            warnings.push_back("EXIF non copié : " + e.Message());
        }
    }
    if (options.Xmp && !source.Xmp.empty()) {
        std::string packet(source.Xmp.begin(), source.Xmp.end());
        std::string problem = CheckXmpPacket(packet);
        if (problem.empty()) {
            try {
                packet = EditXmpPacket(std::move(packet), options.PixelsUpright, width, height, options.StripGps);
                problem = CheckXmpPacket(packet);
            } catch (const EExifError& e) {
                problem = e.Message();
            }
        }
        if (problem.empty()) {
            TJpegSegment seg;
            seg.Marker = kApp1;
            seg.Data.assign(kXmpIdentifier, kXmpIdentifier + sizeof kXmpIdentifier);  // with its zero
            seg.Data.insert(seg.Data.end(), packet.begin(), packet.end());
            out.Segments.push_back(std::move(seg));
        } else {
            warnings.push_back("XMP non copié : " + problem);
        }
    }
    if (options.Icc == TIccMode::Keep && !source.Icc.empty()) {
        std::string problem = CheckIccProfile(source.Icc);
        // The JPEG holds RGB-derived YCbCr: only an RGB profile describes it.
        if (problem.empty() && ReadIccHeader(source.Icc).ColourSpace != Sig("RGB "))
            problem = "profil ICC " + SigText(ReadIccHeader(source.Icc).ColourSpace) + " pour une image RVB";
        if (problem.empty()) out.Icc.assign(source.Icc.begin(), source.Icc.begin() + ReadIccHeader(source.Icc).Size);
        else warnings.push_back("profil ICC non copié : " + problem);
    }
    return out;
}

void ConvertToSrgb(TBitmap& picture, std::span<const std::uint8_t> icc, std::vector<std::string>& warnings) {
    if (icc.empty() || picture.Empty()) return;
    auto refuse = [&](const std::string& why) { warnings.push_back("profil ICC non appliqué : " + why); };
    if (const std::string problem = CheckIccProfile(icc); !problem.empty()) return refuse(problem);
    const TIccHeader h = ReadIccHeader(icc);
    cmsUInt32Number inFormat = 0;
    if (h.ColourSpace == Sig("RGB ")) inFormat = TYPE_BGR_8;
    // Gray profiles read the first byte of each blue-green-red pixel (the
    // three are equal in a gray picture) and skip the other two.
    else if (h.ColourSpace == Sig("GRAY")) inFormat = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);
    else return refuse("espace " + SigText(h.ColourSpace) + " non pris en charge (les pixels sont déjà en RVB)");
    if (picture.PixelFormat() != TPixelFormat::pf24bit) picture.SetPixelFormat(TPixelFormat::pf24bit);
    LcmsContext lc;
    if (!lc.Ctx) return refuse("lcms2 indisponible");
    lc.In = cmsOpenProfileFromMemTHR(lc.Ctx, icc.data(), h.Size);
    lc.Out = cmsCreate_sRGBProfileTHR(lc.Ctx);
    if (!lc.In || !lc.Out) {
        lc.CheckMemory();
        return refuse("profil illisible");
    }
    lc.Transform = cmsCreateTransformTHR(lc.Ctx, lc.In, inFormat, lc.Out, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    if (!lc.Transform) {
        lc.CheckMemory();
        return refuse("transformation vers sRGB impossible");
    }
    const std::size_t rowBytes = CheckedMul(std::size_t(picture.Width()), 3);
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < picture.Height(); ++y) {
        std::uint8_t* line = picture.ScanLine(y);
        std::memcpy(row.data(), line, rowBytes);
        cmsDoTransform(lc.Transform, row.data(), line, cmsUInt32Number(picture.Width()));
    }
}

TMetadataSummary SummarizeMetadata(const TPictureMetadata& metadata) {
    TMetadataSummary s;
    s.HasExif = !metadata.Exif.empty();
    s.HasXmp = !metadata.Xmp.empty();
    s.HasIcc = !metadata.Icc.empty();
    s.Orientation = metadata.Orientation;
    if (s.HasExif) {
        try {
            const std::span<const std::uint8_t> tiff = ExifTiff(metadata.Exif);
            const TExifStructure st = ReadExifStructure(tiff);
            s.HasGps = st.Gps.Pos != 0;
            if (s.Orientation == 0) s.Orientation = ExifOrientation(tiff);
        } catch (const EExifError&) {
        }
    }
    // The description is read by our own bounded reader: lcms2 allocated
    // and cleared every record an mluc tag declared before reading one.
    if (s.HasIcc && CheckIccProfile(metadata.Icc).empty()) s.IccDescription = ReadIccDescription(metadata.Icc);
    return s;
}

}  // namespace vx
