#include "formats/heif/HeifBoxes.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Streams.h"
#include "platform/Translation.h"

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

// What a grid's or an overlay's data declares.
struct Reading {
    std::uint32_t Width = 0, Height = 0;
    unsigned Rows = 1, Columns = 1;  // a grid's tiles; 1 x 1 for an overlay
};

Reading ReadDerivedData(std::span<const std::uint8_t> data, bool grid) {
    ByteReader r(data);
    r.ReadU8();  // version
    const bool wide = (r.ReadU8() & 1) != 0;
    Reading d;
    if (grid) {
        d.Rows = r.ReadU8() + 1u;
        d.Columns = r.ReadU8() + 1u;
    } else {
        r.Skip(8);  // the overlay's fill colour, four 16-bit values
    }
    d.Width = wide ? r.ReadU32BE() : r.ReadU16BE();
    d.Height = wide ? r.ReadU32BE() : r.ReadU16BE();
    return d;
}

// Every top-level 'meta' box before the first box that cannot be read: a
// damaged file may hold several, and which one the library takes (libheif
// keeps the last) is its own affair, so each is judged.
std::vector<Box> FindMetas(std::span<const std::uint8_t> file) {
    std::vector<Box> found;
    ByteReader r(file);
    try {
        while (r.Remaining() >= 8) {
            const Box box = ReadBox(r, file.size());
            if (box.Type == FourCC("meta")) found.push_back(box);
            r.Seek(box.End);
        }
    } catch (const EReadError&) {
    }
    return found;
}

struct Size {
    std::uint32_t Width = 0, Height = 0;
};

// What the 'meta' box says about its items.
struct Items {
    std::optional<std::uint32_t> Primary;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Types;  // item, type
    std::optional<Box> Iloc;
    std::vector<Box> Idats;  // a damaged file may hold several; the library takes one of them
    std::map<std::uint32_t, std::vector<std::uint32_t>> Derived;  // 'dimg' references, in order
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Auxiliary;  // 'auxl': from, to
    std::vector<std::optional<Size>> Properties;  // 'ipco' in order: the 'ispe' boxes' sizes
    std::vector<std::optional<Size>> CodedSizes;  // 'ipco' in order: the size an 'hvcC' box's SPS codes
    std::map<std::uint32_t, std::vector<std::uint32_t>> Associations;  // item, property indexes from 1
};

// The references of the item reference box, read two ways: each reference
// box to its own end, and one after the other from where the last one's
// item numbers ended, as libheif reads them (it does not skip to a box's
// declared end). Where the readings differ, the one giving an item more
// references counts.
void ReadReferences(ByteReader& r, const Box& iref, Items& items) {
    const unsigned version = r.ReadU8();
    r.Skip(3);
    const std::size_t first = r.Position();
    using Readings = std::map<std::uint32_t, std::vector<std::uint32_t>>;
    Readings derived[2], auxiliary[2];
    for (const bool sequential : {false, true}) {
        ByteReader s(r);
        s.Seek(first);
        try {
            while (s.Position() + 8 <= iref.End) {
                // In the sequential reading the box's declared size plays no
                // part, as in libheif: it may even pass the reference box.
                Box ref{};
                if (sequential) {
                    const std::uint32_t size = s.ReadU32BE();
                    ref.Type = s.ReadU32BE();
                    if (size == 1) s.Skip(8);
                } else {
                    ref = ReadBox(s, iref.End);
                }
                const std::uint32_t from = ReadItemId(s, version != 0);
                const unsigned count = s.ReadU16BE();
                if (std::size_t(count) * (version != 0 ? 4 : 2) > iref.End - s.Position()) break;
                for (unsigned i = 0; i < count; ++i) {
                    const std::uint32_t to = ReadItemId(s, version != 0);
                    if (ref.Type == FourCC("dimg")) derived[sequential][from].push_back(to);
                    if (ref.Type == FourCC("auxl")) auxiliary[sequential][from].push_back(to);
                }
                if (!sequential) s.Seek(ref.End);
            }
        } catch (const EReadError&) {
            // A reading that runs into the end of the box keeps what it read.
        }
    }
    auto merge = [](const Readings& a, const Readings& b) {
        Readings out = a;
        for (const auto& [from, list] : b)
            if (list.size() > out[from].size()) out[from] = list;
        return out;
    };
    items.Derived = merge(derived[0], derived[1]);
    for (const auto& [from, list] : merge(auxiliary[0], auxiliary[1]))
        for (const std::uint32_t to : list) items.Auxiliary.emplace_back(from, to);
}

