// PNG row filters: the predictor's tie order, the vector unfiltering against
// the byte-wise one, and filtering followed by unfiltering.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "formats/png/PngFilter.h"

using namespace vx;

TEST(PngFilter, PaethPredictorTieOrder) {
    struct Case {
        int a, b, c, want;
    } cases[] = {
        {10, 10, 10, 10},  // all equal: a
        {20, 10, 10, 20},  // p = 20: a exactly
        {10, 20, 10, 20},  // p = 20: b exactly
        {10, 10, 20, 10},  // p = 0: a and b tie at 10, a wins
        {0, 0, 255, 0},
        {200, 100, 150, 150},  // p = 150: c exactly
        {100, 200, 150, 150},
        {0, 255, 128, 128},  // pa = 127, pb = 128, pc = 1: c
        {255, 0, 128, 128},
        {3, 7, 5, 5},  // p = 5: c; a and b tie at 2 but c is closer
        {3, 5, 4, 4},  // p = 4: pa = 1, pb = 1, pc = 0
        {4, 6, 3, 6},  // p = 7: pa = 3, pb = 1, pc = 4: b
    };
    for (const Case& c : cases)
        EXPECT_EQ(PaethPredictor(c.a, c.b, c.c), c.want) << c.a << "," << c.b << "," << c.c;
}

TEST(PngFilter, VectorUnfilteringIsTheBytewiseOne) {
    // Every filter type, the unknown ones included, for every pixel size,
    // over random rows whose lengths include a single pixel and rows ending
    // in a part of a pixel; runs of equal bytes give the Paeth ties.
    std::mt19937 rng(18);
    for (unsigned bpp : {1u, 2u, 3u, 4u, 6u, 8u})
        for (std::uint8_t type = 0; type <= 6; ++type)
            for (std::size_t n : {std::size_t(bpp), std::size_t(2 * bpp), std::size_t(bpp * 5 + 1), std::size_t(997),
                                  std::size_t(9000)}) {
                for (int round = 0; round < 4; ++round) {
                    std::vector<std::uint8_t> row(n), prev(n);
                    const unsigned span = round == 0 ? 256 : round == 1 ? 4 : 256;
                    for (auto& v : row) v = std::uint8_t(rng() % span);
                    for (auto& v : prev) v = round == 3 ? 0 : std::uint8_t(rng() % span);
                    std::vector<std::uint8_t> a = row, b = row, c = row;
                    UnfilterRow(type, a.data(), prev.data(), n, bpp);
                    UnfilterRowSse2(type, c.data(), prev.data(), n, bpp);
                    UnfilterRowBytewise(type, b.data(), prev.data(), n, bpp);
                    ASSERT_EQ(a, b) << "bpp " << bpp << " type " << int(type) << " n " << n << " round " << round;
                    ASSERT_EQ(c, b) << "SSE2 form, bpp " << bpp << " type " << int(type) << " n " << n;
                }
            }
}

TEST(PngFilter, UnfilteringUndoesFiltering) {
    std::mt19937 rng(7);
    for (unsigned bpp : {1u, 3u, 4u, 6u, 8u})
        for (std::uint8_t type = 0; type <= 4; ++type) {
            const std::size_t n = 24 * bpp + (bpp == 1 ? 5 : 0);
            std::vector<std::uint8_t> prev(n), row(n), filtered(n);
            for (auto& v : prev) v = std::uint8_t(rng());
            for (auto& v : row) v = std::uint8_t(rng());
            FilterRow(type, row.data(), prev.data(), filtered.data(), n, bpp);
            UnfilterRow(type, filtered.data(), prev.data(), n, bpp);
            EXPECT_EQ(filtered, row) << "bpp " << bpp << " type " << int(type);
        }
}
