#include "convert/MetadataCopy.h"

#include <cstring>

#include "convert/Exiv2Adapter.h"
#include "platform/Exif.h"
#include "platform/IccText.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"
#include "platform/Translation.h"

namespace vx {

// The array counts its closing zero, 29 bytes in all, which is the 29 that kMaxXmpBytes sets
// aside. Keep the two in step.
const char kXmpIdentifier[] = "http://ns.adobe.com/xap/1.0/";

namespace {

constexpr int kApp1 = 0xE1;
constexpr int kApp13 = 0xED;
constexpr std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};


// Decodes each sequence to its code point, because the bit patterns alone would let bad forms
// through. E2 82 AC gives 0x20AC and passes; C0 80 has the right shape but decodes to 0, below the
// two-byte minimum of 0x80, and is refused.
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
        // The lead byte and its extra bytes must all fit. With one byte left and extra = 1, 1 <= 1
        // refuses, so s[i + k] below stays inside the text.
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

// The TIFF structure of a reader's EXIF block, whatever container prefix
// the reader left in front of it (empty when there is none).
std::span<const std::uint8_t> ExifTiff(const std::vector<std::uint8_t>& exif) { return FindTiffHeader(exif); }

}  // namespace

std::string IccSignatureText(std::uint32_t signature) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((signature >> shift) & 0xFF);
        s.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Reads fixed offsets: size at 0, class at 12, colour space at 16, tag count at 128. It checks
// nothing itself; callers here make sure of 132 bytes first, directly or through CheckIccProfile.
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
    if (icc.size() < 132) return TrFormat("profil ICC tronqué (%s octets)", {std::to_string(icc.size())});
    const TIccHeader h = ReadIccHeader(icc);
    if (h.Size < 132 || h.Size > icc.size()) return VX_N("taille déclarée du profil ICC incorrecte");
    if (h.Size > kMaxJpegIccBytes) return TrFormat("profil ICC trop grand (%s octets)", {std::to_string(h.Size)});
    ByteReader r(icc.first(h.Size));
    r.Seek(36);
    if (r.ReadU32BE() != IccSignature("acsp")) return VX_N("signature du profil ICC absente");
    switch (h.DeviceClass) {
        case IccSignature("scnr"): case IccSignature("mntr"): case IccSignature("prtr"): case IccSignature("spac"): break;
        default:
            return TrFormat("classe de profil ICC inutilisable (%s)", {IccSignatureText(h.DeviceClass)});
    }
    if ((h.Size - 132) / 12 < h.TagCount) return VX_N("table des étiquettes du profil ICC hors du profil");
    r.Seek(132);
    for (std::uint32_t i = 0; i < h.TagCount; ++i) {
        r.Skip(4);
        const std::uint32_t offset = r.ReadU32BE(), size = r.ReadU32BE();
        if (offset > h.Size || size > h.Size - offset) return VX_N("étiquette du profil ICC hors du profil");
    }
    return {};
}

std::string CheckXmpPacket(std::string_view xmp) {
    if (xmp.size() > kMaxXmpBytes)
        return TrFormat("paquet XMP trop grand (%s octets, au plus %s)",
                        {std::to_string(xmp.size()), std::to_string(kMaxXmpBytes)});
    if (!ValidUtf8(xmp)) return VX_N("paquet XMP qui n'est pas du texte UTF-8");
    if (xmp.find("xmpmeta") == std::string_view::npos && xmp.find("RDF") == std::string_view::npos)
        return VX_N("paquet XMP sans élément xmpmeta ni RDF");
    return {};
}

