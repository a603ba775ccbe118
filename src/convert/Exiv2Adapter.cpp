#include "convert/Exiv2Adapter.h"

#include "platform/Translation.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

namespace vx {

const char kPhotoshopIdentifier[14] = "Photoshop 3.0";  // 13 characters and the zero

namespace {

// The library's log never reaches the terminal: its first message during a
// step is kept (per thread: the batch's workers run steps side by side) and
// shown in parentheses after our reason when the step fails. The XMP
// toolkit is set up once, with a lock, for the same workers.
thread_local std::string tLibraryText;
constexpr std::size_t kMaxLibraryText = 160;

void KeepLibraryText(int, const char* text) {
    if (!tLibraryText.empty() || !text) return;
    for (const char* p = text; *p && tLibraryText.size() < kMaxLibraryText; ++p)
        tLibraryText.push_back(static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p);
    while (!tLibraryText.empty() && tLibraryText.back() == ' ') tLibraryText.pop_back();
}

std::mutex& XmpToolkitMutex() {
    static std::mutex m;
    return m;
}
void XmpLock(void* data, bool lock) {
    auto* m = static_cast<std::mutex*>(data);
    if (lock) m->lock();
    else m->unlock();
}
void Initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(KeepLibraryText);
        Exiv2::XmpParser::initialize(XmpLock, &XmpToolkitMutex());
    });
}

// The library's text of the step, in parentheses, or nothing.
std::string LibraryText(const std::string& text) { return text.empty() ? std::string() : " (" + text + ")"; }

// Runs one library step: its exceptions, whatever their kind, become
// EExifError with `what` and the library's text in parentheses (its
// exception's, else its first log message).
template <class F>
auto Guarded(const char* what, F&& step) -> decltype(step()) {
    Initialise();
    tLibraryText.clear();
    try {
        return step();
    } catch (const EExifError& e) {
        if (tLibraryText.empty()) throw;
        throw EExifError(e.Message() + LibraryText(tLibraryText));
    } catch (const std::bad_alloc&) {
        throw EExifError(TrFormat("%s (mémoire insuffisante)", {std::string(what)}));
    } catch (const std::exception& e) {
        throw EExifError(std::string(what) + LibraryText(e.what()));
    } catch (...) {
        throw EExifError(std::string(what) + LibraryText(tLibraryText));
    }
}

void EraseWhere(Exiv2::ExifData& data, const auto& test) {
    for (auto it = data.begin(); it != data.end();) {
        if (test(*it)) it = data.erase(it);
        else ++it;
    }
}

// Sets an unsigned tag that the block holds, as a SHORT when the block had
// one and the value fits, else as a LONG.
void SetUnsigned(Exiv2::ExifData& data, const char* key, std::uint32_t value) {
    const auto it = data.findKey(Exiv2::ExifKey(key));
    if (it == data.end()) return;
    if (it->typeId() == Exiv2::unsignedShort && value <= 0xFFFF) *it = std::uint16_t(value);
    else *it = value;
}

}  // namespace

