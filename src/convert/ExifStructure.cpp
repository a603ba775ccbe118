#include "convert/ExifStructure.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/SafeMath.h"
#include "platform/Streams.h"
#include "platform/Translation.h"

namespace vx {

namespace {

// Bytes of one value of each TIFF field type (TIFF 6.0, section 2), 0 for
// types the block may not use.
std::size_t TypeSize(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                   // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

// Typed reads in the block's byte order through the bounded reader.
class TiffReader {
public:
    TiffReader(std::span<const std::uint8_t> data, bool bigEndian) : data_(data), big_(bigEndian) {}
    std::uint16_t U16(std::size_t pos) const {
        ByteReader r(data_);
        r.Seek(pos);
        return big_ ? r.ReadU16BE() : r.ReadU16LE();
    }
    std::uint32_t U32(std::size_t pos) const {
        ByteReader r(data_);
        r.Seek(pos);
        return big_ ? r.ReadU32BE() : r.ReadU32LE();
    }
    std::size_t Size() const { return data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    bool big_;
};

[[noreturn]] void Malformed(const std::string& why) { throw EExifError(TrFormat("bloc EXIF mal formé : %s", {Tr(why)})); }

TExifIfd ReadIfd(const TiffReader& r, std::size_t pos, const char* name) {
    const std::size_t size = r.Size();
    if (pos < 8 || pos > size || size - pos < 2) Malformed(TrFormat("IFD %s hors du bloc", {name}));
    TExifIfd ifd;
    ifd.Pos = pos;
    const std::size_t n = r.U16(pos);
    if ((size - pos - 2) / 12 < n || size - pos - 2 - 12 * n < 4) Malformed(TrFormat("IFD %s tronqué", {name}));
    ifd.Entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TExifEntry e;
        e.EntryPos = pos + 2 + 12 * i;
        e.Tag = r.U16(e.EntryPos);
        e.Type = r.U16(e.EntryPos + 2);
        e.Count = r.U32(e.EntryPos + 4);
        const std::size_t ts = TypeSize(e.Type);
        if (ts == 0) Malformed(TrFormat("type de valeur inconnu %s", {std::to_string(e.Type)}));
        e.DataSize = CheckedMul(std::size_t(e.Count), ts);
        if (e.DataSize <= 4) {
            e.DataPos = e.EntryPos + 8;
        } else {
            e.DataPos = r.U32(e.EntryPos + 8);
            if (e.DataPos > size || e.DataSize > size - e.DataPos)
                Malformed(TrFormat("valeur de l'étiquette %s hors du bloc", {std::to_string(e.Tag)}));
        }
        ifd.Entries.push_back(e);
    }
    ifd.Next = r.U32(pos + 2 + 12 * n);
    return ifd;
}

// The IFD a pointer entry of `parent` leads to, or an absent IFD.
TExifIfd ReadSubIfd(const TiffReader& r, const TExifIfd& parent, std::uint16_t tag, const char* name,
                    std::vector<std::size_t>& visited) {
    const TExifEntry* e = parent.Find(tag);
    if (!e) return {};
    if ((e->Type != kLong && e->Type != 13) || e->Count != 1) Malformed(TrFormat("pointeur %s incorrect", {name}));
    const std::size_t pos = r.U32(e->DataPos);
    if (std::find(visited.begin(), visited.end(), pos) != visited.end())
        Malformed(TrFormat("IFD %s déjà lu", {name}));
    visited.push_back(pos);
    return ReadIfd(r, pos, name);
}

}  // namespace

const TExifEntry* TExifIfd::Find(std::uint16_t tag) const {
    for (const TExifEntry& e : Entries)
        if (e.Tag == tag) return &e;
    return nullptr;
}

TExifStructure ReadExifStructure(std::span<const std::uint8_t> tiff) {
    try {
        if (tiff.size() < 8) Malformed(VX_N("en-tête TIFF absent"));
        TExifStructure s;
        if (tiff[0] == 'M' && tiff[1] == 'M') s.BigEndian = true;
        else if (!(tiff[0] == 'I' && tiff[1] == 'I')) Malformed(VX_N("ordre des octets inconnu"));
        const TiffReader r(tiff, s.BigEndian);
        if (r.U16(2) != 42) Malformed("signature TIFF absente");
        const std::size_t ifd0 = r.U32(4);
        std::vector<std::size_t> visited{ifd0};
        s.Ifd0 = ReadIfd(r, ifd0, "0");
        s.Exif = ReadSubIfd(r, s.Ifd0, exiftag::ExifIfd, "Exif", visited);
        s.Gps = ReadSubIfd(r, s.Ifd0, exiftag::GpsIfd, "GPS", visited);
        if (s.Exif.Pos) s.Interop = ReadSubIfd(r, s.Exif, exiftag::InteropIfd, "Interop", visited);
        // The editor writes into IFD tables and values in place, so none
        // may lie over the header or a table: a value that did would be
        // overwritten by a table edit, or a table by a value edit.
        const TExifIfd* ifds[] = {&s.Ifd0, &s.Exif, &s.Gps, &s.Interop};
        auto overlapsTable = [&](std::size_t first, std::size_t end) {
            if (first < 8) return true;
            for (const TExifIfd* t : ifds)
                if (t->Pos && first < t->End() && t->Pos < end) return true;
            return false;
        };
        for (const TExifIfd* ifd : ifds) {
            if (!ifd->Pos) continue;
            for (const TExifIfd* other : ifds)
                if (other != ifd && other->Pos && ifd->Pos < other->End() && other->Pos < ifd->End())
                    Malformed(VX_N("IFD superposés"));
            for (const TExifEntry& e : ifd->Entries)
                if (e.DataSize > 4 && overlapsTable(e.DataPos, e.DataPos + e.DataSize))
                    Malformed(TrFormat("valeur de l'étiquette %s sur une table d'IFD", {std::to_string(e.Tag)}));
        }
        // The thumbnail's IFD is dropped anyway: one that cannot be read
        // does not make the block unusable.
        if (s.Ifd0.Next != 0 && std::find(visited.begin(), visited.end(), s.Ifd0.Next) == visited.end()) {
            try {
                s.Ifd1 = ReadIfd(r, s.Ifd0.Next, "1");
                if (overlapsTable(s.Ifd1.Pos, s.Ifd1.End())) s.Ifd1 = {};
            } catch (const Exception&) {
                s.Ifd1 = {};
            }
        }
        return s;
    } catch (const EReadError&) {
        Malformed(VX_N("lecture hors du bloc"));
    } catch (const EOutOfMemory&) {
        Malformed(VX_N("taille de valeur démesurée"));
    }
}

bool ExifUnsigned(std::span<const std::uint8_t> tiff, const TExifStructure& s, const TExifEntry& e,
                  std::uint32_t& value) {
    if (e.Count < 1) return false;
    const TiffReader r(tiff, s.BigEndian);
    if (e.Type == kShort) value = r.U16(e.DataPos);
    else if (e.Type == kLong) value = r.U32(e.DataPos);
    else return false;
    return true;
}

// Tags of IFD0 that describe a picture file's own pixel storage or carry a
// block the conversion writes separately; none applies to the new picture.
bool IsForeignLayoutTag(std::uint16_t tag) {
    switch (tag) {
        case 0x00FE: case 0x00FF:                     // subfile types
        case 0x0100: case 0x0101: case 0x0102: case 0x0103:  // size, bits, compression
        case 0x0106: case 0x0107: case 0x0108: case 0x0109: case 0x010A:
        case 0x0111: case 0x0115: case 0x0116: case 0x0117: case 0x0118: case 0x0119:  // strips, samples
        case 0x011C: case 0x0122: case 0x0123: case 0x0124: case 0x0125:
        case 0x013D: case 0x0140:                     // predictor, colour map
        case 0x0142: case 0x0143: case 0x0144: case 0x0145:  // tiles
        case 0x014A: case 0x014C: case 0x0152: case 0x0153: case 0x0154: case 0x0155: case 0x0156:
        case 0x015B:                                  // JPEG tables
        case 0x0200: case 0x0201: case 0x0202: case 0x0203: case 0x0205: case 0x0206:
        case 0x0207: case 0x0208: case 0x0209:        // old-style JPEG
        case 0x02BC:                                  // XMP packet
        case 0x8649:                                  // Photoshop resources (thumbnails among them)
        case 0x8773:                                  // ICC profile
        case 0x935C:                                  // Photoshop layers
            return true;
        default:
            return false;
    }
}

}  // namespace vx
