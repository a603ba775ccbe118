/*
 * Prints a report form as one job on a QPrinter. The job applies the page settings, opens a
 * painter, then walks the bands down the page with a running y in tenths of a millimetre, starting
 * a new page when a band no longer fits. Before a page is left, its page-level elements and the
 * form's frame are drawn over the bands. Elements receive a TReportPrinter, which converts tenths
 * to printer pixels, and pictures reach the painter as strips of 24-bit bitmap.
 */
#include "print/ReportEngine.h"

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>

#include <algorithm>
#include <cmath>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/ScopeExit.h"

namespace vx {

namespace {

// Shown by the application's error box when the printer refuses the job.
const char* const kPrintStartError = "Impossible de lancer l'impression sur l'imprimante.";
const char* const kPrintJobError = "L'impression a échoué.";

// Bytes of one strip of rendered picture: a full A4 page at 1200 dots per
// inch would need about 400 MB in one piece.
constexpr std::size_t kStripBytes = std::size_t(32) << 20;

// Built on first use, so a provider can be installed even while other static objects are still
// being initialised.
TPrinterProvider& Provider() {
    static TPrinterProvider provider;
    return provider;
}

QColor ToQColor(TColor c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Rectangles that do not meet give inverted edges: 0 to 10 and 20 to 30 give Left 20, Right 10.
// Test IsEmpty before using the size.
TRect Intersect(const TRect& a, const TRect& b) {
    return TRect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                 std::min(a.Bottom, b.Bottom));
}

// Draws the chosen sides of a frame inside rect.
void DrawFrame(const TReportPrinter& printer, const TRect& rect, const TReportFrame& frame) {
    if (!(frame.DrawTop || frame.DrawBottom || frame.DrawLeft || frame.DrawRight)) return;
    // The width is scaled separately for each axis, as the two resolutions may differ. One design
    // pixel is about 2.65 tenths, so about 6 pixels at 600 dots per inch; the minimum of 1 keeps
    // thin lines visible at low resolutions.
    const int wx = std::max(1, printer.XSize(PixelsToTenthsMm(frame.Width)));
    const int wy = std::max(1, printer.YSize(PixelsToTenthsMm(frame.Width)));
    QPainter& c = printer.Canvas();
    const QColor colour = ToQColor(frame.Color);
    if (frame.DrawTop) c.fillRect(rect.Left, rect.Top, rect.Width(), wy, colour);
    // The far sides are drawn inwards, so the frame stays inside rect: with Right 500 and wx 6 it
    // fills columns 494 to 499.
    if (frame.DrawBottom) c.fillRect(rect.Left, rect.Bottom - wy, rect.Width(), wy, colour);
    if (frame.DrawLeft) c.fillRect(rect.Left, rect.Top, wx, rect.Height(), colour);
    if (frame.DrawRight) c.fillRect(rect.Right - wx, rect.Top, wx, rect.Height(), colour);
}

}  // namespace

// ---------------------------------------------------------------------------

TReportPrinter::TReportPrinter(QPainter& canvas, double dpiX, double dpiY, int pageWidth, int pageHeight)
    : canvas_(&canvas), dpiX_(dpiX), dpiY_(dpiY), pageWidth_(pageWidth), pageHeight_(pageHeight) {}

void FillReportRect(QPainter& canvas, const TRect& rect, TColor color) {
    if (rect.IsEmpty()) return;
    canvas.fillRect(rect.Left, rect.Top, rect.Width(), rect.Height(), ToQColor(color));
}

void StretchDrawGraphic(QPainter& canvas, TGraphic& graphic, const TRect& dest, const TRect& clip) {
    if (graphic.Empty() || dest.IsEmpty()) return;
    TRect visible = Intersect(dest, clip);
    // The device's size is in its own pixels and dest in painter coordinates, so the two agree
    // only while the painter has no transform.
    if (QPaintDevice* device = canvas.device())
        visible = Intersect(visible, TRect(0, 0, device->width(), device->height()));
    if (visible.IsEmpty()) return;

    const int width = visible.Width();
    const std::size_t rowBytes = std::size_t(width) * 3;
    // The empty test above guarantees a width and height of at least 1, so the division and the
    // clamp are valid. A page 9921 pixels wide needs 29763 bytes a row, which gives strips of 1127
    // rows.
    const int stripRows = int(std::clamp<std::size_t>(kStripBytes / rowBytes, 1, std::size_t(visible.Height())));
    // The caller's hint is saved here and put back after the last strip.
    const bool smooth = canvas.testRenderHint(QPainter::SmoothPixmapTransform);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    TBitmap strip(width, stripRows, TPixelFormat::pf24bit);
    QImage image(width, stripRows, QImage::Format_RGB888);
    for (int y0 = visible.Top; y0 < visible.Bottom; y0 += stripRows) {
        // The last strip may be shorter; its unused bitmap rows are neither converted nor painted.
        const int rows = std::min(stripRows, visible.Bottom - y0);
        // Each strip starts white, the colour of the page under the picture
        // (what a transparent graphic leaves uncovered).
        strip.Canvas().Brush.Color = clWhite;
        strip.Canvas().FillRect(TRect(0, 0, width, stripRows));
        // The graphic is drawn with the whole destination rectangle, shifted
        // so that this strip's first pixel is the canvas origin; the canvas
        // keeps only what falls on the strip.
        strip.Canvas().StretchDraw(TRect(dest.Left - visible.Left, dest.Top - y0, dest.Right - visible.Left,
                                         dest.Bottom - y0),
                                   graphic);
        // Row pointers are fetched anew for each row because QImage pads rows to a multiple of
        // four bytes: 3 pixels hold 9 bytes but occupy 12.
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t* s = strip.ScanLine(y);
            std::uint8_t* d = image.scanLine(y);
            for (int x = 0; x < width; ++x, s += 3, d += 3) {
                // The bitmap stores blue first and Format_RGB888 red first, so the outer bytes
                // change places.
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
        canvas.drawImage(QPoint(visible.Left, y0), image, QRect(0, 0, width, rows));
    }
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

// ---------------------------------------------------------------------------

TReportPrintable::TReportPrintable() = default;
TReportPrintable::~TReportPrintable() = default;

// Size is derived from the pixels here, 96 pixels becoming 254 tenths. A value written to Size
// directly lasts until the next call. No repaint is requested.
void TReportPrintable::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    Size = TReportRect{PixelsToTenthsMm(left), PixelsToTenthsMm(top), PixelsToTenthsMm(width),
                       PixelsToTenthsMm(height)};
}

void TReportPrintable::Invalidate() {
    if (OnInvalidate) OnInvalidate(this);
}

void TReportPrintable::Paint(QPainter&) {}

// Works from Size, not from the pixel bounds, so a layout set directly in Size is the one that
// prints.
TRect TReportPrintable::PrintedBounds(const TReportPrinter& printer, double ox, double oy) const {
    return PrintedRect(Size, ox, oy, printer.DpiX(), printer.DpiY());
}

void TReportPrintable::Print(TReportPrinter& printer, double ox, double oy) {
    DrawFrame(printer, PrintedBounds(printer, ox, oy), Frame);
}

// The fill comes first: the frame lies inside the same rectangle and would be covered by it.
void TReportBand::Print(TReportPrinter& printer, double ox, double oy) {
    FillReportRect(printer.Canvas(), PrintedBounds(printer, ox, oy), Color);
    TReportPrintable::Print(printer, ox, oy);
}

// ---------------------------------------------------------------------------

TReportForm::TReportForm() = default;
TReportForm::~TReportForm() = default;

void SetPrinterProvider(TPrinterProvider provider) { Provider() = std::move(provider); }

// An installed provider has the last word: if it returns null, the system's printer is not tried.
std::unique_ptr<QPrinter> DefaultReportPrinter() {
    if (Provider()) return Provider()();
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return nullptr;
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::NativeFormat);
    return printer;
}

void TReportForm::Print() {
    // Cleared before the printer is looked up, so PageCount() gives 0, not the previous job's
    // count, when there is none.
    pageCount_ = 0;
    const std::unique_ptr<QPrinter> printer = DefaultReportPrinter();
    if (!printer) return;
    PrintTo(*printer);
}

void TReportForm::ApplySettings(QPrinter& printer) const {
    const QSizeF paperMm(Page.PaperWidth / 10.0, Page.PaperLength / 10.0);
    // A size close to a standard one is sent under its standard name: 2100 by 2970 tenths become
    // 210 by 297 mm, which matches A4. Other sizes go out as custom paper.
    const QPageSize::PageSizeId id = QPageSize::id(paperMm, QPageSize::Millimeter, QPageSize::FuzzyMatch);
    const QPageSize size = id != QPageSize::Custom ? QPageSize(id) : QPageSize(paperMm, QPageSize::Millimeter);
    const QMarginsF margins(Page.LeftMargin / 10.0, Page.TopMargin / 10.0, Page.RightMargin / 10.0,
                            Page.BottomMargin / 10.0);
    // Full-page mode: positions are measured from the paper's corner, and the
    // margins are the report's own, not the printer's minimum. (A new layout
    // resets the mode, so it is set afterwards.)
    printer.setPageLayout(QPageLayout(size, Page.Portrait ? QPageLayout::Portrait : QPageLayout::Landscape,
                                      margins, QPageLayout::Millimeter));
    printer.setFullPage(true);
    printer.setDocName(QString::fromStdString(ReportTitle));
    printer.setCopyCount(std::max(1, PrinterSettings.Copies));
    printer.setDuplex(PrinterSettings.Duplex ? QPrinter::DuplexAuto : QPrinter::DuplexNone);
    if (PrinterSettings.FirstPage > 0 || PrinterSettings.LastPage > 0) {
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(PrinterSettings.FirstPage, PrinterSettings.LastPage);
    } else {
        // The range is reset explicitly, since a printer prepared or reused by the caller may
        // still hold an earlier one.
        printer.setPrintRange(QPrinter::AllPages);
        printer.setFromTo(0, 0);
    }
    // A paper tray only makes sense for a native printer, not for PDF output.
    if (printer.outputFormat() == QPrinter::NativeFormat) printer.setPaperSource(QPrinter::Auto);
}

void TReportForm::PrintPageElements(TReportPrinter& printer) {
    for (TReportPrintable* element : pageElements_) element->Print(printer, 0, 0);
    // The form's frame encloses the area within the margins: by default 100 to 2000 tenths across
    // and 100 to 2870 down.
    const TRect content(printer.XPos(Page.LeftMargin), printer.YPos(Page.TopMargin),
                        printer.XPos(Page.PaperWidth - Page.RightMargin),
                        printer.YPos(Page.PaperLength - Page.BottomMargin));
    DrawFrame(printer, content, Frame);
}

void TReportForm::PrintTo(QPrinter& printer) {
    pageCount_ = 0;
    // Must precede begin(), as Qt refuses many of these settings once the job is active.
    ApplySettings(printer);
    QPainter painter;
    if (!painter.begin(&printer)) throw Exception(kPrintStartError);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // A page that fails half-way still closes the job.
    TScopeExit endJob([&painter] { painter.end(); });
    // Width and height are read after full-page mode is set, so they describe the whole sheet and
    // not just the printable area.
    TReportPrinter job(painter, printer.logicalDpiX(), printer.logicalDpiY(), printer.width(),
                       printer.height());
    pageCount_ = 1;
    const double bottom = Page.PaperLength - Page.BottomMargin;
    double y = Page.TopMargin;
    bool pageHasBand = false;
    // Without this flag the bands are skipped, but one page with the page-level elements is still
    // printed.
    if (PrintIfEmpty) {
        for (TReportBand* band : bands_) {
            // A band that does not fit in what is left of the page goes on
            // a new page, unless nothing is on this page yet: a band
            // taller than the page prints on the current one.
            if (pageHasBand && y + band->Size.Height > bottom) {
                // The page is completed before newPage(), because the painter cannot go back to
                // it. On the default page, a band of 1500 ends at 1600; a following one of 1400
                // would reach 3000, past 2870, and moves to the next page at 100.
                PrintPageElements(job);
                if (!printer.newPage()) throw Exception(kPrintJobError);
                ++pageCount_;
                y = Page.TopMargin;
            }
            band->Print(job, Page.LeftMargin, y);
            y += band->Size.Height;
            // Not cleared on a page break, since the band that caused the break is printed on the
            // new page at once.
            pageHasBand = true;
        }
    }
    PrintPageElements(job);
    // The guard is released so that end() runs once, here, where its result can be checked.
    endJob.Dismiss();
    if (!painter.end() || printer.printerState() == QPrinter::Error) throw Exception(kPrintJobError);
}

}  // namespace vx
