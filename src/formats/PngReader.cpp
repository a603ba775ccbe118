// TPNGObject and its chunks: the file's chunk sequence, the checks made on
// it, the chunk parsers and writers. The image buffer, the IDAT decoder and
// drawing are in PngDecode.cpp.
#include "formats/PngReader.h"

#include <cmath>
#include <cstring>

#include <zlib.h>

#include "formats/FormatModules.h"
#include "formats/Registry.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TPNGObject, nullptr)

namespace {

const std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Decompressed zTXt text larger than this is treated as damaged: a few
// hundred bytes of compressed data must not turn into gigabytes of text.
constexpr std::size_t kMaxTextBytes = std::size_t(16) << 20;

std::uint32_t GetBE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void PutBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// Reads exactly count bytes; a short read is an unexpected end of the file.
void ReadExact(TStream& stream, void* buffer, std::size_t count) {
    if (stream.Read(buffer, count) != count) throw EPngUnexpectedEnd();
}

bool IsGenericChunk(const TChunk& chunk) { return std::strcmp(chunk.ClassName(), "TChunk") == 0; }

// Splits "keyword\0rest" at the first zero byte.
void SplitKeyword(const std::uint8_t* data, std::size_t size, std::string& keyword, std::size_t& restStart) {
    const void* zero = std::memchr(data, 0, size);
    const std::size_t k = zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - data) : size;
    keyword.assign(reinterpret_cast<const char*>(data), k);
    restStart = zero ? k + 1 : size;
}

// Inflates a whole zlib stream; false when it is damaged, incomplete or too large.
bool InflateText(const std::uint8_t* data, std::size_t size, std::string& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    std::uint8_t buffer[16384];
    int ret = Z_OK;
    out.clear();
    while (ret == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        ret = inflate(&z, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) break;
        const std::size_t produced = sizeof buffer - z.avail_out;
        if (out.size() + produced > kMaxTextBytes) {
            ret = Z_MEM_ERROR;
            break;
        }
        out.append(reinterpret_cast<const char*>(buffer), produced);
        if (ret == Z_OK && produced == 0 && z.avail_in == 0) {
            ret = Z_BUF_ERROR;  // the stream ends before its end marker
            break;
        }
    }
    inflateEnd(&z);
    if (ret != Z_STREAM_END) {
        out.clear();
        return false;
    }
    return true;
}

std::vector<std::uint8_t> DeflateBytes(const std::uint8_t* data, std::size_t size, int level) {
    uLongf bound = compressBound(uLong(size));
    std::vector<std::uint8_t> out(bound);
    if (compress2(out.data(), &bound, data, uLong(size), level) != Z_OK) throw EPNGOutMemory();
    out.resize(bound);
    return out;
}

template <class T>
const T* SameClass(const TChunk& source) {
    return dynamic_cast<const T*>(&source);
}

}  // namespace

// ---------------------------------------------------------------------------
// CRC-32 (PNG standard, annex D): reflected polynomial 0xEDB88320.

namespace {
struct CrcTable {
    std::uint32_t t[256];
    CrcTable() {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
    }
};
}  // namespace

std::uint32_t UpdatePngCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    static const CrcTable table;  // built once, at first use
    for (std::size_t i = 0; i < size; ++i) crc = table.t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::uint32_t PngCrc(const std::uint8_t* data, std::size_t size) { return ~UpdatePngCrc(~0u, data, size); }

// ---------------------------------------------------------------------------
// Chunk class list

namespace {
template <class T>
std::unique_ptr<TChunk> Make(TPNGObject* owner) {
    return std::make_unique<T>(owner);
}
}  // namespace

const std::vector<TChunkClass>& ChunkClasses() {
    static const std::vector<TChunkClass> classes = {
        {"IEND", &Make<TChunkIEND>}, {"IHDR", &Make<TChunkIHDR>}, {"IDAT", &Make<TChunkIDAT>},
        {"PLTE", &Make<TChunkPLTE>}, {"gAMA", &Make<TChunkgAMA>}, {"tRNS", &Make<TChunktRNS>},
        {"pHYs", &Make<TChunkpHYs>}, {"tIME", &Make<TChunktIME>}, {"tEXt", &Make<TChunktEXt>},
        {"zTXt", &Make<TChunkzTXt>},
    };
    return classes;
}

