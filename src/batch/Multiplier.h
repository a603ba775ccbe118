// The batch window: folder browser, thumbnails, preview and the batch run.
#pragma once

#include <memory>

class QWidget;

namespace vx {

class TMultiplierForm {
public:
    explicit TMultiplierForm(QWidget* mainWindow);
    ~TMultiplierForm();
    TMultiplierForm(const TMultiplierForm&) = delete;
    TMultiplierForm& operator=(const TMultiplierForm&) = delete;

    // Shows the window modally; returns when it is closed.
    void ShowModal();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vx
