#include "formats/family/ReaderFamilyCut.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "formats/Decompressors.h"
#include "formats/family/ReaderFamily.h"
#include "platform/FileInfo.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TCUTGraphic, &TBitmap::StaticClass())

namespace {

constexpr std::size_t kBlockSize = 512;
constexpr std::size_t kFirstRecord = 40;     // records start here in the first block
constexpr std::size_t kLastRecordStart = 506;  // a record starting later goes to the next block
constexpr std::size_t kRecordSize = 6;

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
    ByteReader header(block, kBlockSize);
    header.Seek(12);
    const std::size_t count = std::min<std::size_t>(std::size_t(header.ReadU16LE()) + 1, 256);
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

TCutHeader ReadCutHeader(TStream& stream) {
    TCutHeader h;
    h.Width = stream.ReadU16LE();
    h.Height = stream.ReadU16LE();
    h.Reserved = stream.ReadU16LE();
    h.Remaining = std::uint64_t(stream.Remaining());
    return h;
}

void CheckCutHeader(const TCutHeader& h) {
    // The row data is held in memory while the rows are decoded.
    CheckPictureBytes(std::size_t(std::min<std::uint64_t>(h.Remaining, SIZE_MAX)));
    CheckPictureBytes(CheckedMul(AlignedRowBytes(h.Width, 8), h.Height));
}

void TCUTGraphic::LoadFromFile(const std::string& fileName) {
    paletteFileName_ = ChangeFileExt(fileName, ".pal");
    TBitmap::LoadFromFile(fileName);
}

void TCUTGraphic::LoadFromStream(TStream& stream) {
    Clear();
    SetPixelFormat(TPixelFormat::pf8bit);
    const TCutHeader header = ReadCutHeader(stream);

    std::error_code ec;
    const bool hasPaletteFile = !paletteFileName_.empty() && std::filesystem::is_regular_file(paletteFileName_, ec);
    const TPalette palette = hasPaletteFile ? ReadHaloPalette(paletteFileName_) : GrayRampPalette();

    CheckCutHeader(header);
    const std::vector<std::uint8_t> data = ReadRemaining(stream);

    const int width = header.Width, height = header.Height;
    SetSize(width, height);
    SetPalette(palette);
    if (!Empty()) {
        // Rows top to bottom; the decoder stops after each row's terminating
        // zero. What the data does not cover stays index 0.
        TCUTRLE decoder;
        std::span<const std::uint8_t> rest(data);
        const std::size_t w = std::size_t(width);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = ScanLine(y);
            std::fill(row, row + w, std::uint8_t(0));
            const TDecodeResult r = decoder.Decode(rest, std::span<std::uint8_t>(row, w));
            rest = rest.subspan(r.Consumed);
        }
    }
    Changed();
}

bool TCUTGraphic::ReadInfo(TStream& stream, TPictureInfo& info) {
    const TCutHeader header = ReadCutHeader(stream);
    CheckCutHeader(header);
    FillPictureInfo(info, header.Width, header.Height, TPixelFormat::pf8bit, false);
    return true;
}

}  // namespace vx