std::unique_ptr<TChunk> CreateChunk(TPNGObject* owner, const std::string& name) {
    for (const TChunkClass& c : ChunkClasses())
        if (c.Type == name) return c.Create(owner);
    auto chunk = std::make_unique<TChunk>(owner);
    chunk->SetName(name);
    return chunk;
}

// ---------------------------------------------------------------------------
// TChunk

TChunk::TChunk(TPNGObject* owner) : data_(1, 0), owner_(owner) {
    const std::string type = ChunkType();
    if (type.size() == 4) name_ = type;
}

std::string TChunk::ChunkType() const {
    const std::string cls = ClassName();
    return cls.size() > 6 ? cls.substr(6) : std::string();
}

std::unique_ptr<TChunk> TChunk::NewInstance(TPNGObject* owner) const { return std::make_unique<TChunk>(owner); }

void TChunk::ResizeData(std::uint32_t size) {
    data_.assign(std::size_t(size) + 1, 0);
    dataSize_ = size;
}

void TChunk::Assign(const TChunk& source) {
    name_ = source.name_;
    dataSize_ = source.dataSize_;
    data_ = source.data_;
}

void TChunk::ReadData(TStream& stream, std::uint32_t size) {
    // The declared length is checked against what the stream holds before the
    // buffer is allocated: a hostile length cannot make it allocate gigabytes.
    if (std::int64_t(size) + 4 > stream.Remaining()) throw EPngUnexpectedEnd();
    ResizeData(size);
    ReadExact(stream, data_.data(), size);
    std::uint8_t crcBytes[4];
    ReadExact(stream, crcBytes, 4);
    std::uint32_t crc = UpdatePngCrc(~0u, reinterpret_cast<const std::uint8_t*>(name_.data()), 4);
    crc = UpdatePngCrc(crc, data_.data(), size);
    if (~crc != GetBE32(crcBytes)) throw EPngInvalidCRC();
}

bool TChunk::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    name_ = name;
    ReadData(stream, size);
    return true;
}

bool TChunk::SaveToStream(TStream& stream) {
    std::uint8_t head[8];
    PutBE32(head, dataSize_);
    std::string name = name_;
    name.resize(4, ' ');
    std::memcpy(head + 4, name.data(), 4);
    stream.WriteBuffer(head, 8);
    if (dataSize_) stream.WriteBuffer(data_.data(), dataSize_);
    std::uint32_t crc = UpdatePngCrc(~0u, head + 4, 4);
    crc = ~UpdatePngCrc(crc, data_.data(), dataSize_);
    std::uint8_t crcBytes[4];
    PutBE32(crcBytes, crc);
    stream.WriteBuffer(crcBytes, 4);
    return true;
}

// ---------------------------------------------------------------------------
// IHDR

namespace {
// Colour type and bit depth pairs the PNG standard allows.
bool ValidColorDepth(std::uint8_t colorType, std::uint8_t depth) {
    switch (colorType) {
        case COLOR_GRAYSCALE: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case COLOR_PALETTE: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case COLOR_RGB:
        case COLOR_GRAYSCALEALPHA:
        case COLOR_RGBALPHA: return depth == 8 || depth == 16;
        default: return false;
    }
}
}  // namespace

bool TChunkIHDR::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    if (dataSize_ < 13) throw EPngInvalidIHDR();
    Width = GetBE32(data_.data());
    Height = GetBE32(data_.data() + 4);
    BitDepth = data_[8];
    ColorType = data_[9];
    CompressionMethod = data_[10];
    FilterMethod = data_[11];
    InterlaceMethod = data_[12];
    if (Width > 65535 || Height > 65535) throw EPNGSizeExceeds();
    if (CompressionMethod != 0) throw EPNGUnknownCompression();
    if (InterlaceMethod > 1) throw EPNGUnknownInterlace();
    // The PNG standard forbids empty pictures and the pairs that no row
    // conversion exists for; such headers are refused before anything is built.
    if (Width == 0 || Height == 0 || !ValidColorDepth(ColorType, BitDepth)) throw EPngInvalidIHDR();
    owner_->InterlaceMethod = InterlaceMethod;
    PrepareImageData();
    return true;
}

bool TChunkIHDR::SaveToStream(TStream& stream) {
    ResizeData(13);
    PutBE32(data_.data(), Width);
    PutBE32(data_.data() + 4, Height);
    data_[8] = BitDepth == 2 ? 4 : BitDepth;  // 2-bit rows are kept with 4 bits per pixel
    data_[9] = ColorType;
    data_[10] = CompressionMethod;
    data_[11] = FilterMethod;
    data_[12] = owner_->InterlaceMethod;
    return TChunk::SaveToStream(stream);
}

