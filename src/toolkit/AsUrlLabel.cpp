/*
 * A label that acts as a link: entering and leaving the mouse switch its colour and underline
 * through Apply, and a left click calls Open. The opener is static, so replacing it affects every
 * label.
 */
#include "toolkit/AsUrlLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace vx::ui {

namespace {
std::function<void(const QUrl&)>& Opener() {
    static std::function<void(const QUrl&)> opener;
    return opener;
}
}  // namespace

TAsUrlLabel::TAsUrlLabel(QWidget* parent, const QString& text, const QUrl& url, const QRect& bounds)
    : QLabel(text, parent), url_(url) {
    setGeometry(bounds);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    normal_ = palette().color(QPalette::WindowText);
    // Until SetColors is called, hovering does not change the colour.
    hover_ = normal_;
}

void TAsUrlLabel::SetColors(const QColor& normal, const QColor& hover) {
    normal_ = normal;
    hover_ = hover;
    Apply(false);
}

// Edits copies of the current palette and font, so their other settings survive.
void TAsUrlLabel::Apply(bool hover) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, hover ? hover_ : normal_);
    setPalette(pal);
    QFont f = font();
    f.setUnderline(hover && underlineOnHover_);
    setFont(f);
}

void TAsUrlLabel::Open() {
    if (Opener()) Opener()(url_);
    else QDesktopServices::openUrl(url_);
}

void TAsUrlLabel::SetOpener(std::function<void(const QUrl&)> opener) { Opener() = std::move(opener); }

void TAsUrlLabel::enterEvent(QEnterEvent* event) {
    Apply(true);
    QLabel::enterEvent(event);
}

void TAsUrlLabel::leaveEvent(QEvent* event) {
    Apply(false);
    QLabel::leaveEvent(event);
}

void TAsUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the label cancels the click, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        Open();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

}  // namespace vx::ui