// Bits of a coded stream's header, most significant first; an HEVC
// parameter set has its emulation prevention bytes (0x03 after two zero
// bytes) taken out. Reading past the end raises EReadError.
class TRbspBits {
public:
    explicit TRbspBits(std::span<const std::uint8_t> nal, bool emulationPrevention = true) {
        int zeros = 0;
        for (const std::uint8_t b : nal) {
            if (emulationPrevention && zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            bytes_.push_back(b);
        }
    }
    std::uint32_t Read(unsigned n) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (bit_ >= bytes_.size() * 8) throw EReadError();
            v = v << 1 | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
            ++bit_;
        }
        return v;
    }
    void Skip(std::size_t n) {
        for (; n > 0; --n) Read(1);
    }
    // Unsigned Exp-Golomb code; more than 31 leading zeros is not a valid code.
    std::uint32_t ReadUe() {
        unsigned zeros = 0;
        while (Read(1) == 0)
            if (++zeros > 31) throw EReadError();
        return zeros == 0 ? 0 : std::uint32_t((std::uint64_t(1) << zeros) - 1 + Read(zeros));
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bit_ = 0;
};

// The picture size an HEVC sequence parameter set (NAL unit with its
// two-byte header) codes: pic_width/height_in_luma_samples, read after the
// profile, tier and level.
std::optional<Size> SpsSize(std::span<const std::uint8_t> nal) {
    try {
        TRbspBits b(nal);
        b.Skip(16);  // NAL unit header
        b.Skip(4);   // sps_video_parameter_set_id
        const unsigned subLayers = b.Read(3);
        b.Skip(1);
        b.Skip(96);  // general profile, tier and level
        bool profile[8] = {}, level[8] = {};
        for (unsigned i = 0; i < subLayers; ++i) {
            profile[i] = b.Read(1) != 0;
            level[i] = b.Read(1) != 0;
        }
        if (subLayers > 0) b.Skip(2 * (8 - subLayers));
        for (unsigned i = 0; i < subLayers; ++i) {
            if (profile[i]) b.Skip(88);
            if (level[i]) b.Skip(8);
        }
        b.ReadUe();  // sps_seq_parameter_set_id
        if (b.ReadUe() == 3) b.Skip(1);  // chroma_format_idc, separate_colour_plane_flag
        const std::uint32_t w = b.ReadUe();
        return Size{w, b.ReadUe()};
    } catch (const EReadError&) {
        return std::nullopt;
    }
}

// The largest frame an AV1 sequence header allows (max_frame_width_minus_1
// and max_frame_height_minus_1), from the OBU's payload.
std::optional<Size> Av1SequenceSize(std::span<const std::uint8_t> payload) {
    try {
        TRbspBits b(payload, false);
        b.Skip(4);  // seq_profile, still_picture
        if (b.Read(1)) {
            b.Skip(5);  // reduced still picture header: seq_level_idx
        } else {
            bool decoderModel = false;
            unsigned delayBits = 0;
            if (b.Read(1)) {  // timing_info_present_flag
                b.Skip(64);
                if (b.Read(1)) {  // equal_picture_interval: uvlc
                    unsigned zeros = 0;
                    while (b.Read(1) == 0)
                        if (++zeros > 32) return std::nullopt;
                    if (zeros < 32) b.Skip(zeros);
                }
                decoderModel = b.Read(1) != 0;
                if (decoderModel) {
                    delayBits = b.Read(5) + 1;
                    b.Skip(32 + 5 + 5);
                }
            }
            const bool initialDelay = b.Read(1) != 0;
            const unsigned points = b.Read(5) + 1;
            for (unsigned i = 0; i < points; ++i) {
                b.Skip(12);
                if (b.Read(5) > 7) b.Skip(1);
                if (decoderModel && b.Read(1)) b.Skip(2 * std::size_t(delayBits) + 1);
                if (initialDelay && b.Read(1)) b.Skip(4);
            }
        }
        const unsigned widthBits = b.Read(4) + 1, heightBits = b.Read(4) + 1;
        const std::uint64_t w = std::uint64_t(b.Read(widthBits)) + 1;
        const std::uint64_t h = std::uint64_t(b.Read(heightBits)) + 1;
        return Size{std::uint32_t(std::min<std::uint64_t>(w, 0xFFFFFFFFu)), std::uint32_t(std::min<std::uint64_t>(h, 0xFFFFFFFFu))};
    } catch (const EReadError&) {
        return std::nullopt;
    }
}

