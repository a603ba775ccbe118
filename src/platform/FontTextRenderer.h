// Canvas text without any GUI library: fonts found by fontconfig, glyphs
// rasterised by FreeType, blended onto the canvas's bitmap in the font
// colour. It is the renderer every canvas uses unless another one is
// installed, so the desktop program and the command line draw the same
// glyphs at the same places (metafile text, the thumbnails' word).
#pragma once

#include <string>

#include "platform/Canvas.h"

namespace vx {

class TFontTextRenderer : public ITextRenderer {
public:
    // Draws the text with the top of its line box at (x, y): the baseline lies
    // FontAscent() below y. With a solid brush the line box (TextExtent) is
    // filled with the brush colour first. Glyphs are blended with their
    // coverage in the font colour over the pixels under them.
    void TextOut(TCanvas& canvas, int x, int y, const std::string& utf8) override;
    // Width: the sum of the glyphs' advances; height: the font's ascent plus
    // descent, whatever the text (an empty text is 0 wide).
    TSize TextExtent(const TCanvas& canvas, const std::string& utf8) override;
    // The font's ascent (FontAscent).
    int TextAscent(const TCanvas& canvas, const std::string& utf8) override;
};

// The program's renderer (one for the process, safe to use from any thread:
// calls are serialised).
ITextRenderer& CoreTextRenderer();

// The family asked from fontconfig for a font name of the pictures and
// windows: the Windows faces they name map to the metric-compatible
// Liberation families ("MS Sans Serif", "Microsoft Sans Serif" and "Arial" to
// "Liberation Sans", "Times New Roman" to "Liberation Serif", "Courier New"
// to "Liberation Mono"); every other name is asked as it is.
std::string FontFamilyFor(const std::string& face);

// The pixel size of a canvas font: its points at 96 dots per inch, rounded;
// "MS Sans Serif" one tenth smaller, since its screen face is narrower than
// the Liberation Sans that replaces it (8 points give 10 pixels). The GUI's
// own fonts use the same rule.
int FontPixelSize(const std::string& face, int points);

// The ascent of the font in pixels (the baseline's distance below the top
// of the line box), 0 when no font is available.
int FontAscent(const TFont& font);

}  // namespace vx
