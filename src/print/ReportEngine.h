// A small report engine: a report form with page settings in tenths of a
// millimetre, detail bands laid out down the page, page-level elements
// printed at the end of every page, and a print job on the default printer
// (or on a printer the caller prepared). No dialog, no preview and no
// progress window are ever shown.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert/PrintGeometry.h"
#include "platform/Graphics.h"
#include "platform/Types.h"

class QPainter;
class QPrinter;

namespace vx {

// The sides of an element's frame that are drawn, with their colour and
// width in design pixels.
struct TReportFrame {
    bool DrawTop = false;
    bool DrawBottom = false;
    bool DrawLeft = false;
    bool DrawRight = false;
    TColor Color = clBlack;
    int Width = 1;
};

// The canvas of the running print job and the conversion of page positions
// (tenths of a millimetre) to its pixels.
class TReportPrinter {
public:
    TReportPrinter(QPainter& canvas, double dpiX, double dpiY, int pageWidth, int pageHeight);

    QPainter& Canvas() const { return *canvas_; }
    double DpiX() const { return dpiX_; }
    double DpiY() const { return dpiY_; }
    // Printer pixels per tenth of a millimetre.
    double XFactor() const { return dpiX_ / 254.0; }
    double YFactor() const { return dpiY_ / 254.0; }
    // A position on the page, measured from the paper's top-left corner.
    int XPos(double tenths) const { return TenthsMmToPixels(tenths, dpiX_); }
    int YPos(double tenths) const { return TenthsMmToPixels(tenths, dpiY_); }
    // A length.
    int XSize(double tenths) const { return TenthsMmToPixels(tenths, dpiX_); }
    int YSize(double tenths) const { return TenthsMmToPixels(tenths, dpiY_); }
    // The whole sheet in printer pixels.
    TRect PageRect() const { return TRect(0, 0, pageWidth_, pageHeight_); }

private:
    QPainter* canvas_;
    double dpiX_, dpiY_;
    int pageWidth_, pageHeight_;
};

// The printer TReportForm::Print() sends reports to: the system's default
// printer, or null when the system has none. Another provider can be
// installed (tests print into PDF files, never on a real printer); an empty
// function restores the system's default printer.
using TPrinterProvider = std::function<std::unique_ptr<QPrinter>()>;
void SetPrinterProvider(TPrinterProvider provider);
std::unique_ptr<QPrinter> DefaultReportPrinter();

// Fills rect with a colour on a painter.
void FillReportRect(QPainter& canvas, const TRect& rect, TColor color);

// Stretch-draws a graphic into dest on a painter, clipped to clip and to the
// painter's device. The graphic is rendered by the imaging core onto bitmaps
// of the target pixel size (in strips, so a full page at a high resolution
// needs little memory), which are then painted 1:1 without smoothing.
void StretchDrawGraphic(QPainter& canvas, TGraphic& graphic, const TRect& dest, const TRect& clip);

// An element of a report. Its design bounds are screen pixels at 96 dots per
// inch; Size is its layout in tenths of a millimetre, relative to the band or
// page that holds it (SetBounds keeps both in step).
class TReportPrintable {
public:
    TReportPrintable();
    virtual ~TReportPrintable();
    TReportPrintable(const TReportPrintable&) = delete;
    TReportPrintable& operator=(const TReportPrintable&) = delete;

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetBounds(int left, int top, int width, int height);

    TReportRect Size;
    TColor Color = clWhite;
    TReportFrame Frame;

    // True when the element covers its whole area on screen.
    bool Opaque() const { return opaque_; }
    // Called whenever the element asks to be repainted.
    TNotifyEvent OnInvalidate;
    void Invalidate();

    // Paints the element on screen, in its own coordinates (0, 0 is its
    // top-left corner).
    virtual void Paint(QPainter& canvas);
    // Prints the element for a holder at (ox, oy) tenths of a millimetre.
    // The base class draws the frame.
    virtual void Print(TReportPrinter& printer, double ox, double oy);

protected:
    void SetOpaque(bool value) { opaque_ = value; }
    // The element's rectangle on the page in printer pixels.
    TRect PrintedBounds(const TReportPrinter& printer, double ox, double oy) const;

private:
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool opaque_ = false;
};

enum class TReportBandType { rbDetail };

// A band: an area across the page that paints its colour.
class TReportBand : public TReportPrintable {
public:
    TReportBandType BandType = TReportBandType::rbDetail;
    void Print(TReportPrinter& printer, double ox, double oy) override;
};

// Page settings, in tenths of a millimetre.
struct TReportPage {
    double PaperWidth = 2100;   // A4
    double PaperLength = 2970;
    bool Portrait = true;
    double LeftMargin = 100;
    double RightMargin = 100;
    double TopMargin = 100;
    double BottomMargin = 100;
};

struct TReportPrinterSettings {
    int Copies = 1;
    bool Duplex = false;
    // 0 and 0: all pages.
    int FirstPage = 0;
    int LastPage = 0;
};

// A report: detail bands (printed once each, as there is no data source) and
// page-level elements (printed at the end of every page with offsets 0 and 0,
// so measured from the paper's corner). Elements are owned by the derived
// report, which registers them.
class TReportForm {
public:
    TReportForm();
    virtual ~TReportForm();
    TReportForm(const TReportForm&) = delete;
    TReportForm& operator=(const TReportForm&) = delete;

    TReportPage Page;
    TReportPrinterSettings PrinterSettings;
    // Given to the print job as its document name.
    std::string ReportTitle;
    // Print the detail bands although there is no data.
    bool PrintIfEmpty = true;
    TReportFrame Frame;

    void AddBand(TReportBand* band) { bands_.push_back(band); }
    void AddPageElement(TReportPrintable* element) { pageElements_.push_back(element); }

    // Prints the report now on the default printer (DefaultReportPrinter).
    // Without any printer nothing is printed and nothing is shown.
    void Print();
    // Prints the report on printer: applies the page and printer settings
    // and the title, keeps the printer's destination and resolution. Raises
    // Exception when the job cannot start.
    void PrintTo(QPrinter& printer);
    // Pages of the last job (0 when nothing was printed).
    int PageCount() const { return pageCount_; }

private:
    void ApplySettings(QPrinter& printer) const;
    void PrintPageElements(TReportPrinter& printer);

    std::vector<TReportBand*> bands_;
    std::vector<TReportPrintable*> pageElements_;
    int pageCount_ = 0;
};

}  // namespace vx