std::vector<std::uint8_t> RewriteExifBlock(std::span<const std::uint8_t> tiff, const TExifEdit& edit) {
    if (tiff.size() > kMaxExifSourceBytes)
        throw EExifError(TrFormat("bloc EXIF trop grand (%s octets)", {std::to_string(tiff.size())}));
    // Our own bounded reading first: the library sees only a block whose
    // every directory and value lies inside it.
    ReadExifStructure(tiff);
    return Guarded("bloc EXIF illisible", [&] {
        Exiv2::ExifData data;
        const Exiv2::ByteOrder order =
            Exiv2::ExifParser::decode(data, tiff.data(), std::uint32_t(tiff.size()));
        // The thumbnail, IFD0's tags of another file's layout, GPS when asked.
        EraseWhere(data, [&](const Exiv2::Exifdatum& d) {
            const std::string group = d.groupName();
            if (group == "Thumbnail") return true;
            if (group == "Image" && IsForeignLayoutTag(d.tag())) return true;
            if (edit.StripGps && (group == "GPSInfo" || d.key() == "Exif.Image.GPSTag")) return true;
            return false;
        });
        if (edit.ResetOrientation) SetUnsigned(data, "Exif.Image.Orientation", 1);
        if (edit.PixelWidth > 0 && edit.PixelHeight > 0) {
            SetUnsigned(data, "Exif.Photo.PixelXDimension", std::uint32_t(edit.PixelWidth));
            SetUnsigned(data, "Exif.Photo.PixelYDimension", std::uint32_t(edit.PixelHeight));
        }
        if (edit.Dpi >= 0) {
            for (const char* key : {"Exif.Image.XResolution", "Exif.Image.YResolution"}) {
                const auto it = data.findKey(Exiv2::ExifKey(key));
                if (it != data.end()) *it = Exiv2::URational(edit.Dpi, 1);
            }
            SetUnsigned(data, "Exif.Image.ResolutionUnit", 2);  // inches
        }
        // Written over a copy of the source: where nothing moves, the
        // library edits the copy in place and keeps every offset.
        std::vector<std::uint8_t> in(tiff.begin(), tiff.end());
        Exiv2::Blob blob;
        const Exiv2::WriteMethod how =
            Exiv2::ExifParser::encode(blob, in.data(), std::uint32_t(in.size()), order, data);
        std::vector<std::uint8_t> out = how == Exiv2::wmNonIntrusive ? std::move(in)
                                                                     : std::vector<std::uint8_t>(blob.begin(), blob.end());
        if (out.size() > kMaxExifBytes)
            throw EExifError(TrFormat("bloc EXIF trop grand (%s octets, au plus %s)",
                                      {std::to_string(out.size()), std::to_string(kMaxExifBytes)}));
        if (out.empty()) throw EExifError(VX_N("bloc EXIF vide une fois réécrit"));
        // The result reads with our own reader too; a link to a thumbnail
        // directory the library could not read (so did not drop) is cut.
        const TExifStructure written = ReadExifStructure(out);
        if (written.Ifd0.Next != 0) std::memset(out.data() + written.Ifd0.End() - 4, 0, 4);
        return out;
    });
}

std::vector<std::uint8_t> RewriteIptcBlock(std::span<const std::uint8_t> block) {
    if (block.size() > kMaxIptcSourceBytes)
        throw EExifError(TrFormat("bloc IPTC trop grand (%s octets)", {std::to_string(block.size())}));
    return Guarded("bloc IPTC illisible", [&] {
        const Exiv2::byte* records = block.data();
        std::uint32_t size = std::uint32_t(block.size());
        if (block.size() >= 4 && std::memcmp(block.data(), "8BIM", 4) == 0) {
            // Image resources: the IPTC one (0x0404) among them.
            const Exiv2::byte* record = nullptr;
            std::uint32_t header = 0, length = 0;
            if (Exiv2::Photoshop::locateIptcIrb(block.data(), long(block.size()), &record, &header, &length) != 0)
                throw EExifError(VX_N("ressource IPTC absente ou abîmée"));
            const std::size_t at = std::size_t(record - block.data()) + header;
            if (at > block.size() || length > block.size() - at) throw EExifError(VX_N("ressource IPTC hors du bloc"));
            records = block.data() + at;
            size = length;
        }
        Exiv2::IptcData data;
        if (Exiv2::IptcParser::decode(data, records, size) != 0) throw EExifError(VX_N("enregistrements IPTC abîmés"));
        // Empty values are not written back as records that read.
        for (auto it = data.begin(); it != data.end();) {
            if (it->size() == 0) it = data.erase(it);
            else ++it;
        }
        if (data.empty()) throw EExifError(VX_N("aucun enregistrement IPTC"));
        const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, data);
        if (irb.size_ <= 0) throw EExifError(VX_N("enregistrements IPTC impossibles à écrire"));
        // What is written must read back, as the next program will read it.
        {
            const Exiv2::byte* record = nullptr;
            std::uint32_t header = 0, length = 0;
            Exiv2::IptcData back;
            if (Exiv2::Photoshop::locateIptcIrb(irb.pData_, irb.size_, &record, &header, &length) != 0 ||
                std::size_t(record - irb.pData_) + header + length > std::size_t(irb.size_) ||
                Exiv2::IptcParser::decode(back, record + header, length) != 0 || back.count() != data.count())
                throw EExifError(VX_N("enregistrements IPTC impossibles à écrire"));
        }
        if (std::size_t(irb.size_) + sizeof kPhotoshopIdentifier > 65533)
            throw EExifError(TrFormat("bloc IPTC trop grand (%s octets)", {std::to_string(irb.size_)}));
        return std::vector<std::uint8_t>(irb.pData_, irb.pData_ + irb.size_);
    });
}