void TChunkIHDR::Assign(const TChunk& source) {
    const auto* src = SameClass<TChunkIHDR>(source);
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
}

// ---------------------------------------------------------------------------
// PLTE

bool TChunkPLTE::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    if (dataSize_ % 3 != 0 || dataSize_ / 3 > 256) throw EPNGInvalidPalette();
    Count = int(dataSize_ / 3);
    const auto& gamma = owner_->GammaTable();
    TPalette palette(static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        const std::uint8_t* p = data_.data() + 3 * i;
        palette[std::size_t(i)] = {gamma[p[0]], gamma[p[1]], gamma[p[2]], 0};
    }
    owner_->SetPalette(palette);
    return true;
}

bool TChunkPLTE::SaveToStream(TStream& stream) {
    const TChunkIHDR* header = owner_->Header();
    TPalette palette = header && header->Paletted() ? header->ImageData().Palette() : TPalette{};
    if (palette.size() > std::size_t(Count)) palette.resize(std::size_t(Count));
    const auto& inverse = owner_->InverseGammaTable();
    ResizeData(std::uint32_t(palette.size() * 3));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        data_[3 * i] = inverse[palette[i].Red];
        data_[3 * i + 1] = inverse[palette[i].Green];
        data_[3 * i + 2] = inverse[palette[i].Blue];
    }
    return TChunk::SaveToStream(stream);
}

void TChunkPLTE::Assign(const TChunk& source) {
    const auto* src = SameClass<TChunkPLTE>(source);
    if (!src) throw EPngError(pngmsg::CannotAssignChunk);
    TChunk::Assign(source);
    Count = src->Count;
}

// ---------------------------------------------------------------------------
// gAMA

bool TChunkgAMA::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    if (dataSize_ == 4) {
        Gamma = GetBE32(data_.data());
    } else {
        Gamma = 1;
        ResizeData(4);
        PutBE32(data_.data(), Gamma);
    }
    if (Gamma != 0) owner_->BuildGammaTables(Gamma);
    return true;
}

bool TChunkgAMA::SaveToStream(TStream& stream) {
    ResizeData(4);
    PutBE32(data_.data(), Gamma);
    return TChunk::SaveToStream(stream);
}

void TChunkgAMA::Assign(const TChunk& source) {
    const auto* src = SameClass<TChunkgAMA>(source);
    if (!src) throw EPngError(pngmsg::CannotAssignChunk);
    TChunk::Assign(source);
    Gamma = src->Gamma;
}

void TPNGObject::BuildGammaTables(std::uint32_t value) {
    if (value == 0) return;
    const double exponent = 1.0 / (double(value) / 100000.0 * 2.2);
    for (int i = 0; i < 256; ++i) {
        const double v = 255.0 * std::pow(double(i) / 255.0, exponent);
        const std::uint8_t g = std::uint8_t(std::nearbyint(std::min(255.0, std::max(0.0, v))));
        gamma_[std::size_t(i)] = g;
        inverseGamma_[g] = std::uint8_t(i);
    }
}

// ---------------------------------------------------------------------------
// tRNS

bool TChunktRNS::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    if (dataSize_ > 256) throw EPNGInvalidPalette();
    PaletteValues.fill(255);
    std::memcpy(PaletteValues.data(), data_.data(), dataSize_);
    const TChunkIHDR* header = owner_->Header();
    const std::uint8_t colorType = header ? header->ColorType : 0;
    if (colorType == COLOR_GRAYSCALE || colorType == COLOR_RGB) {
        BitTransparency = true;
    } else if (colorType == COLOR_PALETTE) {
        // One fully transparent entry can be drawn with a colour key; any
        // partial alpha, or several entries below 255, needs blending.
        int below = 0;
        bool onlyZero = true;
        for (std::uint32_t i = 0; i < dataSize_; ++i)
            if (data_[i] != 255) {
                ++below;
                if (data_[i] != 0) onlyZero = false;
            }
        BitTransparency = below == 1 && onlyZero;
    } else {
        BitTransparency = false;
    }
    return true;
}

bool TChunktRNS::SaveToStream(TStream& stream) {
    // 2-bit gray is written with 4 bits per sample (see IHDR), its key too.
    const TChunkIHDR* header = owner_->Header();
    if (!header || header->ColorType != COLOR_GRAYSCALE || header->BitDepth != 2 || dataSize_ < 2)
        return TChunk::SaveToStream(stream);
    const std::vector<std::uint8_t> kept = data_;
    data_[0] = 0;
    data_[1] = std::uint8_t((kept[1] & 3) * 5);
    const bool ok = TChunk::SaveToStream(stream);
    data_ = kept;
    return ok;
}

