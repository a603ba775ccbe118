// The spatial effects that build the effect bitmap from the loaded picture.
// Each works in place on the rows of a 24-bit bitmap, channel by channel,
// and keeps every read and write inside the bitmap whatever its size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "convert/Effects.h"

namespace vx {

namespace {
using i64 = std::int64_t;

void Make24(TBitmap& bitmap) {
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit) bitmap.SetPixelFormat(TPixelFormat::pf24bit);
}

std::uint8_t* Px(std::uint8_t* row, i64 x) { return row + 3 * x; }
const std::uint8_t* Px(const std::uint8_t* row, i64 x) { return row + 3 * x; }

// Row pointers, top row first, fetched once.
template <typename Bitmap>
auto RowPointers(Bitmap& bitmap) {
    using Ptr = decltype(bitmap.ScanLine(0));
    std::vector<Ptr> rows(std::size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y) rows[std::size_t(y)] = bitmap.ScanLine(y);
    return rows;
}

// One emboss row against its partner row (which may be the row itself).
void EmbossRow(std::uint8_t* row, const std::uint8_t* partner, int width) {
    for (int x = 0; x + 3 < width; ++x)
        for (int c = 0; c < 3; ++c) {
            const int v = row[3 * x + c] + 255 - partner[3 * (x + 3) + c];
            row[3 * x + c] = std::uint8_t(v >> 1);
        }
    for (int x = std::max(0, width - 3); x < width; ++x)
        for (int c = 0; c < 3; ++c) {
            const int v = row[3 * x + c] + 255 - partner[3 * x + c];
            row[3 * x + c] = std::uint8_t(v >> 1);
        }
}
}  // namespace

void EmbossBitmap(TBitmap& bitmap) {
    Make24(bitmap);
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (w == 0 || h == 0) return;
    for (int y = 0; y + 1 < h; ++y) EmbossRow(bitmap.ScanLine(y), bitmap.ScanLine(y + 1), w);
    // The last row looks up at the row above it, already processed; a single
    // row has no other row and is compared with itself.
    EmbossRow(bitmap.ScanLine(h - 1), bitmap.ScanLine(h >= 2 ? h - 2 : h - 1), w);
}

void MosaicBitmap(TBitmap& bitmap, int blockSize) {
    Make24(bitmap);
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (blockSize <= 0 || w == 0 || h == 0) return;
    const i64 n = blockSize;
    std::vector<std::uint8_t> colours;
    for (i64 top = 0; top < h; top += n) {
        // The top-left pixel of every block of this band, before any is painted.
        const std::uint8_t* first = bitmap.ScanLine(int(top));
        colours.clear();
        for (i64 left = 0; left < w; left += n) colours.insert(colours.end(), Px(first, left), Px(first, left) + 3);
        const i64 bottom = std::min<i64>(top + n, h);
        for (i64 y = top; y < bottom; ++y) {
            std::uint8_t* row = bitmap.ScanLine(int(y));
            for (i64 x = 0; x < w; ++x) std::memcpy(Px(row, x), &colours[std::size_t(3 * (x / n))], 3);
        }
    }
}

void SplitBlurBitmap(TBitmap& bitmap, int distance) {
    Make24(bitmap);
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (distance <= 0 || w == 0 || h == 0) return;
    const i64 a = distance;
    auto rows = RowPointers(bitmap);
    for (i64 y = 0; y < h; ++y) {
        const std::uint8_t* up = rows[std::size_t(y - a < 0 ? y : y - a)];
        const std::uint8_t* down = rows[std::size_t(y + a < h ? y + a : y)];
        std::uint8_t* row = rows[std::size_t(y)];
        for (i64 x = 0; x < w; ++x) {
            const i64 left = x - a < 0 ? x : x - a;
            const i64 right = x + a < w ? x + a : x;
            for (int c = 0; c < 3; ++c) {
                const int sum = Px(up, left)[c] + Px(down, left)[c] + Px(up, right)[c] + Px(down, right)[c];
                Px(row, x)[c] = std::uint8_t(sum >> 2);
            }
        }
    }
}

void SmoothBitmap(TBitmap& bitmap) {
    Make24(bitmap);
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    for (int y = 1; y + 1 < h; ++y) {
        const std::uint8_t* up = bitmap.ScanLine(y - 1);
        const std::uint8_t* down = bitmap.ScanLine(y + 1);
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 1; x + 1 < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int sum = Px(up, x)[c] + Px(down, x)[c] + Px(row, x - 1)[c] + Px(row, x + 1)[c];
                Px(row, x)[c] = std::uint8_t(sum >> 2);
            }
    }
}