std::string RewriteXmpPacket(std::string_view packet, const TExifEdit& edit) {
    if (packet.size() > kMaxXmpSourceBytes)
        throw EExifError(TrFormat("paquet XMP trop grand (%s octets)", {std::to_string(packet.size())}));
    return Guarded("paquet XMP illisible", [&] {
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, std::string(packet)) != 0) throw EExifError("paquet XMP illisible");
        auto setWherePresent = [&](const char* key, const std::string& value) {
            const auto it = data.findKey(Exiv2::XmpKey(key));
            if (it != data.end()) it->setValue(value);
        };
        if (edit.ResetOrientation) setWherePresent("Xmp.tiff.Orientation", "1");
        if (edit.PixelWidth > 0 && edit.PixelHeight > 0) {
            setWherePresent("Xmp.exif.PixelXDimension", std::to_string(edit.PixelWidth));
            setWherePresent("Xmp.exif.PixelYDimension", std::to_string(edit.PixelHeight));
        }
        if (edit.StripGps) {
            for (auto it = data.begin(); it != data.end();) {
                if (it->key().rfind("Xmp.exif.GPS", 0) == 0) it = data.erase(it);
                else ++it;
            }
        }
        // Written without the toolkit's padding (2 KB of spaces for editing
        // in place, which a JPEG segment does not need), in the usual wrapper.
        std::string body;
        if (Exiv2::XmpParser::encode(body, data,
                                     Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitPacketWrapper) != 0)
            throw EExifError(VX_N("paquet XMP impossible à écrire"));
        return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" + body +
               "<?xpacket end=\"w\"?>";
    });
}

TExifFacts ReadExifFacts(std::span<const std::uint8_t> tiff) {
    TExifFacts f;
    if (tiff.empty() || tiff.size() > kMaxExifSourceBytes) return f;
    try {
        ReadExifStructure(tiff);
        Guarded("", [&] {
            Exiv2::ExifData data;
            Exiv2::ExifParser::decode(data, tiff.data(), std::uint32_t(tiff.size()));
            auto number = [&](const char* key, double& out) {
                const auto it = data.findKey(Exiv2::ExifKey(key));
                if (it != data.end() && it->count() > 0) out = it->toFloat(0);
            };
            double orientation = 0, unit = 0;
            number("Exif.Image.Orientation", orientation);
            number("Exif.Image.XResolution", f.XResolution);
            number("Exif.Image.YResolution", f.YResolution);
            number("Exif.Image.ResolutionUnit", unit);
            f.Orientation = orientation >= 1 && orientation <= 8 ? int(orientation) : 0;
            f.ResolutionUnit = unit >= 1 && unit <= 3 ? int(unit) : 0;
            f.HasGps = std::any_of(data.begin(), data.end(),
                                   [](const Exiv2::Exifdatum& d) { return d.groupName() == "GPSInfo"; });
            f.Read = true;
        });
    } catch (const EExifError&) {
        return TExifFacts{};
    }
    return f;
}

}  // namespace vx
