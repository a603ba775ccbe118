// The chunks of a PNG file: the chunk base class, which keeps a chunk's raw
// data, and the ancillary chunks the reader understands (palette, gamma,
// transparency, resolution, time, text). The header chunk with the image
// buffer is in PngImage.h, the image data chunk in PngIdat.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/png/PngHeader.h"
#include "formats/png/PngMessages.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"

namespace vx {

class TPNGObject;

// The text all tEXt, zTXt and iTXt chunks of one picture may hold together,
// once decompressed. A few hundred bytes of compressed text must not turn
// into gigabytes; text beyond this is dropped as damaged text is.
constexpr std::size_t kPngMaxTextBytes = std::size_t(16) << 20;
// The budget in force: kPngMaxTextBytes, or the picture memory limit when
// that is lower (fuzzing lowers it).
std::size_t PngTextLimit();

// Inflates a whole zlib stream into out. False (out empty) when the stream
// is damaged, ends before its end marker, or would exceed limit bytes.
// inflated, when given, receives the bytes inflated (at most limit + 1),
// kept or not.
bool InflateZlib(std::span<const std::uint8_t> data, std::size_t limit, std::vector<std::uint8_t>& out,
                 std::size_t* inflated = nullptr);

class TChunk {
public:
    // name: the chunk type of the class ("IHDR"...), empty for the generic
    // chunk, which takes the name of the chunk it reads.
    explicit TChunk(TPNGObject* owner, std::string name = {});
    virtual ~TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    // The class name; the chunk type is this name without its "TChunk" prefix.
    virtual const char* ClassName() const { return "TChunk"; }
    std::string ChunkType() const;
    // A new, empty chunk of the same class.
    virtual std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const;

    virtual void Assign(const TChunk& source);
    // Reads size data bytes and the CRC; false stops the chunk loop. A read
    // past the end of the stream raises EReadError.
    virtual bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size);
    // Writes length, name, data and CRC.
    virtual bool SaveToStream(TStream& stream);

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    std::uint32_t DataSize() const { return dataSize_; }
    const std::uint8_t* Data() const { return data_.data(); }
    std::uint8_t* Data() { return data_.data(); }
    std::span<const std::uint8_t> Bytes() const { return {data_.data(), dataSize_}; }
    // Resizes the data (the buffer keeps one zero byte beyond the data).
    void ResizeData(std::uint32_t size);
    TPNGObject* Owner() const { return owner_; }

protected:
    // Reads the data and checks the CRC over name and data.
    void ReadData(TStream& stream, std::uint32_t size);

    std::vector<std::uint8_t> data_;
    std::uint32_t dataSize_ = 0;
    TPNGObject* owner_;
    std::string name_;
};

// The type a chunk class stands for: its name without the "TChunk" prefix.
constexpr const char* ChunkTypeOfClass(const char* className) { return className + 6; }

#define VX_PNG_CHUNK_CLASS(Cls)                                                    \
public:                                                                            \
    explicit Cls(TPNGObject* owner) : TChunk(owner, ChunkTypeOfClass(#Cls)) {}     \
    const char* ClassName() const override { return #Cls; }                        \
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override {        \
        return std::make_unique<Cls>(owner);                                       \
    }

class TChunkIEND : public TChunk {
    VX_PNG_CHUNK_CLASS(TChunkIEND)
};

class TChunkPLTE : public TChunk {
    VX_PNG_CHUNK_CLASS(TChunkPLTE)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    int Count = 0;
};

class TChunkgAMA : public TChunk {
    VX_PNG_CHUNK_CLASS(TChunkgAMA)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::uint32_t Gamma = 0;  // gamma x 100000
};

class TChunktRNS : public TChunk {
    VX_PNG_CHUNK_CLASS(TChunktRNS)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::array<std::uint8_t, 256> PaletteValues{};
    bool BitTransparency = false;
    // The transparent colour of the single-colour mode.
    TColor TransparentColor() const;
    // The key samples of a gray (one) or RGB (three) picture as the file
    // gives them, all 16 bits; false when the data is too short for them.
    bool KeySamples(std::uint8_t colorType, std::array<std::uint16_t, 3>& key) const;
    // A gray or RGB key that some pixel can take: every key sample within
    // the bit depth's range (a 1-bit gray key of 2 or more matches nothing).
    bool KeyInSampleRange() const;
};

class TChunkpHYs : public TChunk {
    VX_PNG_CHUNK_CLASS(TChunkpHYs)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::uint32_t PPUnitX = 0;
    std::uint32_t PPUnitY = 0;
    std::uint8_t UnitType = 0;
};

class TChunktIME : public TChunk {
    VX_PNG_CHUNK_CLASS(TChunktIME)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::uint16_t Year = 0;
    std::uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
    VX_PNG_CHUNK_CLASS(TChunktEXt)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::string Keyword;
    std::string Text;
};

class TChunkzTXt : public TChunk {
    VX_PNG_CHUNK_CLASS(TChunkzTXt)
public:
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    std::string Keyword;
    std::string Text;
};

// The chunk classes known to the reader, in registration order.
struct TChunkClass {
    std::string Type;  // 4 characters
    std::unique_ptr<TChunk> (*Create)(TPNGObject* owner);
};
const std::vector<TChunkClass>& ChunkClasses();
// A chunk of the first registered class for the 4-character name, or a
// generic TChunk keeping the name.
std::unique_ptr<TChunk> CreateChunk(TPNGObject* owner, const std::string& name);
// True for a chunk no registered class reads.
bool IsGenericChunk(const TChunk& chunk);

}  // namespace vx
