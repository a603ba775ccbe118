// Picture controls of the windows: decorative pictures and the 32 x 32
// pictures used as icon buttons, and labels placed in pixels.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

namespace vx::ui {

// A left click as buttons take it: pressed and released inside the widget.
// Press and Release accept the events they use and ignore the others;
// Release returns true when the click is complete.
class TClickTracker {
public:
    void Press(QMouseEvent* event, bool enabled = true);
    bool Release(QMouseEvent* event, const QRect& area);

private:
    bool pressed_ = false;
};

// A picture drawn from an artwork resource (SVG or bitmap) at the control's
// size, transparent where the artwork is. With a click handler it acts as a
// button: hand cursor, left click runs the handler. The hint text is kept as
// the control's short name; hints are not displayed.
class TImage : public QWidget {
    Q_OBJECT
public:
    TImage(QWidget* parent, const QRect& bounds, const QString& resource = {});

    void SetPicture(const QString& resource);
    const QString& PictureResource() const { return resource_; }

    void SetHint(const QString& hint) { hint_ = hint; }
    const QString& Hint() const { return hint_; }

    // Makes the picture a button (hand cursor) running handler on a left click.
    void SetOnClick(std::function<void()> handler);
    // Runs the click handler as a left click does; errors go to the error box.
    void Click();

    // A menu of the control's own for the context-menu request (a right
    // click), at the given screen position. Without one the request goes on
    // to the window, as for every other control.
    std::function<void(const QPoint& globalPos)> OnContextMenu;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString resource_;
    QString hint_;
    QPixmap pixmap_;
    std::function<void()> onClick_;
    TClickTracker click_;
};

// A text label at fixed bounds; transparent unless given a background.
QLabel* MakeLabel(QWidget* parent, const QString& text, const QRect& bounds, Qt::Alignment align,
                  const QFont& font, const QColor& color);

// A one-line label whose text, when it is wider than the label, is shown
// shortened to whole characters followed by "...", instead of being cut
// through a glyph at the edge. text() keeps the whole text, and the tool tip
// shows it where it is shortened.
class TEllipsisLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // What the label shows for its text at its width.
    QString ShownText() const;
    // The longest run of whole characters of text that, followed by "...",
    // fits in width pixels of the font; text itself when it fits.
    static QString Shorten(const QString& text, const QFontMetrics& metrics, int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

TEllipsisLabel* MakeEllipsisLabel(QWidget* parent, const QString& text, const QRect& bounds, Qt::Alignment align,
                                  const QFont& font, const QColor& color);

}  // namespace vx::ui