// The sequence header among the first OBUs of an AV1 item's data (each with
// its size field, as an AV1 image item holds them).
std::optional<Size> Av1CodedSize(std::span<const std::uint8_t> data) {
    try {
        ByteReader r(data);
        for (int n = 0; n < 8 && !r.AtEnd(); ++n) {
            const unsigned header = r.ReadU8();
            if (header & 4) r.Skip(1);            // extension header
            if (!(header & 2)) return std::nullopt;  // no size field: the rest is one OBU
            std::uint64_t size = 0;
            for (unsigned i = 0;; ++i) {
                if (i == 8) return std::nullopt;
                const unsigned byte = r.ReadU8();
                size |= std::uint64_t(byte & 0x7F) << (7 * i);
                if (!(byte & 0x80)) break;
            }
            if (size > r.Remaining()) return std::nullopt;
            const std::span<const std::uint8_t> payload = r.ReadBytes(std::size_t(size));
            if (((header >> 3) & 15) == 1) return Av1SequenceSize(payload);
        }
    } catch (const EReadError&) {
    }
    return std::nullopt;
}

// The largest size the sequence parameter sets of an 'hvcC' box code, from
// the reader at the box's content; none when it holds no readable one.
std::optional<Size> HvccCodedSize(ByteReader& r, const Box& box) {
    r.Skip(22);
    const unsigned arrays = r.ReadU8();
    std::optional<Size> found;
    for (unsigned a = 0; a < arrays && r.Position() + 3 <= box.End; ++a) {
        const unsigned type = r.ReadU8() & 0x3Fu;
        const unsigned count = r.ReadU16BE();
        for (unsigned k = 0; k < count; ++k) {
            const std::size_t length = r.ReadU16BE();
            if (length > box.End - r.Position()) return found;
            const std::span<const std::uint8_t> nal = r.ReadBytes(length);
            if (type != 33) continue;  // SPS
            const std::optional<Size> s = SpsSize(nal);
            if (s && (!found || std::uint64_t(s->Width) * s->Height > std::uint64_t(found->Width) * found->Height))
                found = s;
        }
    }
    return found;
}

void ReadProperties(ByteReader& r, const Box& iprp, Items& items) {
    while (r.Position() + 8 <= iprp.End) {
        const Box box = ReadBox(r, iprp.End);
        if (box.Type == FourCC("ipco")) {
            while (r.Position() + 8 <= box.End) {
                const Box property = ReadBox(r, box.End);
                std::optional<Size> size, coded;
                if (property.Type == FourCC("ispe")) {
                    r.Skip(4);  // version and flags
                    const std::uint32_t w = r.ReadU32BE();
                    size = Size{w, r.ReadU32BE()};
                } else if (property.Type == FourCC("hvcC")) {
                    // A damaged configuration box codes no size: libde265 judges it.
                    try {
                        ByteReader p(r);
                        coded = HvccCodedSize(p, property);
                    } catch (const EReadError&) {
                    }
                }
                items.Properties.push_back(size);
                items.CodedSizes.push_back(coded);
                r.Seek(property.End);
            }
        } else if (box.Type == FourCC("ipma")) {
            const unsigned version = r.ReadU8();
            r.Skip(2);
            const bool wideIndex = (r.ReadU8() & 1) != 0;
            const std::uint32_t count = r.ReadU32BE();
            for (std::uint32_t i = 0; i < count && r.Position() < box.End; ++i) {
                const std::uint32_t id = ReadItemId(r, version >= 1);
                const unsigned n = r.ReadU8();
                auto& list = items.Associations[id];
                for (unsigned k = 0; k < n; ++k)
                    list.push_back(wideIndex ? (r.ReadU16BE() & 0x7FFFu) : (r.ReadU8() & 0x7Fu));
            }
        }
        r.Seek(box.End);
    }
}

