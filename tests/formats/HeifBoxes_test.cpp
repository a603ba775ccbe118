#include "formats/heif/HeifBoxes.h"
#include "formats/HeifBuilder.h"
#include "formats/PictureFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using vx::ReadHeifDerivedSize;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Big endian, as HEIF boxes store their numbers: 4032 in 2 bytes becomes 0F C0. Bits that do not
// fit in the given bytes are dropped.
void Put(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// The size field counts its own 8 header bytes too, so 6 bytes of content give a size of 14. The
// type must have four characters.
Bytes Box(const char* type, const Bytes& content) {
    Bytes b;
    Put(b, 8 + content.size(), 4);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes Pitm(std::uint32_t id) { return Box("pitm", Cat({{0, 0, 0, 0}, {std::uint8_t(id >> 8), std::uint8_t(id)}})); }

// The entries are version 2, whose item numbers take 2 bytes. A number may be listed twice, which
// one of the cases needs.
Bytes Iinf(std::initializer_list<std::pair<std::uint16_t, const char*>> items) {
    Bytes content = {0, 0, 0, 0};
    Put(content, items.size(), 2);
    for (const auto& [id, type] : items) {
        Bytes infe = {2, 0, 0, 0};
        Put(infe, id, 2);
        Put(infe, 0, 2);
        infe.insert(infe.end(), type, type + 4);
        infe.push_back(0);  // empty name
        content = Cat({content, Box("infe", infe)});
    }
    return Box("iinf", content);
}

// Version 1 item locations with 4-byte offsets, lengths and base offsets,
// one extent per item.
Bytes Iloc(std::initializer_list<std::tuple<std::uint16_t, int, std::uint32_t, std::uint32_t>> items) {
    // Version 1 is needed for the construction field. 0x44 sets offsets and lengths to 4 bytes;
    // 0x40 sets base offsets to 4 bytes and leaves out the extent index.
    Bytes content = {1, 0, 0, 0, 0x44, 0x40};
    Put(content, items.size(), 2);
    for (const auto& [id, construction, offset, length] : items) {
        Put(content, id, 2);
        Put(content, std::uint64_t(construction), 2);
        Put(content, 0, 2);  // data reference
        Put(content, 0, 4);  // base offset
        Put(content, 1, 2);  // one extent
        Put(content, offset, 4);
        Put(content, length, 4);
    }
    return Box("iloc", content);
}

Bytes Meta(const Bytes& children) { return Box("meta", Cat({{0, 0, 0, 0}, children})); }

const Bytes kFtyp = Box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
// Rows and columns are stored less one, so 1 and 2 mean 2 rows of 3 tiles.
const Bytes kGrid16 = {0, 0, 1, 2, 0x0F, 0xC0, 0x0B, 0xD0};                  // 2 x 3 tiles, 4032 x 3024
// The 1 in the second byte, the flags, is what makes the sizes 32 bits wide.
const Bytes kGrid32 = {0, 1, 0, 0, 0, 0, 0x40, 0, 0, 0, 0x31, 0};            // 16384 x 12544
// The size stands in bytes 10 to 13, after the fill colour, so the first 14 bytes are enough to
// read it.
const Bytes kOverlay = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0x20, 0, 0x10, 0, 0, 0, 0};  // opaque black, 32 x 16

}  // namespace

