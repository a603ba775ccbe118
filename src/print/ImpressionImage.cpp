#include "print/ImpressionImage.h"

namespace vx {

// Placeholder until the report engine exists: keeps the picture, prints nothing.
struct TReportImageForm::Impl {
    TPicture picture;
};

TReportImageForm::TReportImageForm() : impl_(std::make_unique<Impl>()) {}
TReportImageForm::~TReportImageForm() = default;
void TReportImageForm::SetPicture(const TPicture* picture) { impl_->picture.Assign(picture); }
void TReportImageForm::Print() {}

}  // namespace vx