// The 'meta' box's items; raises EReadError where its boxes are cut short.
Items ReadItems(std::span<const std::uint8_t> file, const Box& meta) {
    ByteReader r(file);
    r.Seek(meta.Begin + 4);  // version and flags
    Items items;
    while (r.Position() + 8 <= meta.End) {
        const Box box = ReadBox(r, meta.End);
        if (box.Type == FourCC("pitm")) {
            const unsigned version = r.ReadU8();
            r.Skip(3);
            items.Primary = ReadItemId(r, version != 0);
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
                        items.Types.emplace_back(id, r.ReadU32BE());
                    }
                }
                r.Seek(infe.End);
            }
        } else if (box.Type == FourCC("iloc")) {
            items.Iloc = box;
        } else if (box.Type == FourCC("idat")) {
            items.Idats.push_back(box);
        } else if (box.Type == FourCC("iref")) {
            ReadReferences(r, box, items);
        } else if (box.Type == FourCC("iprp")) {
            ReadProperties(r, box, items);
        }
        r.Seek(box.End);
    }
    return items;
}

struct Kind {
    bool Grid = false, Overlay = false;
    bool Derived() const { return Grid || Overlay; }
};

Kind KindOf(const Items& items, std::uint32_t id) {
    Kind k;
    for (const auto& [item, type] : items.Types) {
        if (item != id) continue;
        k.Grid = k.Grid || type == FourCC("grid");
        k.Overlay = k.Overlay || type == FourCC("iovl");
    }
    return k;
}

// Every reading of a derived item's data a damaged file allows; nullopt
// when one of them cannot be made.
std::optional<std::vector<Reading>> Readings(std::span<const std::uint8_t> file, const Items& items, ByteReader& r,
                                             std::uint32_t id, Kind kind) {
    r.Seek(items.Iloc->Begin);
    const std::vector<Location> locations = FindLocations(r, *items.Iloc, id);
    if (locations.empty()) return std::nullopt;
    std::vector<Reading> out;
    for (const Location& loc : locations) {
        // Offsets count from the file's start, or from an item data box's
        // content (every one of them, when there are several); the library
        // reads on past that box's end when an extent says so, and so does
        // this.
        std::vector<std::span<const std::uint8_t>> spaces;
        if (loc.Construction == 0) {
            spaces.push_back(file);
        } else if (loc.Construction == 1) {
            if (items.Idats.empty()) return std::nullopt;
            for (const Box& idat : items.Idats) spaces.push_back(file.subspan(idat.Begin));
        } else {
            return std::nullopt;
        }
        for (const std::span<const std::uint8_t> space : spaces) {
            if (loc.Offset > space.size()) return std::nullopt;
            std::span<const std::uint8_t> data = space.subspan(std::size_t(loc.Offset));
            if (loc.Length != 0 && loc.Length < data.size()) data = data.first(std::size_t(loc.Length));
            for (const bool asGrid : {true, false}) {
                if (asGrid ? !kind.Grid : !kind.Overlay) continue;
                out.push_back(ReadDerivedData(data, asGrid));
            }
        }
    }
    return out;
}

THeifDerivedSize Unreadable() {
    THeifDerivedSize d;
    d.Unreadable = true;
    return d;
}

