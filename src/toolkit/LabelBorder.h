// A bordered label: a filled band with a solid border and optional text.
#pragma once

#include <QColor>
#include <QWidget>

namespace vx::ui {

class TLabelBorder : public QWidget {
    Q_OBJECT
public:
    TLabelBorder(QWidget* parent, const QRect& bounds, const QColor& fill, const QColor& border,
                 const QString& text = {});

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor border_;
    QString text_;
};

}  // namespace vx::ui
