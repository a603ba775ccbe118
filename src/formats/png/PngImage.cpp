// The IHDR chunk's fields and the image buffer it prepares. Its writer is in
// PngWriter.cpp.
#include "formats/png/PngImage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "formats/png/PngReader.h"
#include "platform/SafeMath.h"

namespace vx {

namespace {

std::vector<std::uint8_t> ZeroedBytes(std::size_t n) {
    try {
        return std::vector<std::uint8_t>(n, 0);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

bool IsGray(std::uint8_t colorType) { return colorType == COLOR_GRAYSCALE || colorType == COLOR_GRAYSCALEALPHA; }

// The gray ramp of count levels through the gamma table, entry n showing
// the level MulDiv(n, 255, count - 1).
TPalette GrayRamp(std::size_t count, const std::array<std::uint8_t, 256>& gamma) {
    TPalette palette;
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint8_t v = gamma[(n * 255 + (count - 1) / 2) / (count - 1)];
        palette.push_back({v, v, v, 0});
    }
    return palette;
}

}  // namespace

TPngHeader TChunkIHDR::Fields() const {
    TPngHeader h;
    h.Width = Width;
    h.Height = Height;
    h.BitDepth = BitDepth;
    h.ColorType = ColorType;
    h.CompressionMethod = CompressionMethod;
    h.FilterMethod = FilterMethod;
    h.InterlaceMethod = InterlaceMethod;
    return h;
}

void TChunkIHDR::SetFromFile(const TPngHeaderChunk& chunk) {
    name_ = "IHDR";
    ResizeData(std::uint32_t(chunk.Data.size()));
    std::copy(chunk.Data.begin(), chunk.Data.end(), data_.begin());
    const TPngHeader& h = chunk.Header;
    Width = h.Width;
    Height = h.Height;
    BitDepth = h.BitDepth;
    ColorType = h.ColorType;
    CompressionMethod = h.CompressionMethod;
    FilterMethod = h.FilterMethod;
    InterlaceMethod = h.InterlaceMethod;
}

bool TChunkIHDR::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    TPngHeaderChunk chunk;
    chunk.Header = ParsePngHeader(Bytes());
    chunk.Data.assign(Bytes().begin(), Bytes().end());
    SetFromFile(chunk);
    const TPngLayout layout = CheckPngHeader(chunk.Header);
    owner_->InterlaceMethod = InterlaceMethod;
    // Only the picture's own header, the first chunk, holds the image: a
    // buffer for any later one would never be decoded into or drawn.
    if (owner_->Header() == this) PrepareImageData(layout);
    return true;
}

void TChunkIHDR::Assign(const TChunk& source) {
    const auto* src = dynamic_cast<const TChunkIHDR*>(&source);
    if (!src) throw EPngError(pngmsg::CannotAssignChunk);
    TChunk::Assign(source);
    Width = src->Width;
    Height = src->Height;
    BitDepth = src->BitDepth;
    ColorType = src->ColorType;
    CompressionMethod = src->CompressionMethod;
    FilterMethod = src->FilterMethod;
    InterlaceMethod = src->InterlaceMethod;
    if (!src->HasImageData()) return;
    PrepareImageData();
    std::memcpy(image_.Bits(), src->image_.Bits(), image_.BitsSize());
    if (Paletted()) image_.SetPalette(src->image_.Palette());
    alpha_ = src->alpha_;
    lowBytes_ = src->lowBytes_;
    keyMask_ = src->keyMask_;
}

// ---------------------------------------------------------------------------
// Image buffer

std::size_t TChunkIHDR::BytesPerScanLine(std::uint32_t pixels) const { return PngRowBytes(Fields(), pixels); }

unsigned TChunkIHDR::BytesPerPixel() const {
    switch (ColorType) {
        case COLOR_GRAYSCALE: return BitDepth == 16 ? 2 : 1;
        case COLOR_RGB: return BitDepth * 3u / 8;
        case COLOR_GRAYSCALEALPHA: return BitDepth / 4u;
        case COLOR_RGBALPHA: return BitDepth / 2u;
        default: return 1;
    }
}

std::uint8_t* TChunkIHDR::LowByteRow(std::uint32_t y) {
    return lowBytes_.data() + std::size_t(Height - 1 - y) * image_.RowBytes();
}

const std::uint8_t* TChunkIHDR::LowByteRow(std::uint32_t y) const {
    return lowBytes_.data() + std::size_t(Height - 1 - y) * image_.RowBytes();
}

void TChunkIHDR::FreeImageData() {
    image_ = TBitmap();
    std::vector<std::uint8_t>().swap(alpha_);
    std::vector<std::uint8_t>().swap(lowBytes_);
    std::vector<std::uint8_t>().swap(keyMask_);
}

void TChunkIHDR::PrepareImageData() { PrepareImageData(Layout()); }

void TChunkIHDR::PrepareImageData(const TPngLayout& layout) {
    // The previous buffer is freed before the new one is sized.
    FreeImageData();
    TBitmap image(int(Width), int(Height), layout.PixelFormat);
    std::memset(image.Bits(), 0, image.BitsSize());
    std::vector<std::uint8_t> alpha = ZeroedBytes(layout.AlphaBytes);
    std::vector<std::uint8_t> low = ZeroedBytes(layout.LowBytes);
    if (layout.Paletted) {
        TPalette palette;
        if (IsGray(ColorType)) {
            palette = GrayRamp(std::size_t(1) << (BitDepth == 16 ? 8 : BitDepth), owner_->GammaTable());
            palette.resize(std::size_t(1) << layout.ImageBpp, TPaletteEntry{0, 0, 0, 0});
        } else {
            palette = HalftonePalette();
            palette.resize(std::min(palette.size(), std::size_t(1) << layout.ImageBpp));
        }
        image.SetPalette(palette);
    }
    image_ = std::move(image);
    alpha_ = std::move(alpha);
    lowBytes_ = std::move(low);
}

void TChunkIHDR::PrepareKeyMask() {
    const std::size_t bytes = CheckedMul(Width, Height);
    CheckPictureBytes(CheckedAdd(CheckedAdd(CheckedAdd(image_.BitsSize(), alpha_.size()), lowBytes_.size()), bytes));
    keyMask_ = ZeroedBytes(bytes);
}

void TChunkIHDR::RebuildGrayRamp() {
    if (!IsGray(ColorType) || !Paletted()) return;
    owner_->SetPalette(GrayRamp(std::size_t(1) << ImageBpp(), owner_->GammaTable()));
}

}  // namespace vx
