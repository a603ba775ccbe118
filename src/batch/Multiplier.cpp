#include "batch/Multiplier.h"

namespace vx {

// Placeholder until the batch window exists.
struct TMultiplierForm::Impl {};

TMultiplierForm::TMultiplierForm(QWidget*) : impl_(std::make_unique<Impl>()) {}
TMultiplierForm::~TMultiplierForm() = default;
void TMultiplierForm::ShowModal() {}

}  // namespace vx
