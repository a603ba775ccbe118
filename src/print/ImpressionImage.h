// The one-page print report: its printable image element and the print
// operation. Created at start-up, never shown.
#pragma once

#include <memory>

#include "platform/Graphics.h"

namespace vx {

class TReportImageForm {
public:
    TReportImageForm();
    ~TReportImageForm();
    TReportImageForm(const TReportImageForm&) = delete;
    TReportImageForm& operator=(const TReportImageForm&) = delete;

    // Copies the picture into the report's image element (ReportImage1).
    void SetPicture(const TPicture* picture);
    // Prints the report now on the default printer; without any printer,
    // nothing is printed and nothing is shown.
    void Print();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vx
