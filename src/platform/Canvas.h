// TCanvas: the drawing surface of a bitmap. Pixel operations (fills, frames,
// stretch-draws with the colour-on-colour rule) are done here without any GUI
// library; text goes through a text renderer (platform/FontTextRenderer.h
// unless another is installed).
#pragma once

#include <memory>
#include <string>

#include "platform/Graphics.h"
#include "platform/Types.h"

namespace vx {

class TBitmap;

enum class TBrushStyle { bsSolid, bsClear };
enum class TPenStyle { psSolid, psDash, psDot, psClear };

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
};

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = TPenStyle::psSolid;
};

struct TFont {
    std::string Name = "MS Sans Serif";
    int Size = 8;  // points
    TColor Color = clBlack;
    bool Bold = false;
    bool Italic = false;
};

class TCanvas;

// Draws and measures text on a canvas.
class ITextRenderer {
public:
    virtual ~ITextRenderer() = default;
    virtual void TextOut(TCanvas& canvas, int x, int y, const std::string& utf8) = 0;
    virtual TSize TextExtent(const TCanvas& canvas, const std::string& utf8) = 0;
    // How far the baseline lies below the top of the text's line box; a
    // renderer that knows its font's ascent says so, others estimate it as
    // four fifths of the line's height.
    virtual int TextAscent(const TCanvas& canvas, const std::string& utf8) {
        return TextExtent(canvas, utf8).cy * 4 / 5;
    }
};

// Installs a renderer for every canvas (not owned); null restores the
// program's own, CoreTextRenderer(). GetTextRenderer never returns null.
void SetTextRenderer(ITextRenderer* renderer);
ITextRenderer* GetTextRenderer();

// Maps a colour to the index of the nearest palette entry (squared distance).
int NearestPaletteIndex(const TPalette& palette, TColor color);

class TCanvas {
public:
    explicit TCanvas(TBitmap& target) : target_(&target) {}

    TBrush Brush;
    TPen Pen;
    TFont Font;

    TBitmap& Target() const { return *target_; }
    int Width() const;
    int Height() const;

    void FillRect(const TRect& rect);   // with the brush colour
    void FrameRect(const TRect& rect);  // one-pixel frame with the brush colour
    void Rectangle(const TRect& rect);  // pen outline, brush inside
    void MoveTo(int x, int y);
    void LineTo(int x, int y);          // horizontal and vertical lines with the pen

    TColor Pixel(int x, int y) const;   // clBlack outside the bitmap
    void SetPixel(int x, int y, TColor color);

    // Draws the graphic at its own size with its top-left corner at (x, y).
    void Draw(int x, int y, TGraphic& graphic);
    // Stretch-draws the graphic into rect.
    void StretchDraw(const TRect& rect, TGraphic& graphic);

    // Colour-on-colour stretch of srcRect of source into dest: each target
    // pixel takes the colour of exactly one source pixel (column
    // floor(i * srcW / dstW) of the source rectangle, rows likewise), surplus
    // rows and columns are dropped, nothing is averaged. Clipped to the canvas.
    // With a transparent colour, target pixels under source pixels of exactly
    // that colour keep their value.
    void StretchBitmap(const TRect& dest, const TBitmap& source, const TRect& srcRect,
                       const TColor* transparentColor = nullptr);
    void StretchBitmap(const TRect& dest, const TBitmap& source);

    void TextOut(int x, int y, const std::string& utf8);
    int TextWidth(const std::string& utf8) const;
    int TextHeight(const std::string& utf8) const;

private:
    TBitmap* target_;
    TPoint penPos_;
};

}  // namespace vx
