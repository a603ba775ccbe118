// Dithering of GIF frames to the 216-colour web palette for screens that
// show 256 colours or fewer: the palette, its colour lookup, and
// Floyd-Steinberg error diffusion on serpentine rows.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "formats/gif/GifColorMap.h"
#include "platform/Graphics.h"

namespace vx {

// The 216-colour web palette: entry 36r + 6g + b is (51r, 51g, 51b).
TPalette WebPalette();

// Maps a colour to an entry of a fixed palette.
class TColorLookup {
public:
    virtual ~TColorLookup() = default;
    // The index of the entry chosen for (r, g, b); chosen receives its colour.
    virtual std::uint8_t Lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b, TGIFColor& chosen) const = 0;
    virtual int Colors() const = 0;
};

// The web palette: each channel to (v + 3) div 51.
class TNetscapeColorLookup : public TColorLookup {
public:
    std::uint8_t Lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b, TGIFColor& chosen) const override;
    int Colors() const override { return 216; }
};

class TDitherEngine {
public:
    TDitherEngine(const TColorLookup& lookup, int width) : lookup_(lookup), width_(width) {}
    virtual ~TDitherEngine() = default;
    // The palette index for the next pixel of the row.
    virtual std::uint8_t Dither(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    // Starts the next row, in the opposite direction.
    virtual void NextLine();
    int Direction() const { return direction_; }
    int Column() const { return column_; }

protected:
    const TColorLookup& lookup_;
    int width_;
    int direction_ = 1;
    int column_ = 0;
};

// Floyd-Steinberg error diffusion on serpentine rows.
class TFloydSteinbergDitherer : public TDitherEngine {
public:
    TFloydSteinbergDitherer(const TColorLookup& lookup, int width);
    std::uint8_t Dither(std::uint8_t r, std::uint8_t g, std::uint8_t b) override;
    void NextLine() override;

private:
    struct Channel {
        std::vector<int> errors;  // width + 2
        int current = 0;
        int below = 0;
        int belowBehind = 0;
    };
    std::array<Channel, 3> channels_;
    int pos_ = 0;
};

}  // namespace vx