void TChunktRNS::Assign(const TChunk& source) {
    if (const auto* src = SameClass<TChunktRNS>(source)) {
        PaletteValues = src->PaletteValues;
        BitTransparency = src->BitTransparency;
    }
    TChunk::Assign(source);
}

// ---------------------------------------------------------------------------
// pHYs, tIME

bool TChunkpHYs::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    if (dataSize_ == 9) {
        PPUnitX = GetBE32(data_.data());
        PPUnitY = GetBE32(data_.data() + 4);
        UnitType = data_[8];
    }
    return true;
}

bool TChunkpHYs::SaveToStream(TStream& stream) {
    ResizeData(9);
    PutBE32(data_.data(), PPUnitX);
    PutBE32(data_.data() + 4, PPUnitY);
    data_[8] = UnitType;
    return TChunk::SaveToStream(stream);
}

void TChunkpHYs::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (const auto* src = SameClass<TChunkpHYs>(source)) {
        PPUnitX = src->PPUnitX;
        PPUnitY = src->PPUnitY;
        UnitType = src->UnitType;
    }
}

bool TChunktIME::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    if (dataSize_ == 7) {
        Year = std::uint16_t((data_[0] << 8) | data_[1]);
        Month = data_[2];
        Day = data_[3];
        Hour = data_[4];
        Minute = data_[5];
        Second = data_[6];
    }
    return true;
}

bool TChunktIME::SaveToStream(TStream& stream) {
    ResizeData(7);
    data_[0] = std::uint8_t(Year >> 8);
    data_[1] = std::uint8_t(Year);
    data_[2] = Month;
    data_[3] = Day;
    data_[4] = Hour;
    data_[5] = Minute;
    data_[6] = Second;
    return TChunk::SaveToStream(stream);
}

void TChunktIME::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (const auto* src = SameClass<TChunktIME>(source)) {
        Year = src->Year;
        Month = src->Month;
        Day = src->Day;
        Hour = src->Hour;
        Minute = src->Minute;
        Second = src->Second;
    }
}

// ---------------------------------------------------------------------------
// tEXt, zTXt

bool TChunktEXt::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    if (dataSize_ > 2) {
        std::size_t rest = 0;
        SplitKeyword(data_.data(), dataSize_, Keyword, rest);
        Text.assign(reinterpret_cast<const char*>(data_.data()) + rest, dataSize_ - rest);
    }
    return true;
}

bool TChunktEXt::SaveToStream(TStream& stream) {
    ResizeData(std::uint32_t(Keyword.size() + 1 + Text.size()));
    std::memcpy(data_.data(), Keyword.data(), Keyword.size());
    data_[Keyword.size()] = 0;
    std::memcpy(data_.data() + Keyword.size() + 1, Text.data(), Text.size());
    return TChunk::SaveToStream(stream);
}

void TChunktEXt::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (const auto* src = SameClass<TChunktEXt>(source)) {
        Keyword = src->Keyword;
        Text = src->Text;
    }
}

bool TChunkzTXt::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    if (dataSize_ > 3) {
        std::size_t rest = 0;
        SplitKeyword(data_.data(), dataSize_, Keyword, rest);
        ++rest;  // the compression method byte, not examined
        if (rest < dataSize_) InflateText(data_.data() + rest, dataSize_ - rest, Text);
        else Text.clear();
    }
    return true;
}

bool TChunkzTXt::SaveToStream(TStream& stream) {
    const std::string text = Text.empty() ? std::string(" ") : Text;
    const std::vector<std::uint8_t> packed = DeflateBytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                          text.size(), owner_->CompressionLevel);
    ResizeData(std::uint32_t(Keyword.size() + 2 + packed.size()));
    std::memcpy(data_.data(), Keyword.data(), Keyword.size());
    data_[Keyword.size()] = 0;
    data_[Keyword.size() + 1] = 0;  // compression method: zlib
    std::memcpy(data_.data() + Keyword.size() + 2, packed.data(), packed.size());
    return TChunk::SaveToStream(stream);
}

void TChunkzTXt::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (const auto* src = SameClass<TChunkzTXt>(source)) {
        Keyword = src->Keyword;
        Text = src->Text;
    }
}

