/*
 * Places one owned picture in an element's rectangle, on screen or on the printer. Changes to the
 * picture or to its layout flags lead to PictureChanged, which updates the size and opacity and
 * asks for a repaint. Both drawing paths compute a destination rectangle first and leave the
 * scaling to StretchDrawGraphic; printing also records the placement for LastPlacement().
 */
#include "print/ReportImageAdapter.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "platform/Bitmap.h"

namespace vx {

TReportImageAdapter::TReportImageAdapter() {
    picture_.OnChange = [this](void*) { PictureChanged(); };
    SetBounds(0, 0, 105, 105);
    Color = clWhite;
}

// picture_ is destroyed after this body has run; without the reset, a change notice at that point
// would reach an element already being torn down.
TReportImageAdapter::~TReportImageAdapter() { picture_.OnChange = nullptr; }

void TReportImageAdapter::SetPicture(const TPicture* picture) { picture_.Assign(picture); }

// Has no same-value test, so setting true again fits the element to the picture once more.
void TReportImageAdapter::SetAutoSize(bool value) {
    autoSize_ = value;
    PictureChanged();
}

void TReportImageAdapter::SetStretch(bool value) {
    if (stretch_ == value) return;
    stretch_ = value;
    PictureChanged();
}

void TReportImageAdapter::SetCenter(bool value) {
    if (center_ == value) return;
    center_ = value;
    PictureChanged();
}

TPalette TReportImageAdapter::GetPalette() const {
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(picture_.Graphic())) return bitmap->Palette();
    return {};
}

double TReportImageAdapter::ScreenDpi() const {
    if (screenDpi_ > 0) return screenDpi_;
    if (qGuiApp)
        if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->logicalDotsPerInchY();
    return 96.0;
}

void TReportImageAdapter::PictureChanged() {
    // The resize comes first because the opacity test below compares the bitmap with the new size.
    // An empty picture leaves the bounds alone.
    if (autoSize_ && picture_.Width() > 0 && picture_.Height() > 0)
        SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
    const auto* bitmap = dynamic_cast<const TBitmap*>(picture_.Graphic());
    SetOpaque(bitmap && bitmap->Width() >= Width() && bitmap->Height() >= Height());
    Invalidate();
}

void TReportImageAdapter::Paint(QPainter& canvas) {
    TGraphic* graphic = picture_.Graphic();
    if (!graphic || graphic->Empty()) return;
    const TRect dest = ScreenPaintRect(graphic->Width(), graphic->Height(), Width(), Height(), stretch_, center_);
    StretchDrawGraphic(canvas, *graphic, dest, TRect(0, 0, Width(), Height()));
}

void TReportImageAdapter::Print(TReportPrinter& printer, double ox, double oy) {
    // The printer canvas is true colour: a paletted graphic is rendered with
    // its own colour table into 24 bits, so no palette is selected here.
    TPicture copy;
    // Drawing takes a non-const graphic, so it works on a copy and leaves the element's picture
    // and its change handler alone.
    copy.Assign(&picture_);
    TGraphic* graphic = copy.Graphic();

    TPrintPlacementInput in;
    in.Layout = Size;
    in.OffsetX = ox;
    in.OffsetY = oy;
    in.DesignWidth = Width();
    in.DesignHeight = Height();
    in.PictureWidth = graphic ? graphic->Width() : 0;
    in.PictureHeight = graphic ? graphic->Height() : 0;
    in.Stretch = stretch_;
    in.Center = center_;
    in.ScreenDpi = ScreenDpi();
    in.PrinterDpiX = printer.DpiX();
    in.PrinterDpiY = printer.DpiY();

    if (!graphic || graphic->Empty()) {
        // The reset leaves no placement from an earlier print behind.
        lastPlacement_ = TPrintPlacement{};
        lastPlacement_.Printed = PrintedBounds(printer, ox, oy);
        FillReportRect(printer.Canvas(), lastPlacement_.Printed, Color);
    } else {
        lastPlacement_ = PlacePrintedPicture(in);
        // An unclipped picture may extend past the element, but not past the sheet.
        const TRect clip = lastPlacement_.Clip ? lastPlacement_.Printed : printer.PageRect();
        StretchDrawGraphic(printer.Canvas(), *graphic, lastPlacement_.Draw, clip);
    }
    TReportPrintable::Print(printer, ox, oy);
}

}  // namespace vx