THeifDerivedSize PrimarySize(std::span<const std::uint8_t> file, const Items& items) {
    if (!items.Primary || !items.Iloc) return Unreadable();
    const Kind kind = KindOf(items, *items.Primary);
    if (!kind.Derived()) return {};
    ByteReader r(file);
    const auto readings = Readings(file, items, r, *items.Primary, kind);
    if (!readings) return Unreadable();
    // Of every reading a damaged file allows, the largest picture counts.
    THeifDerivedSize largest;
    for (const Reading& d : *readings) {
        if (!largest.Found || std::uint64_t(d.Width) * d.Height > std::uint64_t(largest.Width) * largest.Height) {
            largest.Found = true;
            largest.Width = d.Width;
            largest.Height = d.Height;
        }
    }
    return largest;
}

std::string SizeText(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// The walk over the items a decode reaches. Each refusal is raised as a
// TRefusal and becomes CheckHeifItems' answer.
struct TRefusal {
    std::string Problem;
    bool OverLimit = false;
};

class TMeasure {
public:
    TMeasure(std::span<const std::uint8_t> file, const Items& items, const THeifItemLimits& limits)
        : file_(file), items_(items), limits_(limits), reader_(file) {}

    struct Measured {
        std::uint64_t Decodes = 0;  // coded items decoded, every reference counted
        Size Extent;                // the larger of its size box and its declared output, side by side
    };

    Measured Visit(std::uint32_t id, unsigned depth) {
        if (depth > limits_.MaxDepth)
            throw TRefusal{
                TrFormat("images composées imbriquées sur plus de %s niveaux", {std::to_string(limits_.MaxDepth)})};
        if (const auto done = memo_.find(id); done != memo_.end()) return done->second;
        if (++visited_ > limits_.MaxItems)
            throw TRefusal{TrFormat("plus de %s éléments d'image", {std::to_string(limits_.MaxItems)})};
        const std::optional<Size> own = OwnSize(id);
        if (!own) throw TRefusal{TrFormat("l'élément %s n'a pas de taille", {std::to_string(id)})};
        CheckLimit(*own);
        Measured m;
        m.Extent = *own;
        const Kind kind = KindOf(items_, id);
        if (!kind.Derived()) {
            CheckCoded(id, *own);
            m.Decodes = 1;
            memo_[id] = m;
            return m;
        }
        const auto readings = Readings(file_, items_, reader_, id, kind);
        if (!readings || readings->empty())
            throw TRefusal{TrFormat("données de l'image composée %s illisibles", {std::to_string(id)})};
        Reading out;  // the largest of each field over the readings
        for (const Reading& d : *readings) {
            if (std::uint64_t(d.Width) * d.Height > std::uint64_t(own->Width) * own->Height)
                throw TRefusal{TrFormat("l'image composée déclare %s pixels, plus que sa taille (%s)",
                                        {SizeText(d.Width, d.Height), SizeText(own->Width, own->Height)})};
            out.Width = std::max(out.Width, d.Width);
            out.Height = std::max(out.Height, d.Height);
            out.Rows = std::max(out.Rows, d.Rows);
            out.Columns = std::max(out.Columns, d.Columns);
        }
        CheckLimit({out.Width, out.Height});
        const std::uint64_t tiles = std::uint64_t(out.Rows) * out.Columns;
        const auto children = items_.Derived.find(id);
        const std::size_t references = children == items_.Derived.end() ? 0 : children->second.size();
        if (std::max<std::uint64_t>(tiles, references) > limits_.MaxDecodes)
            throw TRefusal{TrFormat("l'image composée %s compte %s tuiles, au plus %s",
                                    {std::to_string(id), std::to_string(std::max<std::uint64_t>(tiles, references)),
                                     std::to_string(limits_.MaxDecodes)})};
        inProgress_.push_back(id);
        if (references != 0) {
            for (const std::uint32_t child : children->second) {
                if (std::find(inProgress_.begin(), inProgress_.end(), child) != inProgress_.end())
                    throw TRefusal{TrFormat("l'image composée %s se contient elle-même", {std::to_string(id)})};
                const Measured c = Visit(child, depth + 1);
                CheckPlace(child, c.Extent, id, out, kind.Grid);
                m.Decodes += c.Decodes;
                if (m.Decodes > limits_.MaxDecodes)
                    throw TRefusal{TrFormat("plus de %s tuiles à décoder", {std::to_string(limits_.MaxDecodes)})};
            }
        }
        inProgress_.pop_back();
        m.Extent = {std::max(own->Width, out.Width), std::max(own->Height, out.Height)};
        memo_[id] = m;
        return m;
    }

    // An auxiliary image (alpha, depth) of the primary: decoded beside it,
    // in a place of the primary's size.
    std::uint64_t VisitAuxiliary(std::uint32_t id, std::uint32_t of, const Size& place) {
        const Measured c = Visit(id, 1);
        CheckPlace(id, c.Extent, of, {place.Width, place.Height, 1, 1}, false);
        return c.Decodes;
    }

    // A coded item whose coded stream declares a picture larger than its
    // size box, by more than a coding block's padding (HEVC: its sequence
    // parameter sets; AV1: its sequence header's largest frame): the decoder would
    // allocate the coded size (libheif gives the picture that size, however
    // small the size box the file was measured by).
    void CheckCoded(std::uint32_t id, const Size& own) {
        std::vector<Size> sizes;
        if (const auto a = items_.Associations.find(id); a != items_.Associations.end())
            for (const std::uint32_t index : a->second)
                if (index != 0 && index <= items_.CodedSizes.size() && items_.CodedSizes[index - 1])
                    sizes.push_back(*items_.CodedSizes[index - 1]);
        // An AV1 item's sequence header is in its data.
        const auto type = std::find_if(items_.Types.begin(), items_.Types.end(),
                                       [&](const auto& t) { return t.first == id; });
        if (type != items_.Types.end() && type->second == FourCC("av01") && items_.Iloc) {
            reader_.Seek(items_.Iloc->Begin);
            for (const Location& loc : FindLocations(reader_, *items_.Iloc, id)) {
                if (loc.Construction != 0 || loc.Offset >= file_.size()) continue;
                std::span<const std::uint8_t> data = file_.subspan(std::size_t(loc.Offset));
                if (loc.Length != 0 && loc.Length < data.size()) data = data.first(std::size_t(loc.Length));
                if (const std::optional<Size> s = Av1CodedSize(data)) sizes.push_back(*s);
            }
        }
        for (const Size& coded : sizes) {
            CheckLimit(coded);
            if (std::uint64_t(coded.Width) > std::uint64_t(own.Width) + limits_.Padding ||
                std::uint64_t(coded.Height) > std::uint64_t(own.Height) + limits_.Padding)
                throw TRefusal{TrFormat("l'élément %s est codé en %s, plus que sa taille (%s)",
                                        {std::to_string(id), SizeText(coded.Width, coded.Height),
                                         SizeText(own.Width, own.Height)})};
        }
    }

public:
    std::optional<Size> OwnSize(std::uint32_t id) const {
        const auto a = items_.Associations.find(id);
        if (a == items_.Associations.end()) return std::nullopt;
        std::optional<Size> found;
        for (const std::uint32_t index : a->second) {
            if (index == 0 || index > items_.Properties.size()) continue;
            const std::optional<Size>& p = items_.Properties[index - 1];
            // Two size boxes on one item: the larger counts.
            if (p && (!found || std::uint64_t(p->Width) * p->Height > std::uint64_t(found->Width) * found->Height))
                found = p;
        }
        return found;
    }

    void CheckLimit(const Size& s) const {
        const std::uint64_t bytes = std::uint64_t(s.Width) * s.Height * 4;
        if (bytes > limits_.PictureBytes)
            throw TRefusal{
                TrFormat("un élément déclare %s pixels, plus que la limite des images", {SizeText(s.Width, s.Height)}),
                true};
    }

    void CheckPlace(std::uint32_t child, const Size& c, std::uint32_t parent, const Reading& out, bool grid) const {
        const std::uint64_t pad = limits_.Padding;
        bool fits = c.Width <= out.Width + pad && c.Height <= out.Height + pad;
        // In a grid every column and row of tiles starts inside the output.
        if (grid)
            fits = fits && std::uint64_t(out.Columns - 1) * c.Width < std::max<std::uint64_t>(out.Width, 1) &&
                   std::uint64_t(out.Rows - 1) * c.Height < std::max<std::uint64_t>(out.Height, 1);
        if (!fits)
            throw TRefusal{TrFormat("l'élément %s (%s) dépasse sa place dans l'image composée %s (%s%s)",
                                    {std::to_string(child), SizeText(c.Width, c.Height), std::to_string(parent),
                                     SizeText(out.Width, out.Height),
                                     (grid ? ", " + TrFormat("%s tuiles", {SizeText(out.Columns, out.Rows)}) : "")})};
    }

    std::span<const std::uint8_t> file_;
    const Items& items_;
    const THeifItemLimits& limits_;
    ByteReader reader_;
    std::map<std::uint32_t, Measured> memo_;
    std::vector<std::uint32_t> inProgress_;
    std::size_t visited_ = 0;
};

}  // namespace

