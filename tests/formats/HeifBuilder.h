// A writer of HEIF files for the tests: items (coded tiles, grids,
// overlays), their references, size boxes and locations, built from
// scratch around the one coded tile of tests/data/heif/photo.heic (its
// 'hvcC' configuration and its coded data, the content of its 'mdat' box).
// The files are what an encoder writes: 'ftyp', then 'meta' (hdlr, pitm,
// iinf, iref, iprp, iloc, idat), then 'mdat'; derived items keep their data
// in the item data box, coded items in 'mdat'.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vxtest::heif {

using Bytes = std::vector<std::uint8_t>;

inline void Put(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

inline Bytes Box(const char* type, const Bytes& content) {
    Bytes b;
    Put(b, 8 + content.size(), 4);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

// A full box: version, then 24 bits of flags.
inline Bytes FullBox(const char* type, std::uint8_t version, const Bytes& content) {
    return Box(type, Cat({{version, 0, 0, 0}, content}));
}

// A grid's data: rows x columns tiles, an output of width x height (32-bit
// sizes when a side needs them).
inline Bytes GridData(unsigned rows, unsigned columns, std::uint32_t width, std::uint32_t height) {
    const bool wide = width > 0xFFFF || height > 0xFFFF;
    Bytes b = {0, std::uint8_t(wide ? 1 : 0), std::uint8_t(rows - 1), std::uint8_t(columns - 1)};
    Put(b, width, wide ? 4 : 2);
    Put(b, height, wide ? 4 : 2);
    return b;
}

// An overlay's data: opaque white canvas of width x height, layers at 0, 0.
inline Bytes OverlayData(std::uint32_t width, std::uint32_t height, unsigned layers) {
    const bool wide = width > 0xFFFF || height > 0xFFFF;
    Bytes b = {0, std::uint8_t(wide ? 1 : 0), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Put(b, width, wide ? 4 : 2);
    Put(b, height, wide ? 4 : 2);
    for (unsigned i = 0; i < layers; ++i) Put(b, 0, wide ? 8 : 4);
    return b;
}

struct Item {
    std::uint32_t Id = 0;
    std::string Type;                  // "hvc1" (the coded tile), "grid", "iovl"
    Bytes Data;                        // a derived item's data
    std::vector<std::uint32_t> Tiles;  // its 'dimg' references, in order
    std::uint32_t Width = 0;           // its size box; 0 x 0: none
    std::uint32_t Height = 0;
    std::uint32_t AuxiliaryOf = 0;     // an 'auxl' reference to this item
};

// The coded tile: the 'hvcC' box and the coded data of photo.heic (a 64 x 64
// tile whose 1 x 1 grid crops it to 64 x 48).
struct Tile {
    Bytes Config;  // the whole 'hvcC' box
    Bytes Data;
};

inline Tile TileOf(const Bytes& photoHeic) {
    Tile t;
    auto box = [&](const char* type) {
        const Bytes name(type, type + 4);
        const auto at = std::search(photoHeic.begin(), photoHeic.end(), name.begin(), name.end());
        const std::size_t start = std::size_t(at - photoHeic.begin()) - 4;
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | photoHeic[start + std::size_t(i)];
        return Bytes(photoHeic.begin() + long(start), photoHeic.begin() + long(start + size));
    };
    t.Config = box("hvcC");
    const Bytes mdat = box("mdat");
    t.Data.assign(mdat.begin() + 8, mdat.end());
    return t;
}

inline Bytes Build(std::uint32_t primary, const std::vector<Item>& items, const Tile& tile) {
    const Bytes ftyp = Box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    const Bytes hdlr = FullBox("hdlr", 0, Cat({{0, 0, 0, 0, 'p', 'i', 'c', 't'}, Bytes(12, 0), {0}}));
    Bytes pitm;
    Put(pitm, primary, 2);
    Bytes iinf;
    Put(iinf, items.size(), 2);
    for (const Item& it : items) {
        Bytes infe;
        Put(infe, it.Id, 2);
        Put(infe, 0, 2);
        infe.insert(infe.end(), it.Type.begin(), it.Type.end());
        infe.push_back(0);
        iinf = Cat({iinf, FullBox("infe", 2, infe)});
    }
    Bytes iref;
    for (const Item& it : items) {
        if (!it.Tiles.empty()) {
            Bytes r;
            Put(r, it.Id, 2);
            Put(r, it.Tiles.size(), 2);
            for (const std::uint32_t t : it.Tiles) Put(r, t, 2);
            iref = Cat({iref, Box("dimg", r)});
        }
        if (it.AuxiliaryOf) {
            Bytes r;
            Put(r, it.Id, 2);
            Put(r, 1, 2);
            Put(r, it.AuxiliaryOf, 2);
            iref = Cat({iref, Box("auxl", r)});
        }
    }
    // Properties: the configuration first, then one size box per item.
    Bytes ipco = tile.Config;
    Bytes ipma;
    Put(ipma, items.size(), 4);
    std::uint8_t next = 2;
    for (const Item& it : items) {
        Bytes assoc;
        if (it.Type == "hvc1") assoc.push_back(0x81);  // essential
        if (it.Width || it.Height) {
            Bytes ispe;
            Put(ispe, it.Width, 4);
            Put(ispe, it.Height, 4);
            ipco = Cat({ipco, FullBox("ispe", 0, ispe)});
            assoc.push_back(next++);
        }
        Put(ipma, it.Id, 2);
        ipma.push_back(std::uint8_t(assoc.size()));
        ipma.insert(ipma.end(), assoc.begin(), assoc.end());
    }
    const Bytes iprp = Box("iprp", Cat({Box("ipco", ipco), FullBox("ipma", 0, ipma)}));
    Bytes idat;
    auto meta = [&](std::uint32_t mdatStart) {
        Bytes iloc = {0x44, 0x40};  // 4-byte offsets and lengths, 4-byte base offsets
        Put(iloc, items.size(), 2);
        idat.clear();
        for (const Item& it : items) {
            const bool coded = it.Type == "hvc1";
            Put(iloc, it.Id, 2);
            Put(iloc, coded ? 0 : 1, 2);
            Put(iloc, 0, 2);
            Put(iloc, 0, 4);
            Put(iloc, 1, 2);
            Put(iloc, coded ? mdatStart : idat.size(), 4);
            Put(iloc, coded ? tile.Data.size() : it.Data.size(), 4);
            if (!coded) idat.insert(idat.end(), it.Data.begin(), it.Data.end());
        }
        Bytes children = Cat({hdlr, FullBox("pitm", 0, pitm), FullBox("iinf", 0, iinf)});
        if (!iref.empty()) children = Cat({children, FullBox("iref", 0, iref)});
        children = Cat({children, iprp, FullBox("iloc", 1, iloc), Box("idat", idat)});
        return FullBox("meta", 0, children);
    };
    const Bytes probe = meta(0);
    const std::uint32_t mdatStart = std::uint32_t(ftyp.size() + probe.size() + 8);
    return Cat({ftyp, meta(mdatStart), Box("mdat", tile.Data)});
}

}  // namespace vxtest::heif
