// Canvas text on Qt: text is drawn with Qt's fonts into a mask and blended
// onto the canvas's bitmap in the font colour.
#pragma once

#include "platform/Canvas.h"

namespace vx::ui {

class TQtTextRenderer : public ITextRenderer {
public:
    void TextOut(TCanvas& canvas, int x, int y, const std::string& utf8) override;
    TSize TextExtent(const TCanvas& canvas, const std::string& utf8) override;
};

// Installs the renderer for every canvas (once).
void InstallQtTextRenderer();

}  // namespace vx::ui
