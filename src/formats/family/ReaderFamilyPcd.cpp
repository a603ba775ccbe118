#include "formats/family/ReaderFamilyPcd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/family/ReaderFamily.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TPCDGraphic, &TBitmap::StaticClass())

namespace {

constexpr std::int64_t kSignatureOffset = 2048;
constexpr std::int64_t kOrientationOffset = 194635;

struct TPcdImage {
    int Width, Height;
    std::int64_t Offset;
};

// The three resolutions stored uncompressed, landscape.
const TPcdImage kImages[3] = {{192, 128, 8192}, {384, 256, 47104}, {768, 512, 196608}};

// One pixel of luma and chroma to blue, green, red.
inline void YccToBgr(unsigned Y, unsigned a, unsigned b, std::uint8_t* bgr) {
    const double y = 1.3584 * Y, ca = double(a) - 156, cb = double(b) - 137;
    bgr[0] = Round255(y + 2.2179 * ca);
    bgr[1] = Round255(y - 0.9271435 * cb - 0.4302726 * ca);
    bgr[2] = Round255(y + 1.8215 * cb);
}

}  // namespace

TPcdHeader ReadPcdHeader(TStream& stream) {
    TPcdHeader h;
    h.FileBytes = std::uint64_t(stream.Remaining());
    stream.Skip(kSignatureOffset);
    stream.ReadBuffer(h.Signature, sizeof h.Signature);
    if (std::memcmp(h.Signature, "PCD_IPI", 7) != 0) return h;  // not an image pack: nothing more to read
    stream.Skip(kOrientationOffset - kSignatureOffset - std::int64_t(sizeof h.Signature));
    h.Orientation = stream.ReadU8();
    return h;
}

TPcdLayout CheckPcdHeader(const TPcdHeader& h, unsigned resolution) {
    if (std::memcmp(h.Signature, "PCD_IPI", 7) != 0) throw Exception("PCD: wrong image format.");
    if (resolution > 2) throw Exception("PCD: image size currently not supported");
    const TPcdImage& img = kImages[resolution];
    TPcdLayout lay;
    lay.Width = img.Width;
    lay.Height = img.Height;
    lay.DataOffset = img.Offset;
    lay.Orientation = h.Orientation & 3u;
    // Orientation: 0 landscape, 1 a quarter turn counter-clockwise, 2 a half
    // turn, 3 a quarter turn clockwise.
    const bool portrait = lay.Orientation == 1 || lay.Orientation == 3;
    lay.BitmapWidth = portrait ? img.Height : img.Width;
    lay.BitmapHeight = portrait ? img.Width : img.Height;
    // Every row pair is 3 x width bytes; the file must hold them all.
    const std::uint64_t end = std::uint64_t(img.Offset) + std::uint64_t(img.Height / 2) * 3 * std::uint64_t(img.Width);
    if (end > h.FileBytes) throw EReadError();
    return lay;
}

namespace {

void DecodePcd(TStream& stream, std::int64_t base, const TPcdLayout& lay, TBitmap& bitmap) {
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(lay.BitmapWidth, lay.BitmapHeight);
    const int w = lay.Width, h = lay.Height, half = w / 2;
    const unsigned o = lay.Orientation;

    // One row pair: two luma rows, two chroma rows of half width; each
    // chroma row carries one more sample, a copy of its last, so that the
    // right-most odd column interpolates with itself.
    std::vector<std::uint8_t> luma(2 * std::size_t(w));
    std::vector<std::uint8_t> A(half + 1), B(half + 1), An(half + 1), Bn(half + 1);
    std::vector<std::uint8_t> upper(3 * std::size_t(w)), lower(3 * std::size_t(w));
    const std::int64_t pairBytes = 3 * std::int64_t(w);
    for (int y = 0; y < h; y += 2) {
        const std::int64_t pair = base + lay.DataOffset + (y / 2) * pairBytes;
        stream.SetPosition(pair);
        stream.ReadBuffer(luma.data(), luma.size());
        stream.ReadBuffer(A.data(), half);
        stream.ReadBuffer(B.data(), half);
        if (y + 2 < h) {
            stream.SetPosition(pair + pairBytes + 2 * w);
            stream.ReadBuffer(An.data(), half);
            stream.ReadBuffer(Bn.data(), half);
        } else {
            // The last pair interpolates with its own chroma.
            std::memcpy(An.data(), A.data(), half);
            std::memcpy(Bn.data(), B.data(), half);
        }
        A[half] = A[half - 1];
        B[half] = B[half - 1];
        An[half] = An[half - 1];
        Bn[half] = Bn[half - 1];

        for (int k = 0; k < half; ++k) {
            const int x = 2 * k;
            const unsigned a0 = A[k], a1 = (A[k] + A[k + 1]) >> 1;
            const unsigned b0 = B[k], b1 = (B[k] + B[k + 1]) >> 1;
            const unsigned la0 = (A[k] + An[k]) >> 1, la1 = (A[k] + A[k + 1] + An[k] + An[k + 1]) >> 2;
            const unsigned lb0 = (B[k] + Bn[k]) >> 1, lb1 = (B[k] + B[k + 1] + Bn[k] + Bn[k + 1]) >> 2;
            YccToBgr(luma[x], a0, b0, &upper[3 * x]);
            YccToBgr(luma[x + 1], a1, b1, &upper[3 * (x + 1)]);
            YccToBgr(luma[w + x], la0, lb0, &lower[3 * x]);
            YccToBgr(luma[w + x + 1], la1, lb1, &lower[3 * (x + 1)]);
        }

        switch (o) {
            case 0:
                std::memcpy(bitmap.ScanLine(y), upper.data(), upper.size());
                std::memcpy(bitmap.ScanLine(y + 1), lower.data(), lower.size());
                break;
            case 2:
                // Half turn: the last landscape row at the top, right to left.
                for (int x = 0; x < w; ++x) {
                    std::memcpy(bitmap.ScanLine(h - 1 - y) + 3 * (w - 1 - x), &upper[3 * x], 3);
                    std::memcpy(bitmap.ScanLine(h - 2 - y) + 3 * (w - 1 - x), &lower[3 * x], 3);
                }
                break;
            default: {
                // Quarter turns: landscape column x becomes a bitmap row, the
                // row pair two bitmap columns.
                const int col = o == 1 ? y : h - 2 - y;
                for (int x = 0; x < w; ++x) {
                    std::uint8_t* d = bitmap.ScanLine(o == 1 ? w - 1 - x : x) + 3 * col;
                    if (o == 1) {
                        std::memcpy(d, &upper[3 * x], 3);
                        std::memcpy(d + 3, &lower[3 * x], 3);
                    } else {
                        std::memcpy(d, &lower[3 * x], 3);
                        std::memcpy(d + 3, &upper[3 * x], 3);
                    }
                }
                break;
            }
        }
    }
}

}  // namespace

void TPCDGraphic::LoadFromStream(TStream& stream) {
    Clear();
    const std::int64_t base = stream.Position();
    const TPcdHeader header = ReadPcdHeader(stream);
    const TPcdLayout layout = CheckPcdHeader(header, Resolution);
    DecodePcd(stream, base, layout, *this);
    Changed();
}

bool TPCDGraphic::ReadInfo(TStream& stream, TPictureInfo& info) {
    const TPcdLayout layout = CheckPcdHeader(ReadPcdHeader(stream), Resolution);
    FillPictureInfo(info, layout.BitmapWidth, layout.BitmapHeight, TPixelFormat::pf24bit, false);
    return true;
}

}  // namespace vx
