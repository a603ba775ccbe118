// Writes the HEIF files of the first nesting findings with the tests' box
// writer (tests/formats/HeifBuilder.h), around photo.heic's coded tile:
//   grid-of-huge-overlay.heic   a 64 x 48 grid whose tile is an overlay
//                               declaring 23280 x 32452 (size box 64 x 48)
//   overlay-sized-to-match.heic the same overlay with a size box to match
//   grid-65025-tiles.heic       a 255 x 255 grid of one tile (130 KB)
//   grids-nested-deep.heic      six grids inside each other
//   grid-own-tile.heic          a grid listing itself as its second tile
//   alpha-larger-than-picture.heic  an alpha image of 4000 x 4000
// usage (from the repository's root):
//   g++ -std=c++20 -I tests tests/data/heif/nested.cpp -o /tmp/nested && /tmp/nested tests/data/heif/photo.heic DIR
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "formats/HeifBuilder.h"

namespace hb = vxtest::heif;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: nested PHOTO.heic FOLDER\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const hb::Bytes photo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const hb::Tile tile = hb::TileOf(photo);
    const std::string dir = argv[2];
    auto grid = [](std::uint32_t id, unsigned rows, unsigned cols, std::uint32_t w, std::uint32_t h,
                   std::vector<std::uint32_t> tiles) {
        return hb::Item{id, "grid", hb::GridData(rows, cols, w, h), std::move(tiles), w, h};
    };
    const hb::Item coded{1, "hvc1", {}, {}, 64, 64};
    auto write = [&](const char* name, const hb::Bytes& b) {
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
    };
    hb::Item huge{3, "iovl", hb::OverlayData(23280, 32452, 1), {1}, 64, 48};
    write("grid-of-huge-overlay.heic", hb::Build(2, {grid(2, 1, 1, 64, 48, {3}), huge, coded}, tile));
    huge.Width = 23280;
    huge.Height = 32452;
    write("overlay-sized-to-match.heic", hb::Build(2, {grid(2, 1, 1, 64, 48, {3}), huge, coded}, tile));
    write("grid-65025-tiles.heic",
          hb::Build(2, {grid(2, 255, 255, 64, 48, std::vector<std::uint32_t>(65025, 1)), coded}, tile));
    std::vector<hb::Item> chain;
    for (std::uint32_t id = 10; id < 16; ++id) chain.push_back(grid(id, 1, 1, 64, 48, {id + 1}));
    chain.back().Tiles = {1};
    chain.push_back(coded);
    write("grids-nested-deep.heic", hb::Build(10, chain, tile));
    write("grid-own-tile.heic", hb::Build(2, {grid(2, 1, 2, 128, 48, {1, 2}), coded}, tile));
    hb::Item alpha{9, "hvc1", {}, {}, 4000, 4000};
    alpha.AuxiliaryOf = 2;
    write("alpha-larger-than-picture.heic", hb::Build(2, {grid(2, 1, 1, 64, 48, {1}), coded, alpha}, tile));
    return 0;
}