TOutputMetadata PrepareOutputMetadata(const TPictureMetadata& source, const TMetadataOptions& options, int width,
                                      int height, int dpi, std::vector<std::string>& warnings) {
    TOutputMetadata out;
    TExifEdit edit;
    edit.ResetOrientation = options.PixelsUpright;
    edit.StripGps = options.StripGps;
    edit.PixelWidth = width;
    edit.PixelHeight = height;
    edit.Dpi = dpi;
    if (options.Exif && !source.Exif.empty()) {
        try {
            const std::vector<std::uint8_t> tiff = RewriteExifBlock(ExifTiff(source.Exif), edit);
            TJpegSegment seg;
            seg.Marker = kApp1;
            seg.Data.assign(kExifPrefix, kExifPrefix + 6);
            seg.Data.insert(seg.Data.end(), tiff.begin(), tiff.end());
            out.Segments.push_back(std::move(seg));
        } catch (const EExifError& e) {
            warnings.push_back(TrFormat("EXIF non copié : %s", {e.Message()}));
        }
    }
    if (options.Xmp && !source.Xmp.empty()) {
        std::string packet(source.Xmp.begin(), source.Xmp.end());
        std::string problem = CheckXmpPacket(packet);
        if (problem.empty()) {
            try {
                packet = RewriteXmpPacket(packet, edit);
                problem = CheckXmpPacket(packet);
                if (problem.empty() && options.StripGps && packet.find("exif:GPS") != std::string::npos)
                    problem = VX_N("coordonnées GPS du paquet XMP impossibles à retirer");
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
            warnings.push_back(TrFormat("XMP non copié : %s", {Tr(problem)}));
        }
    }
    if (options.Iptc && !source.Iptc.empty()) {
        try {
            const std::vector<std::uint8_t> irb = RewriteIptcBlock(source.Iptc);
            TJpegSegment seg;
            seg.Marker = kApp13;
            seg.Data.assign(kPhotoshopIdentifier, kPhotoshopIdentifier + sizeof kPhotoshopIdentifier);
            seg.Data.insert(seg.Data.end(), irb.begin(), irb.end());
            out.Segments.push_back(std::move(seg));
        } catch (const EExifError& e) {
            warnings.push_back(TrFormat("IPTC non copié : %s", {e.Message()}));
        }
    }
    if (options.Icc == TIccMode::Keep && !source.Icc.empty()) {
        std::string problem = CheckIccProfile(source.Icc);
        // The JPEG holds RGB-derived YCbCr: only an RGB profile describes it.
        if (problem.empty() && ReadIccHeader(source.Icc).ColourSpace != IccSignature("RGB "))
            problem =
                TrFormat("profil ICC %s pour une image RVB", {IccSignatureText(ReadIccHeader(source.Icc).ColourSpace)});
        if (problem.empty()) out.Icc.assign(source.Icc.begin(), source.Icc.begin() + ReadIccHeader(source.Icc).Size);
        else warnings.push_back(TrFormat("profil ICC non copié : %s", {Tr(problem)}));
    }
    return out;
}

TMetadataSummary SummarizeMetadata(const TPictureMetadata& metadata) {
    TMetadataSummary s;
    s.HasExif = !metadata.Exif.empty();
    s.HasXmp = !metadata.Xmp.empty();
    s.HasIcc = !metadata.Icc.empty();
    s.HasIptc = !metadata.Iptc.empty();
    s.Orientation = metadata.Orientation;
    if (s.HasExif) {
        const TExifFacts f = ReadExifFacts(ExifTiff(metadata.Exif));
        s.HasGps = f.HasGps;
        if (s.Orientation == 0) s.Orientation = f.Orientation;
        s.ExifXResolution = f.XResolution;
        s.ExifYResolution = f.YResolution;
        // Without a unit, EXIF resolutions are per inch.
        s.ExifResolutionUnit = f.ResolutionUnit != 0 ? f.ResolutionUnit : (f.XResolution > 0 ? 2 : 0);
    }
    // The description is read by our own bounded reader: lcms2 allocated
    // and cleared every record an mluc tag declared before reading one.
    if (s.HasIcc && CheckIccProfile(metadata.Icc).empty()) s.IccDescription = ReadIccDescription(metadata.Icc);
    return s;
}

TJfifDensity ReadJfifDensity(std::span<const std::uint8_t> head) {
    TJfifDensity d;
    static const std::uint8_t kStart[] = {0xFF, 0xD8, 0xFF, 0xE0};
    static const std::uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0};
    if (head.size() < kJfifHeadBytes || std::memcmp(head.data(), kStart, 4) != 0 ||
        std::memcmp(head.data() + 6, kJfif, 5) != 0)
        return d;
    ByteReader r(head);
    r.Seek(13);
    const std::uint8_t unit = r.ReadU8();
    if (unit > 2) return d;
    d.Unit = unit == 1 ? TResolutionUnit::Inch : unit == 2 ? TResolutionUnit::Centimetre : TResolutionUnit::None;
    d.X = r.ReadU16BE();
    d.Y = r.ReadU16BE();
    d.Present = true;
    return d;
}

}  // namespace vx
