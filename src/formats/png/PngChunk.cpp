// The chunk base class, the chunk class list, and the parsers of the
// ancillary chunks. Their writers are in PngWriter.cpp.
#include "formats/png/PngChunk.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include <zlib.h>

#include "formats/png/PngReader.h"
#include "platform/SafeMath.h"

namespace vx {

namespace {

template <class T>
std::unique_ptr<TChunk> Make(TPNGObject* owner) {
    return std::make_unique<T>(owner);
}

template <class T>
const T* SameClass(const TChunk& source) {
    return dynamic_cast<const T*>(&source);
}

// Splits "keyword\0rest" at the first zero byte; rest is empty without one.
void SplitKeyword(std::span<const std::uint8_t> data, std::string& keyword, std::span<const std::uint8_t>& rest) {
    const void* zero = std::memchr(data.data(), 0, data.size());
    const std::size_t k = zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - data.data()) : data.size();
    keyword.assign(reinterpret_cast<const char*>(data.data()), k);
    rest = zero ? data.subspan(k + 1) : data.subspan(data.size());
}

// zlib's inflate state, ended on every way out.
struct TInflateStream {
    z_stream z{};
    bool started = false;
    TInflateStream() { started = inflateInit(&z) == Z_OK; }
    ~TInflateStream() {
        if (started) inflateEnd(&z);
    }
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;
};

}  // namespace

std::size_t PngTextLimit() { return std::min(kPngMaxTextBytes, MaxPictureBytes()); }

bool InflateZlib(std::span<const std::uint8_t> data, std::size_t limit, std::vector<std::uint8_t>& out,
                 std::size_t* inflated) {
    out.clear();
    std::size_t produced = 0;
    bool ended = false;
    TInflateStream s;
    if (!s.started) throw EOutOfMemory();  // zlib fails its set-up only for memory
    if (data.size() <= std::numeric_limits<uInt>::max()) {
        s.z.next_in = const_cast<Bytef*>(data.data());
        s.z.avail_in = uInt(data.size());
        std::uint8_t buffer[16384];
        for (;;) {
            // Never more than one byte past the limit: that byte tells the
            // stream is too long, and the work stays bounded by the limit.
            const std::size_t room = limit - std::min(limit, produced) + 1;
            s.z.next_out = buffer;
            s.z.avail_out = uInt(std::min(sizeof buffer, room));
            const uInt asked = s.z.avail_out;
            const int ret = inflate(&s.z, Z_NO_FLUSH);
            const std::size_t n = asked - s.z.avail_out;
            produced += n;
            // zlib out of memory is the program's error, not a damaged text.
            if (ret == Z_MEM_ERROR) throw EOutOfMemory();
            // Damaged, too long, or ending before its end marker (no progress).
            if ((ret != Z_OK && ret != Z_STREAM_END) || produced > limit) break;
            out.insert(out.end(), buffer, buffer + n);
            if (ret == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (n == 0 && s.z.avail_in == 0) break;
        }
    }
    if (inflated) *inflated = produced;
    if (!ended) out.clear();
    return ended;
}

// ---------------------------------------------------------------------------
// Chunk class list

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

bool IsGenericChunk(const TChunk& chunk) { return std::strcmp(chunk.ClassName(), "TChunk") == 0; }

// ---------------------------------------------------------------------------
// TChunk

TChunk::TChunk(TPNGObject* owner, std::string name) : data_(1, 0), owner_(owner), name_(std::move(name)) {}

std::string TChunk::ChunkType() const { return ChunkTypeOfClass(ClassName()); }

std::unique_ptr<TChunk> TChunk::NewInstance(TPNGObject* owner) const { return std::make_unique<TChunk>(owner); }

void TChunk::ResizeData(std::uint32_t size) {
    try {
        data_.assign(std::size_t(size) + 1, 0);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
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
    if (const std::int64_t rest = stream.Remaining(); size > std::uint64_t(rest))
        throw EReadError::Truncated(std::uint64_t(stream.Position()), size, std::uint64_t(rest));
    CheckPictureBytes(size);
    ResizeData(size);
    stream.ReadBuffer(data_.data(), size);
    ReadAndCheckPngCrc(stream, name_, data_.data(), size);
}

bool TChunk::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    name_ = name;
    ReadData(stream, size);
    return true;
}

// ---------------------------------------------------------------------------
// PLTE

bool TChunkPLTE::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    if (dataSize_ % 3 != 0 || dataSize_ / 3 > 256)
        throw EPNGInvalidPalette(WithPngDetail(pngmsg::InvalidPalette, "PLTE of " + std::to_string(dataSize_) + " bytes"));
    Count = int(dataSize_ / 3);
    const auto& gamma = owner_->GammaTable();
    TPalette palette(static_cast<std::size_t>(Count));
    ByteReader r(Bytes());
    for (TPaletteEntry& e : palette) {
        e.Red = gamma[r.ReadU8()];
        e.Green = gamma[r.ReadU8()];
        e.Blue = gamma[r.ReadU8()];
    }
    owner_->SetPalette(palette);
    return true;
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
        Gamma = ByteReader(Bytes()).ReadU32BE();
    } else {
        Gamma = 1;
        ResizeData(4);
        data_[3] = 1;
    }
    if (Gamma != 0) owner_->BuildGammaTables(Gamma);
    return true;
}

