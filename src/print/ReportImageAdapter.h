// TReportImageAdapter: a report element that prints one picture inside its
// rectangle of the page. A picture that fits the element's design size prints
// at its on-screen size (one picture pixel per screen pixel, converted to the
// printer's resolution), centred and clipped to the rectangle; a larger one,
// with Stretch on, is shrunk proportionally into the rectangle and centred.
#pragma once

#include "convert/PrintGeometry.h"
#include "platform/Graphics.h"
#include "print/ReportEngine.h"

namespace vx {

class TReportImageAdapter : public TReportPrintable {
public:
    TReportImageAdapter();
    ~TReportImageAdapter() override;

    // The owned picture. Every change runs the picture-changed handler.
    TPicture& Picture() { return picture_; }
    const TPicture& Picture() const { return picture_; }
    // Stores a copy of picture (null empties the element's picture).
    void SetPicture(const TPicture* picture);

    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    bool Stretch() const { return stretch_; }
    void SetStretch(bool value);
    bool Center() const { return center_; }
    void SetCenter(bool value);

    // The colour table of the picture when it is a bitmap, else none.
    TPalette GetPalette() const;

    // Dots per inch of the screen the on-screen size refers to; 0 (the
    // default) asks the primary screen at print time.
    void SetScreenDpi(double dpi) { screenDpi_ = dpi; }
    double ScreenDpi() const;

    // Where the last print put the picture, in printer pixels (Draw is empty
    // when the picture was empty).
    const TPrintPlacement& LastPlacement() const { return lastPlacement_; }

    void Paint(QPainter& canvas) override;
    void Print(TReportPrinter& printer, double ox, double oy) override;

private:
    void PictureChanged();

    TPicture picture_;
    bool autoSize_ = false;
    bool stretch_ = true;
    bool center_ = true;
    double screenDpi_ = 0;
    TPrintPlacement lastPlacement_;
};

}  // namespace vx
