#include "formats/HeifBoxes.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Streams.h"

namespace vx {

namespace {

constexpr std::uint32_t FourCC(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

struct Box {
    std::uint32_t Type;
    std::size_t Begin;  // first byte of the content
    std::size_t End;    // one past the last
};

// The box at the reader's position, ending no later than `limit`; the
// reader is left at the box's content.
Box ReadBox(ByteReader& r, std::size_t limit) {
    const std::size_t start = r.Position();
    std::uint64_t size = r.ReadU32BE();
    const std::uint32_t type = r.ReadU32BE();
    if (size == 1) {
        size = std::uint64_t(r.ReadU32BE()) << 32;
        size |= r.ReadU32BE();
    } else if (size == 0) {
        size = limit - start;
    }
    if (size < r.Position() - start || size > limit - start) throw EReadError();
    return {type, r.Position(), start + std::size_t(size)};
}

// An unsigned field of 0, 4 or 8 bytes, as the item locations give them.
std::uint64_t ReadSized(ByteReader& r, unsigned bytes) {
    switch (bytes) {
        case 0: return 0;
        case 4: return r.ReadU32BE();
        case 8: {
            const std::uint64_t high = r.ReadU32BE();
            return high << 32 | r.ReadU32BE();
        }
        default: throw EReadError();
    }
}

std::uint32_t ReadItemId(ByteReader& r, bool wide) { return wide ? r.ReadU32BE() : r.ReadU16BE(); }

struct Location {
    unsigned Construction = 0;  // 0: offsets into the file, 1: into the item data box
    std::uint64_t Offset = 0;   // of the first extent
    std::uint64_t Length = 0;   // 0: to the end of the file or the item data
};

// Every location the item locations give `item` (a damaged file may list an
// item twice; which one the library takes is its own affair).
std::vector<Location> FindLocations(ByteReader& r, const Box& iloc, std::uint32_t item) {
    std::vector<Location> found;
    const unsigned version = r.ReadU8();
    r.Skip(3);
    const unsigned sizes = r.ReadU16BE();
    const unsigned offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15, baseSize = (sizes >> 4) & 15;
    const unsigned indexSize = version >= 1 ? sizes & 15 : 0;
    const std::uint32_t count = version < 2 ? r.ReadU16BE() : r.ReadU32BE();
    for (std::uint32_t i = 0; i < count && r.Position() < iloc.End; ++i) {
        Location loc;
        const std::uint32_t id = ReadItemId(r, version >= 2);
        if (version >= 1) loc.Construction = r.ReadU16BE() & 15;
        r.Skip(2);  // data reference index
        const std::uint64_t base = ReadSized(r, baseSize);
        const unsigned extents = r.ReadU16BE();
        // Fields of 0 bytes make extents that take no room: the first one
        // is read, the rest are known to be the same.
        const std::size_t extentBytes = std::size_t(indexSize) + offsetSize + lengthSize;
        if (extentBytes != 0 && std::size_t(extents) * extentBytes > r.Remaining()) throw EReadError();
        for (unsigned e = 0; e < extents; ++e) {
            ReadSized(r, indexSize);
            const std::uint64_t offset = ReadSized(r, offsetSize);
            const std::uint64_t length = ReadSized(r, lengthSize);
            if (e == 0) {
                loc.Offset = base + offset;
                loc.Length = length;
            }
            if (extentBytes == 0) break;
        }
        if (id == item && extents > 0) found.push_back(loc);
    }
    return found;
}

THeifDerivedSize ReadDerivedData(std::span<const std::uint8_t> data, bool grid) {
    ByteReader r(data);
    r.ReadU8();  // version
    const bool wide = (r.ReadU8() & 1) != 0;
    if (grid) r.Skip(2);  // rows and columns, each less one
    else r.Skip(8);       // the overlay's fill colour, four 16-bit values
    THeifDerivedSize d;
    d.Width = wide ? r.ReadU32BE() : r.ReadU16BE();
    d.Height = wide ? r.ReadU32BE() : r.ReadU16BE();
    d.Found = true;
    return d;
}

std::optional<Box> FindMeta(std::span<const std::uint8_t> file) {
    ByteReader r(file);
    while (r.Remaining() >= 8) {
        const Box box = ReadBox(r, file.size());
        if (box.Type == FourCC("meta")) return box;
        r.Seek(box.End);
    }
    return std::nullopt;
}

THeifDerivedSize Unreadable() {
    THeifDerivedSize d;
    d.Unreadable = true;
    return d;
}

// The 'meta' box's items; raises EReadError where its boxes are cut short.
THeifDerivedSize ReadMeta(std::span<const std::uint8_t> file, const Box& meta) {
    ByteReader r(file);
    r.Seek(meta.Begin + 4);  // version and flags
    std::optional<std::uint32_t> primary;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> types;  // item, type
    std::optional<Box> iloc;
    std::vector<Box> idats;  // a damaged file may hold several; the library takes one of them
    while (r.Position() + 8 <= meta.End) {
        const Box box = ReadBox(r, meta.End);
        if (box.Type == FourCC("pitm")) {
            const unsigned version = r.ReadU8();
            r.Skip(3);
            primary = ReadItemId(r, version != 0);
        } else if (box.Type == FourCC("iinf")) {
            const unsigned version = r.ReadU8();
            r.Skip(3);
            r.Skip(version == 0 ? 2 : 4);  // entry count: the boxes tell
            while (r.Position() + 8 <= box.End) {
                const Box infe = ReadBox(r, box.End);
                if (infe.Type == FourCC("infe")) {
                    const unsigned v = r.ReadU8();
                    r.Skip(3);
                    if (v >= 2) {
                        const std::uint32_t id = ReadItemId(r, v >= 3);
                        r.Skip(2);  // protection index
                        types.emplace_back(id, r.ReadU32BE());
                    }
                }
                r.Seek(infe.End);
            }
        } else if (box.Type == FourCC("iloc")) {
            iloc = box;
        } else if (box.Type == FourCC("idat")) {
            idats.push_back(box);
        }
        r.Seek(box.End);
    }
    if (!primary || !iloc) return Unreadable();
    bool grid = false, overlay = false;
    for (const auto& [id, type] : types) {
        if (id != *primary) continue;
        grid = grid || type == FourCC("grid");
        overlay = overlay || type == FourCC("iovl");
    }
    if (!grid && !overlay) return {};
    r.Seek(iloc->Begin);
    // Of every reading a damaged file allows, the largest picture counts.
    THeifDerivedSize largest;
    const std::vector<Location> locations = FindLocations(r, *iloc, *primary);
    if (locations.empty()) return Unreadable();
    for (const Location& loc : locations) {
        // Offsets count from the file's start, or from an item data box's
        // content (every one of them, when there are several); the library
        // reads on past that box's end when an extent says so, and so does
        // this.
        std::vector<std::span<const std::uint8_t>> spaces;
        if (loc.Construction == 0) {
            spaces.push_back(file);
        } else if (loc.Construction == 1) {
            if (idats.empty()) return Unreadable();
            for (const Box& idat : idats) spaces.push_back(file.subspan(idat.Begin));
        } else {
            return Unreadable();
        }
        for (const std::span<const std::uint8_t> space : spaces) {
            if (loc.Offset > space.size()) return Unreadable();
            std::span<const std::uint8_t> data = space.subspan(std::size_t(loc.Offset));
            if (loc.Length != 0 && loc.Length < data.size()) data = data.first(std::size_t(loc.Length));
            for (const bool asGrid : {true, false}) {
                if (asGrid ? !grid : !overlay) continue;
                const THeifDerivedSize d = ReadDerivedData(data, asGrid);
                if (!largest.Found ||
                    std::uint64_t(d.Width) * d.Height > std::uint64_t(largest.Width) * largest.Height)
                    largest = d;
            }
        }
    }
    return largest;
}

}  // namespace

THeifDerivedSize ReadHeifDerivedSize(std::span<const std::uint8_t> file) {
    std::optional<Box> meta;
    try {
        meta = FindMeta(file);
    } catch (const EReadError&) {
        return {};
    }
    if (!meta) return {};
    try {
        return ReadMeta(file, *meta);
    } catch (const EReadError&) {
        return Unreadable();
    }
}

}  // namespace vx
