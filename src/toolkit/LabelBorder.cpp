/*
 * Paints a widget as a filled rectangle with an outline just inside its edges, then centres the
 * text, if there is any, in the same colour as the outline.
 */
#include "toolkit/LabelBorder.h"

#include <QPainter>

namespace vx::ui {

TLabelBorder::TLabelBorder(QWidget* parent, const QRect& bounds, const QColor& fill, const QColor& border,
                           const QString& text)
    : QWidget(parent), fill_(fill), border_(border), text_(text) {
    setGeometry(bounds);
}

void TLabelBorder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), fill_);
    p.setPen(border_);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!text_.isEmpty()) p.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace vx::ui
