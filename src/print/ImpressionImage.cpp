#include "print/ImpressionImage.h"

namespace vx {

TReportImageForm::TReportImageForm() {
    Page = TReportPage{};  // A4 portrait, 10 mm margins
    PrinterSettings = TReportPrinterSettings{};  // one copy, no duplex, all pages
    ReportTitle = " Aperçu avant impression";
    PrintIfEmpty = true;

    // A white detail band without frame, taller than the space between the
    // margins: it prints once, on the first page.
    ReportBand1.BandType = TReportBandType::rbDetail;
    ReportBand1.SetBounds(0, 0, 718, 1082);
    ReportBand1.Color = clWhite;
    AddBand(&ReportBand1);

    // The picture element sits on the page itself, so its position is
    // measured from the paper's corner: 640 x 960 design pixels, which is
    // also the size beyond which a picture is shrunk to fit.
    ReportImage1.SetBounds(77, 79, 640, 960);
    ReportImage1.SetCenter(true);
    ReportImage1.SetStretch(true);
    ReportImage1.SetAutoSize(false);
    ReportImage1.Color = clWhite;
    AddPageElement(&ReportImage1);
}

TReportImageForm::~TReportImageForm() = default;

void TReportImageForm::SetPicture(const TPicture* picture) { ReportImage1.SetPicture(picture); }

}  // namespace vx
