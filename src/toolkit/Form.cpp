#include "toolkit/Form.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "platform/FontTextRenderer.h"
#include "toolkit/Application.h"

#include <algorithm>

namespace vx::ui {

QColor ToQColor(TColor c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

QColor ButtonFace() { return QColor(236, 233, 216); }

QString MapFontFamily(const QString& family) {
    return QString::fromStdString(FontFamilyFor(family.toStdString()));
}

QFont FontPx(const QString& family, int pixels, bool bold) {
    QFont f(MapFontFamily(family));
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QFont FontPt(const QString& family, int points, bool bold) {
    // The rule canvas text uses too, so both draw the same sizes.
    return FontPx(family, FontPixelSize(family.toStdString(), points), bold);
}

TForm::TForm(QWidget* parent, int clientWidth, int clientHeight, const QColor& background)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    // The frame takes FrameWidth on both sides, so a 300 x 200 client area gives a 304 x 204
    // window.
    setFixedSize(clientWidth + 2 * FrameWidth, clientHeight + 2 * FrameWidth);
    setWindowTitle(QString::fromStdString(ApplicationTitle()));
    setFont(FontPt("MS Sans Serif", 8));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    setPalette(pal);
    setAutoFillBackground(true);
    client_ = new QWidget(this);
    client_->setGeometry(FrameWidth, FrameWidth, clientWidth, clientHeight);
    // Left unfilled so that the dialog's background colour shows through.
    client_->setAutoFillBackground(false);
}

int TForm::ShowModal() { return exec(); }

void TForm::Close() { done(0); }

void TForm::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (OnPopup) Guarded(OnPopup);
}

bool TForm::SystemMoveFirst() {
    // Under X11 the program places its windows itself and a move it drives
    // follows the pointer under every window manager, while the window
    // manager's own move, asked for a window without a frame, is honoured
    // by some only (openbox moves it to the wrong place or not at all).
    // Wayland compositors place windows themselves: there only their move
    // works, and the program's own is the fallback when they refuse.
    return QGuiApplication::platformName() != QLatin1String("xcb");
}

void TForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    event->accept();
    if (SystemMoveFirst())
        if (QWindow* w = windowHandle(); w && w->startSystemMove()) return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TForm::mouseMoveEvent(QMouseEvent* event) {
    // Testing the button as well stops the window from following the pointer when the release
    // never arrived here and dragging_ is still set.
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    event->accept();
    move(event->globalPosition().toPoint() - dragOffset_);
}

void TForm::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

QPoint TForm::CenteredOrigin(const QRect& area, const QSize& size) {
    // QRect::center() rounds down for even sizes, hence the added pixel: a window 40 wide in an
    // area from 0 to 99 starts at 49 - 20 + 1 = 30, leaving 30 on either side.
    const QPoint centred = area.center() - QPoint(size.width() / 2, size.height() / 2) + QPoint(1, 1);
    return {std::max(area.left(), centred.x()), std::max(area.top(), centred.y())};
}

void TForm::keyPressEvent(QKeyEvent* event) {
    // The windows have no cancel button: Escape does not close them, unless
    // the window only shows something.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (escapeCloses_) Close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm::showEvent(QShowEvent* event) {
    if (centerOnEveryShow_ || !shownOnce_) {
        QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        if (screen) move(CenteredOrigin(screen->availableGeometry(), frameGeometry().size()));
    }
    // Set after the test above, so with centring limited to the first show, later shows keep the
    // place the user moved the window to.
    shownOnce_ = true;
    if (OnShow) Guarded(OnShow);
    QDialog::showEvent(event);
}

void TForm::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The dialog frame: a dark outer line and a lighter inner one.
    QPainter p(this);
    const QRect r = rect();
    p.setPen(QColor(40, 36, 30));
    // A one-pixel outline extends one pixel past the rectangle's width and height, so without the
    // -1 the right and bottom lines would fall outside the window.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Window).lighter(150));
    p.drawRect(r.adjusted(1, 1, -2, -2));
}

TPanel::TPanel(QWidget* parent, const QRect& bounds, const QColor& color) : QWidget(parent) {
    setGeometry(bounds);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
    setPalette(pal);
    setAutoFillBackground(true);
}

}  // namespace vx::ui
