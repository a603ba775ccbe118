#include "toolkit/Busy.h"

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

}  // namespace vx::ui