void TChunkgAMA::Assign(const TChunk& source) {
    const auto* src = SameClass<TChunkgAMA>(source);
    if (!src) throw EPngError(pngmsg::CannotAssignChunk);
    TChunk::Assign(source);
    Gamma = src->Gamma;
}

// ---------------------------------------------------------------------------
// tRNS

bool TChunktRNS::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    if (dataSize_ > 256)
        throw EPNGInvalidPalette(WithPngDetail(pngmsg::InvalidPalette, "tRNS of " + std::to_string(dataSize_) + " bytes"));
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

void TChunktRNS::Assign(const TChunk& source) {
    if (const auto* src = SameClass<TChunktRNS>(source)) {
        PaletteValues = src->PaletteValues;
        BitTransparency = src->BitTransparency;
    }
    TChunk::Assign(source);
}

bool TChunktRNS::KeySamples(std::uint8_t colorType, std::array<std::uint16_t, 3>& key) const {
    const std::size_t samples = colorType == COLOR_RGB ? 3 : 1;
    if (dataSize_ < 2 * samples) return false;
    ByteReader r(Bytes());
    for (std::size_t i = 0; i < samples; ++i) key[i] = r.ReadU16BE();
    return true;
}

bool TChunktRNS::KeyInSampleRange() const {
    const TChunkIHDR* h = owner_->Header();
    if (!h || h->BitDepth >= 16) return true;
    const std::size_t samples = h->ColorType == COLOR_RGB ? 3 : 1;
    // The bytes the chunk does not hold count as 0, as TransparentColor reads them.
    std::array<std::uint8_t, 6> padded{};
    std::memcpy(padded.data(), data_.data(), std::min<std::size_t>(dataSize_, padded.size()));
    ByteReader r(padded.data(), padded.size());
    const unsigned most = (1u << h->BitDepth) - 1;
    for (std::size_t i = 0; i < samples; ++i)
        if (r.ReadU16BE() > most) return false;
    return true;
}

TColor TChunktRNS::TransparentColor() const {
    const TChunkIHDR* h = owner_->Header();
    if (!h || !h->HasImageData()) return clBlack;
    const TPalette table = h->Paletted() ? h->ImageData().Palette() : TPalette{};
    auto tableColor = [&](std::size_t i) -> TColor {
        return i < table.size() ? RGBColor(table[i].Red, table[i].Green, table[i].Blue) : clBlack;
    };
    // The key samples (gray, or red, green, blue: 16 bits each), the bytes
    // the chunk does not hold counted as 0, taken as the image rows show
    // them: the high byte of 16-bit samples, the low byte of the others,
    // 2-bit gray scaled like the rows.
    std::array<std::uint8_t, 6> padded{};
    std::memcpy(padded.data(), data_.data(), std::min<std::size_t>(dataSize_, padded.size()));
    ByteReader r(padded.data(), padded.size());
    auto shown = [&] {
        const std::uint16_t v = r.ReadU16BE();
        return std::uint8_t(h->BitDepth == 16 ? v >> 8 : v & 0xFF);
    };
    switch (h->ColorType) {
        case COLOR_GRAYSCALE: {
            std::size_t index = shown();
            if (h->BitDepth == 2) index *= 5;
            return tableColor(index);
        }
        case COLOR_RGB: {
            const auto& g = owner_->GammaTable();
            const std::uint8_t red = shown(), green = shown(), blue = shown();
            return RGBColor(g[red], g[green], g[blue]);
        }
        case COLOR_PALETTE:
            for (std::size_t i = 0; i < 256; ++i)
                if (PaletteValues[i] == 0) return tableColor(i);
            return clBlack;
        default: return clBlack;
    }
}

// ---------------------------------------------------------------------------
// pHYs, tIME

bool TChunkpHYs::LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) {
    TChunk::LoadFromStream(stream, name, size);
    if (dataSize_ == 9) {
        ByteReader r(Bytes());
        PPUnitX = r.ReadU32BE();
        PPUnitY = r.ReadU32BE();
        UnitType = r.ReadU8();
    }
    return true;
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
        ByteReader r(Bytes());
        Year = r.ReadU16BE();
        Month = r.ReadU8();
        Day = r.ReadU8();
        Hour = r.ReadU8();
        Minute = r.ReadU8();
        Second = r.ReadU8();
    }
    return true;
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
        std::span<const std::uint8_t> text;
        SplitKeyword(Bytes(), Keyword, text);
        // Past the picture's text budget the text is dropped, the keyword kept.
        if (owner_->TakeText(text.size())) Text.assign(text.begin(), text.end());
        else Text.clear();
    }
    return true;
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
        std::span<const std::uint8_t> rest;
        SplitKeyword(Bytes(), Keyword, rest);
        Text.clear();
        // The compression method byte is not examined. Damaged text, and
        // text beyond the picture's budget, is empty; what was inflated
        // counts against the budget either way, so that chunk after chunk
        // of text too long to keep cannot make the reader inflate without end.
        std::vector<std::uint8_t> text;
        std::size_t inflated = 0;
        const std::size_t room = owner_->TextRoom();
        const bool ok = rest.size() > 1 && room > 0 && InflateZlib(rest.subspan(1), room, text, &inflated);
        owner_->SpendText(inflated);
        if (ok) Text.assign(text.begin(), text.end());
    }
    return true;
}

void TChunkzTXt::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (const auto* src = SameClass<TChunkzTXt>(source)) {
        Keyword = src->Keyword;
        Text = src->Text;
    }
}

}  // namespace vx
