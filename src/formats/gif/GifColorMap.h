// GIF colour tables: the global table of the header and the local table of
// a frame, red, green and blue bytes per entry.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/gif/GifTypes.h"
#include "platform/Graphics.h"

namespace vx {

struct TGIFColor {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
    constexpr bool operator==(const TGIFColor&) const = default;
};

class TGIFColorMap : public TGIFPersistent {
public:
    static constexpr int MaxColors = 256;

    int Count() const { return count_; }
    // Storage reserved for entries: 16 when 16 or fewer are needed, otherwise
    // the need rounded up to a multiple of 32, never above 256. Only grows.
    int Capacity() const { return int(entries_.size()); }
    bool Empty() const { return count_ == 0; }
    bool Sorted = false;

    // Entry i, 0 <= i < Count().
    const TGIFColor& operator[](int i) const { return entries_.at(std::size_t(i)); }
    void Clear() { count_ = 0; }
    // Appends one entry; ignored when the table already holds 256.
    void Add(const TGIFColor& color);
    // Replaces the entries by count colours (red, green, blue bytes) read from
    // the stream; EReadError when the data is cut short.
    void LoadFromStream(TStream& stream, int count);
    // The entries as a palette, in order.
    TPalette ToPalette() const;

private:
    void Reserve(int need);
    std::vector<TGIFColor> entries_;
    int count_ = 0;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* header) : header_(header) {}
    TGIFHeader* Header() const { return header_; }

private:
    TGIFHeader* header_;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* frame) : frame_(frame) {}
    TGIFSubImage* SubImage() const { return frame_; }

private:
    TGIFSubImage* frame_;
};

}  // namespace vx
