/*
 * Paints picture controls and shortened labels, and turns mouse presses and releases into clicks.
 * A picture is loaded or rasterised when its resource or the control's size changes, and painting
 * just draws the cached pixmap. The click tracker remembers a press until its release, after which
 * the handler runs through Guarded. Both kinds of label share one placement helper; the shortening
 * label works out its text from its current width at each paint and tool-tip request.
 */
#include "toolkit/Controls.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QHelpEvent>
#include <QTextBoundaryFinder>
#include <QToolTip>

#include "toolkit/Application.h"

namespace vx::ui {

TImage::TImage(QWidget* parent, const QRect& bounds, const QString& resource) : QWidget(parent) {
    // The bounds must be set before SetPicture, which rasterises an SVG at the widget's current
    // size.
    setGeometry(bounds);
    setAttribute(Qt::WA_TranslucentBackground);
    SetPicture(resource);
}

void TImage::SetPicture(const QString& resource) {
    resource_ = resource;
    // Cleared first, so an empty resource leaves a null pixmap, which paintEvent skips, and not
    // the previous picture.
    pixmap_ = QPixmap();
    if (resource.isEmpty()) {
        update();
        return;
    }
    const qreal dpr = devicePixelRatioF();
    if (resource.endsWith(".svg", Qt::CaseInsensitive)) {
        QSvgRenderer renderer(resource);
        // The raster is in device pixels: a 32 x 32 control on a screen with ratio 1.5 gets a 48 x
        // 48 pixmap.
        QPixmap pm(size() * dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, pm.width(), pm.height()));
        p.end();
        // Set after rendering, because a painter opened on a pixmap with a ratio scales its
        // coordinates by it, and the picture would run past the edges.
        pm.setDevicePixelRatio(dpr);
        pixmap_ = pm;
    } else {
        // A bitmap keeps its own pixel size here; paintEvent stretches it to the control's
        // rectangle.
        pixmap_.load(resource);
    }
    update();
}

void TImage::SetOnClick(std::function<void()> handler) {
    onClick_ = std::move(handler);
    // An empty handler turns the button back into a plain picture: arrow cursor, and presses are
    // ignored.
    setCursor(onClick_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TImage::Click() {
    if (onClick_) Guarded(onClick_);
}

void TImage::paintEvent(QPaintEvent*) {
    if (pixmap_.isNull()) return;
    QPainter p(this);
    p.drawPixmap(rect(), pixmap_);
}

void TClickTracker::Press(QMouseEvent* event, bool enabled) {
    if (event->button() == Qt::LeftButton && enabled) {
        pressed_ = true;
        event->accept();
        return;
    }
    event->ignore();
}

// Qt sends the release to the widget that took the press even when the pointer has left it, hence
// the area test. Letting go at (40, 10) over a 32 x 32 control uses up the event and ends the
// press but returns false, so no click follows.
bool TClickTracker::Release(QMouseEvent* event, const QRect& area) {
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        event->accept();
        return area.contains(event->position().toPoint());
    }
    event->ignore();
    return false;
}

void TImage::mousePressEvent(QMouseEvent* event) { click_.Press(event, bool(onClick_)); }

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    if (click_.Release(event, rect())) Click();
}

void TImage::contextMenuEvent(QContextMenuEvent* event) {
    if (!OnContextMenu) {
        event->ignore();
        return;
    }
    event->accept();
    Guarded([&] { OnContextMenu(event->globalPos()); });
}

void TImage::resizeEvent(QResizeEvent*) {
    // An SVG raster fits one size, so it is rendered again; otherwise paintEvent would stretch the
    // old one.
    if (!resource_.isEmpty()) SetPicture(resource_);
}

namespace {
// A label of the windows: placed, aligned, in the given font and colour, on
// the window's own background.
template <class Label>
Label* PlaceLabel(Label* label, const QRect& bounds, Qt::Alignment align, const QFont& font, const QColor& color) {
    label->setGeometry(bounds);
    label->setAlignment(align);
    label->setFont(font);
    // The rest of the palette is kept. TEllipsisLabel::paintEvent takes its pen from this same
    // WindowText role.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}
}  // namespace

QLabel* MakeLabel(QWidget* parent, const QString& text, const QRect& bounds, Qt::Alignment align,
                  const QFont& font, const QColor& color) {
    return PlaceLabel(new QLabel(text, parent), bounds, align, font, color);
}

// Tries ever shorter prefixes from the end and returns the first that fits with its dots. If each
// character and dot took 10 pixels, "Paysage" (70) in a width of 60 would become "Pay...".
QString TEllipsisLabel::Shorten(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const QString dots = QStringLiteral("...");
    // Cut only between characters as the reader sees them (a letter and its
    // accents, a surrogate pair), never inside one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    for (qsizetype end = finder.toPreviousBoundary(); end > 0; end = finder.toPreviousBoundary()) {
        // No blank left before the dots.
        QString prefix = text.left(end);
        while (!prefix.isEmpty() && prefix.back().isSpace()) prefix.chop(1);
        const QString candidate = prefix + dots;
        if (metrics.horizontalAdvance(candidate) <= width) return candidate;
    }
    // Not even one character fits with the dots, so they stand alone, even if they are wider than
    // the label.
    return dots;
}

QString TEllipsisLabel::ShownText() const { return Shorten(text(), fontMetrics(), contentsRect().width()); }

bool TEllipsisLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The whole text, only where it is shortened.
        auto* help = static_cast<QHelpEvent*>(event);
        if (ShownText() != text()) QToolTip::showText(help->globalPos(), text(), this);
        else QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void TEllipsisLabel::paintEvent(QPaintEvent*) {
    const QString shown = ShownText();
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
}

TEllipsisLabel* MakeEllipsisLabel(QWidget* parent, const QString& text, const QRect& bounds, Qt::Alignment align,
                                  const QFont& font, const QColor& color) {
    return PlaceLabel(new TEllipsisLabel(text, parent), bounds, align, font, color);
}

}  // namespace vx::ui
