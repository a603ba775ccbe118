// The one-page print report: an A4 portrait page with a white detail band and
// the picture element placed on the page. Created at start-up, never shown.
#pragma once

#include "platform/Graphics.h"
#include "print/ReportEngine.h"
#include "print/ReportImageAdapter.h"

namespace vx {

class TReportImageForm : public TReportForm {
public:
    TReportImageForm();
    ~TReportImageForm() override;

    // Copies the picture into the report's image element (ReportImage1).
    void SetPicture(const TPicture* picture);
    // Print(): inherited; prints the report now on the default printer.
    // Without any printer, nothing is printed and nothing is shown.

    TReportBand ReportBand1;
    TReportImageAdapter ReportImage1;
};

}  // namespace vx
