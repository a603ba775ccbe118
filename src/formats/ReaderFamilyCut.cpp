#include <algorithm>
#include <filesystem>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/ReaderFamily.h"
#include "formats/ReaderFamilyCut.h"
#include "platform/FileInfo.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TCUTGraphic, &TBitmap::StaticClass())

namespace {

constexpr std::size_t kBlockSize = 512;
constexpr std::size_t kFirstRecord = 40;     // records start here in the first block
constexpr std::size_t kLastRecordStart = 506;  // a record starting later goes to the next block
constexpr std::size_t kRecordSize = 6;

inline std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// Reads the next 512-byte block of the palette file. A file that ends inside
// a block leaves the rest of it zero, so its missing entries come out black.
void ReadBlock(TStream& stream, std::uint8_t* block) {
    std::fill(block, block + kBlockSize, std::uint8_t(0));
    std::size_t got = 0;
    while (got < kBlockSize) {
        const std::size_t n = stream.Read(block + got, kBlockSize - got);
        if (n == 0) break;
        got += n;
    }
}

// A Dr. Halo palette file: the highest index (16-bit) at byte 12 of the first
// block and records of red, green, blue (16-bit each, the low byte used) from
// byte 40, continued block after block. Entries past the 256 a picture can
// use are not read.
TPalette ReadHaloPalette(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    std::uint8_t block[kBlockSize];
    ReadBlock(stream, block);
    const std::size_t count = std::min<std::size_t>(std::size_t(Le16(block + 12)) + 1, 256);
    TPalette palette(count);
    std::size_t at = kFirstRecord;
    for (std::size_t i = 0; i < count; ++i) {
        if (at > kLastRecordStart) {
            ReadBlock(stream, block);
            at = 0;
        }
        palette[i] = {block[at], block[at + 2], block[at + 4], 0};
        at += kRecordSize;
    }
    return palette;
}

}  // namespace

void TCUTGraphic::LoadFromFile(const std::string& fileName) {
    paletteFileName_ = ChangeFileExt(fileName, ".pal");
    TBitmap::LoadFromFile(fileName);
}

void TCUTGraphic::LoadFromStream(TStream& stream) {
    Clear();
    SetPixelFormat(TPixelFormat::pf8bit);
    std::uint8_t h[6];
    stream.ReadBuffer(h, sizeof h);
    const int width = Le16(h), height = Le16(h + 2);  // then a reserved value

    std::error_code ec;
    const bool hasPaletteFile = !paletteFileName_.empty() && std::filesystem::is_regular_file(paletteFileName_, ec);
    const TPalette palette = hasPaletteFile ? ReadHaloPalette(paletteFileName_) : GrayRampPalette();

    CheckPictureBytes(std::size_t(stream.Remaining()));
    const std::vector<std::uint8_t> data = ReadRemaining(stream);

    SetSize(width, height);
    SetPalette(palette);
    if (Empty()) return;

    // Rows top to bottom; the decoder stops after each row's terminating zero.
    // What the data does not cover stays index 0.
    TCUTRLE decoder;
    std::span<const std::uint8_t> rest(data);
    const std::size_t w = std::size_t(width);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = ScanLine(y);
        std::fill(row, row + w, std::uint8_t(0));
        const TDecodeResult r = decoder.Decode(rest, std::span<std::uint8_t>(row, w));
        rest = rest.subspan(r.Consumed);
    }
    Changed();
}

}  // namespace vx