THeifDerivedSize ReadHeifDerivedSize(std::span<const std::uint8_t> file) {
    THeifDerivedSize largest;
    for (const Box& meta : FindMetas(file)) {
        THeifDerivedSize d;
        try {
            d = PrimarySize(file, ReadItems(file, meta));
        } catch (const EReadError&) {
            d = Unreadable();
        }
        if (d.Unreadable) return d;
        if (d.Found && (!largest.Found || std::uint64_t(d.Width) * d.Height > std::uint64_t(largest.Width) * largest.Height))
            largest = d;
    }
    return largest;
}

namespace {

THeifItemCheck CheckMeta(std::span<const std::uint8_t> file, const Box& meta, const THeifItemLimits& limits) {
    const std::string unreadable = VX_N("structure du fichier illisible");
    try {
        const Items items = ReadItems(file, meta);
        if (!items.Primary || !items.Iloc) return {unreadable};
        const std::uint32_t primary = *items.Primary;
        const bool auxiliary = std::any_of(items.Auxiliary.begin(), items.Auxiliary.end(),
                                           [&](const auto& a) { return a.second == primary; });
        TMeasure measure(file, items, limits);
        if (!KindOf(items, primary).Derived() && !auxiliary) {
            // A coded primary alone: only its coded size against its size
            // box, when it has both; the library judges the rest.
            if (const std::optional<Size> own = measure.OwnSize(primary)) measure.CheckCoded(primary, *own);
            return {};
        }
        const TMeasure::Measured m = measure.Visit(primary, 0);
        std::uint64_t decodes = m.Decodes;
        for (const auto& [from, to] : items.Auxiliary) {
            if (to != primary) continue;
            decodes += measure.VisitAuxiliary(from, primary, m.Extent);
            if (decodes > limits.MaxDecodes)
                return {TrFormat("plus de %s tuiles à décoder", {std::to_string(limits.MaxDecodes)})};
        }
        const std::uint64_t paid =
            std::max<std::uint64_t>(limits.FreeDecodes, file.size() / std::max<std::size_t>(limits.BytesPerDecode, 1));
        if (decodes > paid)
            return {TrFormat("%s décodages de tuiles demandés par un fichier de %s octets",
                             {std::to_string(decodes), std::to_string(file.size())})};
    } catch (const EReadError&) {
        return {unreadable};
    } catch (const TRefusal& r) {
        return {r.Problem, r.OverLimit};
    }
    return {};
}

}  // namespace

THeifItemCheck CheckHeifItems(std::span<const std::uint8_t> file, const THeifItemLimits& limits) {
    for (const Box& meta : FindMetas(file)) {
        THeifItemCheck check = CheckMeta(file, meta, limits);
        if (!check.Problem.empty()) return check;
    }
    return {};
}

}  // namespace vx