void TraceContours(TBitmap& bitmap, int passes) {
    Make24(bitmap);
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (passes <= 0 || w == 0 || h == 0) return;
    // The comparison copy: the picture reduced to the 256-colour palette; it
    // never changes, the marks go into the 24-bit bitmap.
    TBitmap copy(bitmap);
    copy.SetPixelFormat(TPixelFormat::pf8bit);
    const auto index = RowPointers(std::as_const(copy));
    auto marks = RowPointers(bitmap);

    // The key index is kept over all passes and rows.
    int key = 0;
    bool haveKey = false;
    auto mark = [&](int x, int y) { std::memset(Px(marks[std::size_t(y)], x), 0, 3); };
    auto rule = [&](int px, int py, int qx, int qy) {
        const int ip = index[std::size_t(py)][px];
        const int iq = index[std::size_t(qy)][qx];
        if (ip == iq) return;
        if (!haveKey) {
            key = iq;
            haveKey = true;
            mark(px, py);
        } else if (ip != key) {
            mark(px, py);
        } else {
            mark(qx, qy);
        }
    };
    for (int pass = 1; pass <= passes; ++pass) {
        for (int y = 0; y + 2 <= h; ++y)
            for (int x = 0; x + 3 <= w; ++x) {
                rule(x, y, x + 1, y);
                rule(x, y, x, y + 1);
            }
        if (pass < 2) continue;
        for (int y = h - 1; y >= 1; --y)
            for (int x = w - 1; x >= 2; --x) {
                rule(x, y, x - 1, y);
                rule(x, y, x, y - 1);
            }
    }
}

void ShrinkBilinear(const TBitmap& source, TBitmap& dest) {
    TBitmap converted;
    const TBitmap* src = &source;
    if (source.PixelFormat() != TPixelFormat::pf24bit) {
        converted = To24Bit(source);
        src = &converted;
    }
    Make24(dest);
    const int sw = src->Width();
    const int sh = src->Height();
    const int dw = dest.Width();
    const int dh = dest.Height();
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
    constexpr i64 kOne = 32768;
    const i64 xs = i64(sw - 1) * kOne / dw;
    const i64 ys = i64(sh - 1) * kOne / dh;
    i64 sy = 0;
    for (int dy = 0; dy < dh; ++dy, sy += ys) {
        // sx and sy stay below (size - 1) * 32768, so index + 1 stays inside;
        // a source of one row or column uses that row or column twice.
        const i64 iy = std::min<i64>(sy / kOne, sh - 1);
        const i64 fy = sy % kOne;
        const std::uint8_t* row0 = src->ScanLine(int(iy));
        const std::uint8_t* row1 = src->ScanLine(int(std::min<i64>(iy + 1, sh - 1)));
        std::uint8_t* out = dest.ScanLine(dy);
        i64 sx = 0;
        for (int dx = 0; dx < dw; ++dx, sx += xs) {
            const i64 ix = std::min<i64>(sx / kOne, sw - 1);
            const i64 ix1 = std::min<i64>(ix + 1, sw - 1);
            const i64 fx = sx % kOne;
            const i64 w01 = fx * (kOne - fy) / kOne;
            const i64 w00 = (kOne - fy) - w01;
            const i64 w11 = fx * fy / kOne;
            const i64 w10 = fy - w11;
            for (int c = 0; c < 3; ++c) {
                const i64 v = Px(row0, ix)[c] * w00 + Px(row0, ix1)[c] * w01 + Px(row1, ix)[c] * w10 +
                              Px(row1, ix1)[c] * w11;
                Px(out, dx)[c] = std::uint8_t(v / kOne);
            }
        }
    }
}

void TileBitmap(TBitmap& bitmap, const TBitmap& original, int tileWidth, int tileHeight) {
    Make24(bitmap);
    if (tileWidth <= 0 || tileHeight <= 0 || bitmap.Empty() || original.Empty()) return;
    TBitmap tile(tileWidth, tileHeight, TPixelFormat::pf24bit);
    ShrinkBilinear(original, tile);
    // Tiles at (i * tw, j * th) from the top-left corner, clipped at the edges.
    const int w = bitmap.Width();
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* from = tile.ScanLine(y % tileHeight);
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < w; x += tileWidth) {
            const int n = std::min(tileWidth, w - x);
            std::memcpy(Px(row, x), from, 3 * std::size_t(n));
        }
    }
}

int MosaicStoredValue(int value, const TGraphic* picture) {
    int v = std::max(value, 0);
    if (picture) v = std::min(v, std::max(picture->Width(), picture->Height()));
    return v;
}

TTileRule TileRuleFor(int value, const TGraphic* picture) {
    if (value <= 0) return {0, 10, 10};
    TTileRule rule{value, 10, 10};
    if (!picture) return rule;
    const int w = picture->Width();
    const int h = picture->Height();
    rule.TileHeight = std::max(10, h / value);
    rule.TileWidth = std::max(10, w / value);
    if (rule.TileHeight == 10 && rule.TileWidth == 10) rule.Stored = std::max(w, h) / 10;
    return rule;
}

}  // namespace vx