TEST(HeifBoxes, OutputSizeOfADerivedPrimaryItem) {
    struct Case {
        const char* name;
        Bytes file;
        bool found;
        std::uint32_t width, height;
        bool unreadable = false;
    };
    const Bytes gridInIdat = Meta(Cat({Pitm(2), Iinf({{1, "hvc1"}, {2, "grid"}}), Iloc({{2, 1, 0, 8}}),
                                       Box("idat", kGrid16)}));
    // Offsets of construction 0 count from the file's start: the grid data
    // sits in an 'mdat' box right after the 'meta' box.
    auto inFile = [&](const Bytes& data, const char* type) {
        // Built only to be measured: the offset field has a fixed width, so the real 'meta' box is
        // just as long. For a grid the data starts at 20 + 97 + 8 = 125, the 8 being the 'mdat'
        // header.
        const Bytes probe = Meta(Cat({Pitm(5), Iinf({{5, type}}), Iloc({{5, 0, 0, std::uint32_t(data.size())}})}));
        const std::uint32_t at = std::uint32_t(kFtyp.size() + probe.size() + 8);
        return Cat({kFtyp, Meta(Cat({Pitm(5), Iinf({{5, type}}), Iloc({{5, 0, at, std::uint32_t(data.size())}})})),
                    Box("mdat", data)});
    };
    auto withoutLast = [](Bytes file, std::size_t n) {
        file.resize(file.size() - n);
        return file;
    };
    // In the case listed twice, the location at 0 reads the shifted data as a width of 0, and the
    // one at 4 reads 32 x 16. The extents of no bytes are 65535 in number. The grid cut short has
    // 5 bytes where its location promises 8.
    const Case cases[] = {
        {"grid with 16-bit sizes in the item data box", Cat({kFtyp, gridInIdat}), true, 4032, 3024},
        {"grid with 32-bit sizes in the file", inFile(kGrid32, "grid"), true, 16384, 12544},
        {"overlay", inFile(kOverlay, "iovl"), true, 32, 16},
        {"coded primary item", inFile(kGrid16, "hvc1"), false, 0, 0},
        {"primary item not listed", Cat({kFtyp, Meta(Cat({Pitm(3), Iinf({{2, "grid"}}), Iloc({{2, 1, 0, 8}}),
                                                            Box("idat", kGrid16)}))}),
         false, 0, 0},
        {"primary item listed twice, as an overlay and as coded data",
         Cat({kFtyp, Meta(Cat({Pitm(1), Iinf({{1, "iovl"}, {1, "av01"}}), Iloc({{1, 1, 0, 14}, {1, 1, 4, 14}}),
                                Box("idat", Cat({{0, 0, 0, 0}, kOverlay}))}))}),
         true, 32, 16},
        // Offset and length fields of 0 bytes: every extent is the whole item
        // data box, however many the count says.
        {"extents of no bytes", Cat({kFtyp, Meta(Cat({Pitm(2), Iinf({{2, "grid"}}),
                                                      Box("iloc", {1, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 1, 0, 0, 0xFF, 0xFF}),
                                                      Box("idat", kGrid16)}))}),
         true, 4032, 3024},
        // The library reads the grid from the first item data box; a
        // reader of the last one saw a small grid here.
        {"two item data boxes: the larger reading counts",
         Cat({kFtyp, Meta(Cat({Pitm(2), Iinf({{2, "grid"}}), Iloc({{2, 1, 0, 8}}),
                                Box("idat", {0, 0, 0, 0, 0x40, 0x4E, 0x34, 0x68}), Box("idat", kGrid16)}))}),
         true, 16462, 13416},
        {"no meta box", kFtyp, false, 0, 0},
        {"grid data cut short", Cat({kFtyp, Meta(Cat({Pitm(2), Iinf({{2, "grid"}}), Iloc({{2, 1, 0, 8}}),
                                                      Box("idat", {0, 0, 0, 0, 0x10})}))}),
         false, 0, 0, true},
        {"extent beyond the file", withoutLast(inFile(kGrid16, "grid"), kGrid16.size()), false, 0, 0, true},
        {"item locations with 15-byte offsets",
         Cat({kFtyp, Meta(Cat({Pitm(2), Iinf({{2, "grid"}}),
                                Box("iloc", {0, 0, 0, 0, 0xF8, 0x40, 0, 1, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
                                Box("idat", kGrid16)}))}),
         false, 0, 0, true},
        {"primary item without a location", Cat({kFtyp, Meta(Cat({Pitm(2), Iinf({{2, "grid"}}), Iloc({{1, 1, 0, 8}}),
                                                                   Box("idat", kGrid16)}))}),
         false, 0, 0, true},
        // Faults before the 'meta' box are the library's to judge.
        {"box longer than the file", Cat({kFtyp, Bytes{0, 0, 0x10, 0, 'm', 'e', 't', 'a', 0, 0, 0, 0}}), false, 0, 0},
        {"empty file", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vx::THeifDerivedSize d = ReadHeifDerivedSize(c.file);
        EXPECT_EQ(d.Found, c.found);
        // Found and Unreadable are not set together in these cases, and the size is 0 x 0 whenever
        // nothing was found.
        EXPECT_EQ(d.Unreadable, c.unreadable);
        EXPECT_EQ(d.Width, c.width);
        EXPECT_EQ(d.Height, c.height);
    }
}

namespace {

namespace hb = vxtest::heif;

const hb::Tile& PhotoTile() {
    static const hb::Tile tile = hb::TileOf(vxtest::ReadFileBytes(vxtest::DataPath("heif/photo.heic")));
    return tile;
}

hb::Item Coded(std::uint32_t id, std::uint32_t w = 64, std::uint32_t h = 64) { return {id, "hvc1", {}, {}, w, h}; }

hb::Item Grid(std::uint32_t id, unsigned rows, unsigned cols, std::uint32_t w, std::uint32_t h,
              std::vector<std::uint32_t> tiles) {
    return {id, "grid", hb::GridData(rows, cols, w, h), std::move(tiles), w, h};
}

hb::Item Overlay(std::uint32_t id, std::uint32_t w, std::uint32_t h, std::vector<std::uint32_t> layers) {
    const unsigned n = unsigned(layers.size());
    return {id, "iovl", hb::OverlayData(w, h, n), std::move(layers), w, h};
}

}  // namespace

TEST(HeifBoxes, EveryItemTheDecodeReachesIsMeasured) {
    constexpr std::size_t kLimit = std::size_t(64) << 20;  // 16 megapixels at 4 bytes
    struct Case {
        const char* name;
        std::vector<hb::Item> items;  // the first is the primary
        std::string problem;          // the start of the reason; empty: accepted
        bool overLimit = false;
    };
    // The overlay of the first finding: its data declares 23280 x 32452.
    hb::Item hugeOverlay = Overlay(3, 64, 48, {1});
    hugeOverlay.Data = hb::OverlayData(23280, 32452, 1);
    hb::Item noSize = Coded(1);
    noSize.Width = noSize.Height = 0;
    std::vector<std::uint32_t> many(255 * 255, 1);
    std::vector<hb::Item> chain;  // grid 10 -> grid 11 -> ... -> the tile
    for (std::uint32_t id = 10; id < 16; ++id) chain.push_back(Grid(id, 1, 1, 64, 48, {id + 1}));
    chain.back().Tiles = {1};
    chain.push_back(Coded(1));
    hb::Item alpha = Coded(9, 4000, 4000);
    alpha.AuxiliaryOf = 2;
    const Case cases[] = {
        {"a 1 x 1 grid cropping its tile", {Grid(2, 1, 1, 64, 48, {1}), Coded(1)}, ""},
        {"a 1 x 2 grid of one tile twice", {Grid(2, 1, 2, 128, 48, {1, 1}), Coded(1)}, ""},
        {"a grid whose tile is an overlay of the tile", {Grid(2, 1, 1, 64, 48, {3}), Overlay(3, 64, 48, {1}), Coded(1)}, ""},
        {"a tile that is an overlay declaring 23280 x 32452",
         {Grid(2, 1, 1, 64, 48, {3}), hugeOverlay, Coded(1)},
         "l'image composée déclare 23280 x 32452 pixels, plus que sa taille (64 x 48)"},
        {"the same overlay with a size box to match",
         {Grid(2, 1, 1, 64, 48, {3}), Overlay(3, 23280, 32452, {1}), Coded(1)},
         "un élément déclare 23280 x 32452 pixels, plus que la limite des images", true},
        {"a tile far larger than its grid", {Grid(2, 1, 1, 64, 48, {3}), Overlay(3, 2000, 2000, {1}), Coded(1)},
         "l'élément 3 (2000 x 2000) dépasse sa place dans l'image composée 2 (64 x 48, 1 x 1 tuiles)"},
        {"a second column of tiles outside the output", {Grid(2, 1, 2, 64, 48, {1, 1}), Coded(1)},
         "l'élément 1 (64 x 64) dépasse sa place"},
        {"a grid of 65025 tiles", {Grid(2, 255, 255, 64, 48, many), Coded(1)},
         "l'image composée 2 compte 65025 tuiles, au plus 4096"},
        // 144 decodes of one tile asked by a file of 4 KB.
        {"a grid repeating one tile more than the file pays for",
         {Grid(2, 12, 12, 768, 768, std::vector<std::uint32_t>(144, 1)), Coded(1)},
         "144 décodages de tuiles demandés par un fichier de "},
        {"grids nested seven deep", chain, "images composées imbriquées sur plus de 4 niveaux"},
        {"a grid that is its own tile", {Grid(2, 1, 2, 128, 48, {1, 2}), Coded(1)},
         "l'image composée 2 se contient elle-même"},
        {"a tile without a size box", {Grid(2, 1, 1, 64, 48, {1}), noSize}, "l'élément 1 n'a pas de taille"},
        {"an alpha image larger than its picture", {Grid(2, 1, 1, 64, 48, {1}), Coded(1), alpha},
         "l'élément 9 (4000 x 4000) dépasse sa place"},
        {"a coded primary item", {Coded(1)}, ""},
    };
    vx::THeifItemLimits limits;
    limits.PictureBytes = kLimit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const hb::Bytes file = hb::Build(c.items.front().Id, c.items, PhotoTile());
        vxtest::KeepCase("heic", file);
        const vx::THeifItemCheck check = vx::CheckHeifItems(file, limits);
        EXPECT_EQ(check.Problem.substr(0, c.problem.size()), c.problem) << check.Problem;
        EXPECT_EQ(check.Problem.empty(), c.problem.empty()) << check.Problem;
        EXPECT_EQ(check.OverLimit, c.overLimit);
    }
}

TEST(HeifBoxes, ACodedStreamLargerThanItsSizeBoxIsRefused) {
    // The size the stream's sequence parameter set codes, against the
    // item's size box: a 4096 x 4096 stream (heif/solid4096.heic) behind a
    // box of 64 x 64, alone or as a grid's tile, is refused; within a
    // coding block's padding of its box, or over the picture limit, as the
    // other sizes are.
    const hb::Tile solid = hb::TileOf(vxtest::ReadFileBytes(vxtest::DataPath("heif/solid4096.heic")));
    struct Case {
        const char* name;
        std::vector<hb::Item> items;
        const hb::Tile& tile;
        std::string problem;
        bool overLimit = false;
    };
    const Case cases[] = {
        {"a coded primary", {Coded(1)}, solid, "l'élément 1 est codé en 4096 x 4096, plus que sa taille (64 x 64)"},
        {"a grid's tile", {Grid(2, 1, 1, 64, 48, {1}), Coded(1)}, solid,
         "l'élément 1 est codé en 4096 x 4096, plus que sa taille (64 x 64)"},
        {"a box of the stream's size", {Coded(1, 4096, 4096)}, solid, ""},
        {"a box a coding block smaller", {Coded(1, 4000, 4000)}, solid, ""},
        {"the photo's stream behind a small box", {Coded(1, 16, 16)}, PhotoTile(), ""},
        {"a stream over the picture limit", {Coded(1, 4096, 4096)}, solid,
         "un élément déclare 4096 x 4096 pixels, plus que la limite des images", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vx::THeifItemLimits limits;
        limits.PictureBytes = c.overLimit ? std::size_t(32) << 20 : std::size_t(256) << 20;
        const hb::Bytes file = hb::Build(c.items.front().Id, c.items, c.tile);
        vxtest::KeepCase("heic", file);
        const vx::THeifItemCheck check = vx::CheckHeifItems(file, limits);
        EXPECT_EQ(check.Problem, c.problem);
        EXPECT_EQ(check.OverLimit, c.overLimit);
    }
}

TEST(HeifBoxes, AnAv1SequenceLargerThanItsSizeBoxIsRefused) {
    // An AV1 item's sequence header (in its data) allows 4096 x 4096
    // frames (heif/gradient4096.avif); its size box, set to 64 x 64, made
    // libheif decode 4096 x 4096 (306 MB) before the size was judged.
    const hb::Bytes file = vxtest::ReadFileBytes(vxtest::DataPath("heif/gradient4096.avif"));
    const hb::Bytes ispe = {'i', 's', 'p', 'e'};
    const std::size_t at = std::size_t(std::search(file.begin(), file.end(), ispe.begin(), ispe.end()) - file.begin());
    ASSERT_LT(at + 16, file.size());
    vx::THeifItemLimits limits;
    limits.PictureBytes = std::size_t(256) << 20;
    EXPECT_EQ(vx::CheckHeifItems(file, limits).Problem, "");
    hb::Bytes small = file;
    for (const std::size_t field : {at + 8, at + 12}) small[field + 3] = 64, small[field + 2] = 0, small[field + 1] = 0;
    vxtest::KeepCase("avif", small);
    EXPECT_EQ(vx::CheckHeifItems(small, limits).Problem, "l'élément 1 est codé en 4096 x 4096, plus que sa taille (64 x 64)");
}

TEST(HeifBoxes, ReferencesAreReadAsTheLibraryReadsThem) {
    // libheif reads the reference boxes one after the other from where the
    // last item number ended, whatever size a box declares. A first 'dimg'
    // box declared to span the whole reference box hid the rest of a chain
    // of grids from a reader that skipped to its end (a fuzzer's input,
    // decoded into three planes of 217 MB).
    std::vector<hb::Item> chain;
    for (std::uint32_t id = 10; id < 16; ++id) chain.push_back(Grid(id, 1, 1, 64, 48, {id + 1}));
    chain.back().Tiles = {1};
    chain.push_back(Coded(1));
    const hb::Bytes built = hb::Build(10, chain, PhotoTile());
    const hb::Bytes iref = {'i', 'r', 'e', 'f'}, dimg = {'d', 'i', 'm', 'g'};
    const auto at = std::search(built.begin(), built.end(), iref.begin(), iref.end());
    const std::size_t irefSize = std::size_t(at[-2]) << 8 | at[-1];
    const std::size_t first = std::size_t(std::search(at, built.end(), dimg.begin(), dimg.end()) - built.begin()) - 4;
    vx::THeifItemLimits limits;
    limits.PictureBytes = std::size_t(64) << 20;
    // The first box covering every reference, then declared longer than
    // the reference box itself.
    for (const std::size_t size : {irefSize - 12, std::size_t(0x270E)}) {
        SCOPED_TRACE(size);
        hb::Bytes file = built;
        file[first + 2] = std::uint8_t(size >> 8);
        file[first + 3] = std::uint8_t(size);
        vxtest::KeepCase("heic", file);
        EXPECT_EQ(vx::CheckHeifItems(file, limits).Problem, "images composées imbriquées sur plus de 4 niveaux");
    }
}

TEST(HeifBoxes, EveryMetaBoxIsJudged) {
    // A fuzzer's input: a first 'meta' box without item types, then a
    // whole one whose primary overlay declares 28524 x 29234. libheif takes
    // the last; a reader of the first one let it through.
    hb::Item huge = Overlay(3, 64, 48, {1});
    huge.Data = hb::OverlayData(23280, 32452, 1);
    const hb::Bytes hostile = hb::Build(3, {huge, Coded(1)}, PhotoTile());
    const hb::Bytes first = Meta(Cat({Pitm(1), Iloc({{1, 0, 0, 0}})}));
    const std::size_t ftyp = std::size_t(hostile[3]);
    hb::Bytes file(hostile.begin(), hostile.begin() + long(ftyp));
    file.insert(file.end(), first.begin(), first.end());
    file.insert(file.end(), hostile.begin() + long(ftyp), hostile.end());
    vxtest::KeepCase("heic", file);
    vx::THeifItemLimits limits;
    limits.PictureBytes = std::size_t(64) << 20;
    EXPECT_EQ(vx::CheckHeifItems(file, limits).Problem,
              "l'image composée déclare 23280 x 32452 pixels, plus que sa taille (64 x 48)");
    EXPECT_TRUE(vx::CheckHeifItems(hb::Bytes(hostile.begin(), hostile.begin() + long(ftyp)), limits).Problem.empty());
}
