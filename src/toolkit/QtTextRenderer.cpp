/*
 * Measures and draws canvas text with Qt fonts. Both entry points build the QFont from the
 * canvas's current font, so a measured extent matches the box that drawing covers. Drawing renders
 * the glyphs as 8-bit coverage in an off-screen mask, then blends the font colour over the canvas
 * pixel by pixel, clipped to its bounds.
 */
#include "toolkit/QtTextRenderer.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "platform/Bitmap.h"
#include "toolkit/Form.h"

namespace vx::ui {

namespace {
QFont ToQFont(const TFont& f) {
    QFont font = FontPt(QString::fromStdString(f.Name), f.Size, f.Bold);
    font.setItalic(f.Italic);
    return font;
}
}  // namespace

TSize TQtTextRenderer::TextExtent(const TCanvas& canvas, const std::string& utf8) {
    const QFontMetrics fm(ToQFont(canvas.Font));
    const QString text = QString::fromStdString(utf8);
    return TSize{fm.horizontalAdvance(text), fm.height()};
}

void TQtTextRenderer::TextOut(TCanvas& canvas, int x, int y, const std::string& utf8) {
    const QFont font = ToQFont(canvas.Font);
    const QFontMetrics fm(font);
    const QString text = QString::fromStdString(utf8);
    const int w = fm.horizontalAdvance(text);
    const int h = fm.height();
    // Empty text has no width, and a mask of zero size cannot be painted on.
    if (w <= 0 || h <= 0) return;
    if (canvas.Brush.Style == TBrushStyle::bsSolid) canvas.FillRect(TRect(x, y, x + w, y + h));
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(0, fm.ascent(), text);
    }
    const TColor c = canvas.Font.Color;
    for (int j = 0; j < h; ++j) {
        const int ty = y + j;
        if (ty < 0 || ty >= canvas.Height()) continue;
        const uchar* a = mask.constScanLine(j);
        for (int i = 0; i < w; ++i) {
            const int tx = x + i;
            if (a[i] == 0 || tx < 0 || tx >= canvas.Width()) continue;
            const TColor under = canvas.Pixel(tx, ty);
            // Average weighted by coverage; adding 127 rounds to nearest. Foreground 200 over 100
            // at coverage 128 gives (25600 + 12700 + 127) / 255 = 150.
            auto mix = [&](int fg, int bg) { return std::uint8_t((fg * a[i] + bg * (255 - a[i]) + 127) / 255); };
            canvas.SetPixel(tx, ty, RGBColor(mix(GetRValue(c), GetRValue(under)), mix(GetGValue(c), GetGValue(under)),
                                             mix(GetBValue(c), GetBValue(under))));
        }
    }
}

void InstallQtTextRenderer() {
    // The renderer is registered by address, so it must outlive this call.
    static TQtTextRenderer renderer;
    SetTextRenderer(&renderer);
}

}  // namespace vx::ui
