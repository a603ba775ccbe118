#include "toolkit/ExTrackBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>

#include "toolkit/Application.h"
#include "toolkit/Form.h"

namespace vx::ui {

namespace {
// TickX and PositionAt must use the same margin, or the thumb would not follow the pointer.
// Downwards, the thumb covers rows 2 to 20, the ticks 23 to 26, and labels start at 27.
constexpr int kMargin = 13;      // from the control's edge to the first tick
constexpr int kChannelTop = 8;   // channel: a sunken groove
constexpr int kChannelHeight = 4;
constexpr int kThumbWidth = 11;
constexpr int kThumbTop = 2;
constexpr int kThumbHeight = 19;  // body and point
constexpr int kTickTop = 23;
constexpr int kTickLength = 3;
constexpr int kLabelTop = 27;
}  // namespace

TExTrackBar::TExTrackBar(QWidget* parent, const QRect& bounds) : QAbstractSlider(parent) {
    setOrientation(Qt::Horizontal);
    setGeometry(bounds);
    setFocusPolicy(Qt::StrongFocus);
    setPageStep(2);
    setFont(FontPt("MS Sans Serif", 8));
    connect(this, &QAbstractSlider::valueChanged, this, [this](int) {
        update();
        if (OnChange) Guarded(OnChange);
        if (!dragging_ && OnSettle) Guarded(OnSettle);
    });
}

int TExTrackBar::TickX(int position) const {
    const int span = maximum() - minimum();
    const int usable = width() - 2 * kMargin;
    // An empty range has no scale to divide by; its one position sits at the left margin.
    if (span <= 0) return kMargin;
    // With a width of 226, 200 pixels are usable, so position 25 of 0 to 100 lies at 13 + 50 = 63.
    // The product is taken in 64 bits so that large ranges do not overflow.
    return kMargin + int((long long)(position - minimum()) * usable / span);
}

std::vector<int> TExTrackBar::LabelledPositions() const {
    std::vector<int> out{minimum()};
    if (labelInterval_ > 0) {
        // The smallest multiple of the interval not below the minimum. Division truncates toward
        // zero, so one is added only for a positive remainder: with interval 10, a minimum of 5
        // gives 10 and -15 gives -10.
        const int first = (minimum() / labelInterval_ + (minimum() % labelInterval_ > 0 ? 1 : 0)) * labelInterval_;
        for (int p = first; p <= maximum(); p += labelInterval_)
            if (p != minimum()) out.push_back(p);
    }
    // The maximum is labelled even off the interval, and not twice when on it: 0 to 25 by 10 gives
    // 0, 10, 20, 25.
    if (out.back() != maximum()) out.push_back(maximum());
    return out;
}

QRect TExTrackBar::ThumbRect() const {
    const int x = TickX(value());
    return QRect(x - kThumbWidth / 2, kThumbTop, kThumbWidth, kThumbHeight);
}

// The inverse of TickX, rounded to the nearest position. At width 226 and range 0 to 10, x = 72
// gives 2.95, hence 3. The cast truncates toward zero, so negative values need -0.5 to round
// properly; pixels outside the scale are clamped to its ends.
int TExTrackBar::PositionAt(int x) const {
    const int span = maximum() - minimum();
    const int usable = std::max(1, width() - 2 * kMargin);
    const double v = minimum() + double(x - kMargin) * span / usable;
    return std::clamp(int(v + (v >= 0 ? 0.5 : -0.5)), minimum(), maximum());
}

void TExTrackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor face = palette().color(QPalette::Window);
    const QColor dark = face.darker(160);
    const QColor shadow = face.darker(125);
    // Five pixels beyond the end ticks is half the thumb, so the groove still reaches the thumb's
    // edge at either end.
    const int left = kMargin - 5;
    const int right = width() - kMargin + 5;

    // Channel.
    const QRect channel(left, kChannelTop, right - left, kChannelHeight);
    p.setPen(shadow);
    p.drawLine(channel.topLeft(), channel.topRight());
    p.drawLine(channel.topLeft(), channel.bottomLeft());
    p.setPen(Qt::white);
    p.drawLine(channel.bottomLeft(), channel.bottomRight());
    p.drawLine(channel.topRight(), channel.bottomRight());
    p.fillRect(channel.adjusted(1, 1, -1, -1), QColor(250, 250, 246));

