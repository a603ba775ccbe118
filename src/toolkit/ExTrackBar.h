// A horizontal slider with tick marks below its channel and the position
// values printed under both ends of its scale and under every multiple of
// its label interval.
#pragma once

#include <QAbstractSlider>
#include <functional>

namespace vx::ui {

class TExTrackBar : public QAbstractSlider {
    Q_OBJECT
public:
    TExTrackBar(QWidget* parent, const QRect& bounds);

    void SetRange(int min, int max) { setRange(min, max); }
    void SetLineSize(int step) { setSingleStep(step); }
    void SetPageSize(int step) { setPageStep(step); }
    void SetFrequency(int ticks) { frequency_ = ticks; update(); }
    void SetLabelInterval(int interval) { labelInterval_ = interval; update(); }
    int Frequency() const { return frequency_; }
    int LabelInterval() const { return labelInterval_; }

    int Position() const { return value(); }
    // Moves the thumb; the change handler runs only when the position changes.
    void SetPosition(int position) { setValue(position); }

    // The position changed.
    std::function<void()> OnChange;
    // The position settled at a new value: once when a drag that moved the
    // thumb is released, and after every change made while the thumb is not
    // held (a click in the channel, SetPosition).
    std::function<void()> OnSettle;
    // The slider received the keyboard focus.
    std::function<void()> OnEnter;

    // Horizontal pixel of a position's tick, in the control's coordinates.
    int TickX(int position) const;
    // Where notches of the mouse wheel move the thumb from position
    // (positive: up, toward the maximum): one multiple of the line size per
    // notch, within the range.
    int WheelStep(int position, int notches) const;
    // The positions that carry a numeric label.
    std::vector<int> LabelledPositions() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int PositionAt(int x) const;
    QRect ThumbRect() const;
    int frequency_ = 1;
    int labelInterval_ = 0;
    bool dragging_ = false;
    int dragOffset_ = 0;
    int pressedAt_ = 0;  // the position when the drag began
    int wheelRest_ = 0;  // wheel turn short of a notch (high-resolution wheels)
};

}  // namespace vx::ui
