// A line of text that shows a list of lines one after another, repeating,
// with a cross-fade between them: steps of 4 percent every 30 ms (750 ms),
// each line held 1250 ms once it has fully appeared.
#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace vx::ui {

class TTextFader : public QWidget {
    Q_OBJECT
public:
    TTextFader(QWidget* parent, const QRect& bounds, const QStringList& lines);

    static constexpr int kStepPercent = 4;
    static constexpr int kStepMs = 30;
    static constexpr int kHoldMs = 1250;

    void SetTextColor(const QColor& c) { color_ = c; update(); }
    int CurrentLine() const { return current_; }
    // Percent of the next line during a cross-fade, 0 while a line is held.
    int FadePercent() const { return fade_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Step();
    QStringList lines_;
    QColor color_ = Qt::white;
    int current_ = 0;
    int fade_ = 0;
    QTimer hold_;
    QTimer fadeTimer_;
};

}  // namespace vx::ui