// ---------------------------------------------------------------------------
// TPNGObject: construction, chunk list, reading and writing

TPNGObject::TPNGObject() { ClearChunks(); }

TPNGObject::~TPNGObject() = default;

void TPNGObject::ClearChunks() {
    chunks_.clear();
    for (int i = 0; i < 256; ++i) gamma_[std::size_t(i)] = inverseGamma_[std::size_t(i)] = std::uint8_t(i);
}

TChunk& TPNGObject::AddChunk(const std::string& name) {
    chunks_.push_back(CreateChunk(this, name));
    return *chunks_.back();
}

TChunk* TPNGObject::FindChunk(const std::string& type) const {
    for (const auto& c : chunks_)
        if (c->ChunkType() == type) return c.get();
    return nullptr;
}

TChunkIHDR* TPNGObject::Header() const {
    if (chunks_.empty()) return nullptr;
    return dynamic_cast<TChunkIHDR*>(chunks_.front().get());
}

int TPNGObject::Width() const {
    const TChunkIHDR* h = Header();
    return h ? int(h->Width) : 0;
}

int TPNGObject::Height() const {
    const TChunkIHDR* h = Header();
    return h ? int(h->Height) : 0;
}

void TPNGObject::LoadFromStream(TStream& stream) {
    ClearChunks();
    std::uint8_t signature[8];
    if (stream.Read(signature, 8) != 8 || std::memcmp(signature, kPngSignature, 8) != 0)
        throw EPNGInvalidFileHeader();
    bool hasIdat = false;
    bool first = true;
    for (;;) {
        std::uint8_t head[4];
        if (stream.Read(head, 4) != 4) throw EPngUnexpectedEnd();
        const std::uint32_t length = GetBE32(head);
        char nameBytes[4];
        ReadExact(stream, nameBytes, 4);
        const std::string name(nameBytes, 4);
        if (first && name != "IHDR") throw EPNGIHDRNotFirst();
        first = false;
        if (name == "cHRM" || (name == "IDAT" && hasIdat)) {
            if (std::int64_t(length) + 4 > stream.Remaining()) throw EPngUnexpectedEnd();
            stream.Seek(std::int64_t(length) + 4, TSeekOrigin::soCurrent);
            continue;
        }
        TChunk& chunk = AddChunk(name);
        if (IsGenericChunk(chunk) && (std::uint8_t(name[0]) & 0x20) == 0) throw EPNGUnknownCriticalChunk();
        const bool goOn = chunk.LoadFromStream(stream, name, length);
        if (name == "IDAT") hasIdat = true;
        if (!goOn || name == "IEND") break;
    }
    if (!hasIdat) throw EPNGNoImageData();
    Changed();
}

void TPNGObject::SaveToStream(TStream& stream) {
    stream.WriteBuffer(kPngSignature, 8);
    for (const auto& chunk : chunks_)
        if (!chunk->SaveToStream(stream)) break;
}

// ---------------------------------------------------------------------------
// Assignment

void TPNGObject::Assign(const TGraphic* source) {
    if (source == this) return;
    if (!source) {
        ClearChunks();
        Changed();
        return;
    }
    if (const auto* png = dynamic_cast<const TPNGObject*>(source)) {
        InterlaceMethod = png->InterlaceMethod;
        maxIdatSize_ = png->maxIdatSize_;
        CompressionLevel = png->CompressionLevel;
        Filters = png->Filters;
        ClearChunks();
        for (const auto& c : png->chunks_) {
            chunks_.push_back(c->NewInstance(this));
            chunks_.back()->Assign(*c);
        }
        Changed();
        return;
    }
    if (const auto* bmp = dynamic_cast<const TBitmap*>(source)) {
        AssignFromBitmap(*bmp, true);
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TPNGObject::LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette) {
    TBitmap bitmap;
    bitmap.LoadFromClipboardFormat(format, data, palette);
    AssignFromBitmap(bitmap, false);
    Changed();
}

void TPNGObject::SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) {
    TBitmap bitmap(Width(), Height(), TPixelFormat::pf24bit);
    Draw(bitmap.Canvas(), TRect(0, 0, Width(), Height()));
    bitmap.SaveToClipboardFormat(format, data, palette);
}

// ---------------------------------------------------------------------------

void RegisterPngReaderFormats() {
    ChunkClasses();
    RegisterPictureFormat("PNG", "Portable Network Graphics", TPNGObject::StaticClass());
}

}  // namespace vx
