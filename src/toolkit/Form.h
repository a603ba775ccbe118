// Windows of the program: a fixed dialog frame without a title bar around a
// client area of a fixed size, a background colour, centring, the window's
// popup (right click anywhere) and the fonts the layouts name.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QString>
#include <functional>

#include "platform/Types.h"

namespace vx::ui {

QColor ToQColor(TColor c);
inline QColor Rgb(int r, int g, int b) { return QColor(r, g, b); }

// The system's button-face colour, used by panels.
QColor ButtonFace();

// The layouts name Windows fonts; these map to fonts the system ships
// ("MS Sans Serif" and "Arial" to Liberation Sans).
QString MapFontFamily(const QString& family);
// A font of the given size in points at 96 dots per inch, expressed in
// pixels so that layouts in pixels stay right on any screen.
QFont FontPt(const QString& family, int points, bool bold = false);
// A font whose character height is the given number of pixels.
QFont FontPx(const QString& family, int pixels, bool bold = false);

class TForm : public QDialog {
    Q_OBJECT
public:
    // clientWidth x clientHeight is the area the controls are laid out in;
    // the frame is drawn around it.
    TForm(QWidget* parent, int clientWidth, int clientHeight, const QColor& background);

    // The client area; controls are its children, positioned in its pixels.
    QWidget* Client() const { return client_; }

    // Centred on the screen at every show (true) or at the first show only.
    void SetCenterOnEveryShow(bool value) { centerOnEveryShow_ = value; }

    // Escape closes the window (windows that only show something: the
    // information and about windows). Off by default: the other windows
    // have no cancel button and ignore Escape.
    void SetEscapeCloses(bool value) { escapeCloses_ = value; }

    // Shows the window modally and returns its modal result.
    int ShowModal();
    // Hides the window (ends ShowModal).
    void Close();

    // The window's popup menu: a right click anywhere in the window.
    std::function<void()> OnPopup;
    // The window is about to be shown.
    std::function<void()> OnShow;

    static constexpr int FrameWidth = 2;

    // Where a window of size goes when centred on a screen's work area: the
    // middle, but never above or left of the area (a window taller than a
    // small screen keeps its top and its left edge visible).
    static QPoint CenteredOrigin(const QRect& workArea, const QSize& size);

    // A drag asks the window system to move the window first (true), or
    // moves it from the program (false: X11).
    static bool SystemMoveFirst();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The windows have no title bar: a left-button drag on their background
    // (or on a control that leaves the press to it: labels, the banner, the
    // decorations) moves them, through the window system where it can.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* client_;
    bool centerOnEveryShow_ = true;
    bool escapeCloses_ = false;
    bool shownOnce_ = false;
    // A move the program drives itself, where the window system cannot:
    // the pointer's offset from the window's corner while the drag lasts.
    bool dragging_ = false;
    QPoint dragOffset_;
};

// A panel without bevel: a filled child area holding other controls.
class TPanel : public QWidget {
    Q_OBJECT
public:
    TPanel(QWidget* parent, const QRect& bounds, const QColor& color);
};

}  // namespace vx::ui
