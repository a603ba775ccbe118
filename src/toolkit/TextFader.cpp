/*
 * Cycles through lines with two timers that hand over to each other: the single-shot hold starts
 * the repeating fade timer, and the step that completes a fade stops it and rearms the hold.
 */
#include "toolkit/TextFader.h"

#include <QPainter>

namespace vx::ui {

TTextFader::TTextFader(QWidget* parent, const QRect& bounds, const QStringList& lines)
    : QWidget(parent), lines_(lines) {
    setGeometry(bounds);
    setAttribute(Qt::WA_TranslucentBackground);
    hold_.setSingleShot(true);
    hold_.setInterval(kHoldMs);
    fadeTimer_.setInterval(kStepMs);
    connect(&hold_, &QTimer::timeout, this, [this] {
        // A single line never fades, and an empty list never reaches the modulo by zero in Step.
        if (lines_.size() > 1) fadeTimer_.start();
    });
    connect(&fadeTimer_, &QTimer::timeout, this, [this] { Step(); });
    hold_.start();
}

void TTextFader::Step() {
    fade_ += kStepPercent;
    if (fade_ >= 100) {
        // Zeroing the fade as the index advances makes the next paint draw the new line alone, at
        // full opacity.
        fade_ = 0;
        current_ = (current_ + 1) % int(lines_.size());
        fadeTimer_.stop();
        hold_.start();
    }
    update();
}

void TTextFader::paintEvent(QPaintEvent*) {
    if (lines_.isEmpty()) return;
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_);
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    if (fade_ == 0) {
        p.drawText(rect(), flags, lines_[current_]);
        return;
    }
    const int next = (current_ + 1) % int(lines_.size());
    p.setOpacity(1.0 - fade_ / 100.0);
    p.drawText(rect(), flags, lines_[current_]);
    p.setOpacity(fade_ / 100.0);
    p.drawText(rect(), flags, lines_[next]);
}

}  // namespace vx::ui