    // Ticks.
    p.setPen(QColor(60, 60, 60));
    if (frequency_ > 0) {
        for (int v = minimum(); v <= maximum(); v += frequency_) p.drawLine(TickX(v), kTickTop, TickX(v), kTickTop + kTickLength);
    }
    // Steps of the frequency can miss the maximum (0 to 10 by 3 stops at 9), so its tick is drawn
    // separately.
    p.drawLine(TickX(maximum()), kTickTop, TickX(maximum()), kTickTop + kTickLength);

    // Labels under the ends and the multiples of the label interval.
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm(font());
    for (int v : LabelledPositions()) {
        const QString text = QString::number(v);
        const int w = fm.horizontalAdvance(text);
        int x = TickX(v) - w / 2;
        // Labels are centred under their ticks, then pushed inward where they would cross the
        // control's edge.
        x = std::clamp(x, 0, width() - w);
        p.drawText(QRect(x, kLabelTop, w + 1, height() - kLabelTop), Qt::AlignLeft | Qt::AlignTop, text);
    }

    // Thumb: a body with a point toward the ticks.
    const QRect t = ThumbRect();
    QPainterPath path;
    const int pointTop = t.bottom() - 5;
    path.moveTo(t.left(), t.top());
    path.lineTo(t.right(), t.top());
    path.lineTo(t.right(), pointTop);
    path.lineTo(t.center().x(), t.bottom());
    path.lineTo(t.left(), pointTop);
    path.closeSubpath();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(t.topLeft(), t.topRight());
    const bool down = isSliderDown();
    g.setColorAt(0, down ? face.darker(110) : QColor(255, 255, 255));
    g.setColorAt(1, down ? face.darker(125) : face);
    p.setBrush(g);
    p.setPen(QPen(dark, 1));
    // The half-pixel shift puts the one-pixel outline on pixel centres, which keeps its straight
    // edges sharp under antialiasing.
    p.translate(0.5, 0.5);
    p.drawPath(path);
}

void TExTrackBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    const QRect thumb = ThumbRect().adjusted(-2, -2, 2, 2);
    if (thumb.contains(pos)) {
        dragging_ = true;
        pressedAt_ = value();
        // Keeps the grabbed point under the pointer: a press at 66 on a thumb at 63 stores 3, and
        // a move to 76 then asks for the position at 73. Without it the thumb would jump on the
        // first move.
        dragOffset_ = pos.x() - TickX(value());
        setSliderDown(true);
    } else {
        // A click in the channel moves by one page toward the click.
        const int target = PositionAt(pos.x());
        // The target caps the step, so the thumb does not pass the click: from 4 with a page of 2,
        // a click at 5 gives 5 and one at 9 gives 6.
        if (target > value()) setValue(std::min(target, value() + pageStep()));
        else if (target < value()) setValue(std::max(target, value() - pageStep()));
    }
    event->accept();
}

void TExTrackBar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        event->ignore();
        return;
    }
    setValue(PositionAt(int(event->position().x()) - dragOffset_));
    event->accept();
}

void TExTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        // Cleared before OnSettle runs, so a position the handler sets itself counts as settled
        // and not as part of the drag.
        dragging_ = false;
        setSliderDown(false);
        update();
        event->accept();
        if (value() != pressedAt_ && OnSettle) Guarded(OnSettle);
        return;
    }
    event->ignore();
}

void TExTrackBar::focusInEvent(QFocusEvent* event) {
    QAbstractSlider::focusInEvent(event);
    if (OnEnter) Guarded(OnEnter);
}

int TExTrackBar::WheelStep(int position, int notches) const {
    // One notch moves to the next multiple of the line size in its
    // direction: a position between two (291 after a drag) lands on one
    // (300 up, 290 down).
    const long long step = std::max(1, singleStep());
    const auto floorDiv = [](long long a, long long b) { return a / b - ((a % b != 0 && a < 0) ? 1 : 0); };
    long long p = position;
    if (notches > 0) p = (floorDiv(p, step) + notches) * step;
    else if (notches < 0) p = (-floorDiv(-p, step) + notches) * step;  // ceil(p / step) - |notches|
    return int(std::clamp<long long>(p, minimum(), maximum()));
}

void TExTrackBar::wheelEvent(QWheelEvent* event) {
    // The wheel over the slider moves it by notches; the slider still never
    // keeps the keyboard focus (the wheel does not give it).
    const QPoint delta = event->angleDelta();
    wheelRest_ += delta.y() != 0 ? delta.y() : -delta.x();
    const int notches = wheelRest_ / 120;
    wheelRest_ -= notches * 120;
    event->accept();
    if (notches == 0 || dragging_) return;
    setValue(WheelStep(value(), notches));
}

}  // namespace vx::ui
