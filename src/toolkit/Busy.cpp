#include "toolkit/Busy.h"

#include <malloc.h>

#include <QApplication>
#include <QWidget>

namespace vx::ui {

void FlushScreen(QWidget* window) {
    // The window system learns of hidden windows and sends the exposures of
    // what they uncovered; processing them repaints the program's windows.
    QGuiApplication::sync();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (window && window->isVisible()) window->window()->repaint();
}

TBusyCursor::TBusyCursor(QWidget* window) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FlushScreen(window);
}

TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }

void KeepPictureMemory() {
    // Picture buffers up to 512 MB come from the heap rather than from their
    // own mappings; up to 256 MB left free at the heap's top stays there
    // (three 24-bit copies of a 24-megapixel photo), more goes back.
    ::mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

}  // namespace vx::ui
