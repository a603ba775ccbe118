/*
 * Shows a picture in a widget, placed by the centre, stretch, proportion and zoom settings. The
 * setters and the picture's change callback meet in HandlePictureChange, which adjusts the widget
 * and schedules a paint; paintEvent then draws Shown() into DestinationRect. painting_ is set
 * during a paint, so that a change raised by the drawing does not schedule another. TImageAdapter
 * connects the callbacks of picture_ to these handlers.
 */
#include "controls/ImageAdapter.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>

#include "platform/Metafile.h"
#include "toolkit/Application.h"
#include "toolkit/GraphicPainter.h"

namespace vx {

TPictureView::TPictureView(QWidget* parent) : QWidget(parent) {
    resize(105, 105);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TPictureView::SetCenter(bool value) {
    // An equal value returns before any work, so setting a property again causes no repaint. The
    // other setters do the same.
    if (value == layout_.Center) return;
    layout_.Center = value;
    HandlePictureChange();
}

void TPictureView::SetStretch(bool value) {
    if (value == layout_.Stretch) return;
    layout_.Stretch = value;
    HandlePictureChange();
}

void TPictureView::SetProportional(bool value) {
    if (value == layout_.Proportional) return;
    layout_.Proportional = value;
    HandlePictureChange();
}

void TPictureView::SetTransparent(bool value) {
    if (value == transparent_) return;
    transparent_ = value;
    HandlePictureChange();
}

void TPictureView::SetAutoSize(bool value) {
    if (value == autoSize_) return;
    autoSize_ = value;
    HandlePictureChange();
}

void TPictureView::SetZoomX(int value) {
    if (value == layout_.ZoomX) return;
    layout_.ZoomX = value;
    // Written straight into layout_ and not through SetZoomY, so both axes change with a single
    // refresh.
    if (zoomEven_) layout_.ZoomY = value;
    HandlePictureChange();
}

void TPictureView::SetZoomY(int value) {
    if (value == layout_.ZoomY) return;
    layout_.ZoomY = value;
    if (zoomEven_) layout_.ZoomX = value;
    HandlePictureChange();
}

void TPictureView::SetZoomEven(bool value) {
    if (value == zoomEven_) return;
    zoomEven_ = value;
    // The horizontal zoom wins: 150 by 80 becomes 150 by 150. Turning the option off leaves both
    // values as they are.
    if (value) layout_.ZoomY = layout_.ZoomX;
    HandlePictureChange();
}

TRect TPictureView::DestinationRect() const {
    const TPicture& pic = Shown();
    // The vx:: is needed, because inside the class the plain name finds this method and not the
    // free function.
    return vx::DestinationRect(pic.Width(), pic.Height(), width(), height(), layout_);
}

TPalette TPictureView::GetPalette() const {
    const TGraphic* g = Shown().Graphic();
    return g ? g->Palette() : TPalette{};
}

void TPictureView::Click() {
    if (OnClick) ui::Guarded(OnClick);
}

void TPictureView::HandlePictureChange() {
    const TPicture& pic = Shown();
    // Keeps the position and changes only the size. An empty picture leaves the widget as it is
    // instead of shrinking it to nothing.
    if (autoSize_ && pic.Width() > 0 && pic.Height() > 0) setGeometry(x(), y(), pic.Width(), pic.Height());
    if (TGraphic* g = pic.Graphic()) {
        // Metafiles and icons are left with the transparency they have.
        if (!dynamic_cast<TMetafile*>(g) && !dynamic_cast<TIcon*>(g)) g->SetTransparent(transparent_);
        // This attribute tells Qt that the paint covers every pixel, so it need not prepare the
        // background. That holds only for an opaque picture stretched without keeping proportions;
        // otherwise old pixels could remain around or behind it.
        setAttribute(Qt::WA_OpaquePaintEvent, !g->Transparent() && layout_.Stretch && !layout_.Proportional);
        if (NotifyPaletteChange() && painting_) repaint();
    } else {
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    // An update asked for from within a paint could bring on one paint after another.
    if (!painting_) update();
}

bool TPictureView::NotifyPaletteChange() {
    TGraphic* g = Shown().Graphic();
    // A hidden view returns before the flag is cleared, so PaletteModified stays set for a later
    // call while it is visible.
    if (!isVisible() || !g || !g->PaletteModified) return false;
    g->PaletteModified = false;
    return false;
}

void TPictureView::HandleProgress(void* sender, TProgressStage stage, int percentDone, bool redrawNow,
                                  const TRect& rect, const std::string& message) {
    if (redrawNow && incrementalDisplay_) {
        NotifyPaletteChange();
        // repaint draws at once, whereas update would wait until the event loop runs again.
        repaint();
    }
    if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, rect, message);
}

void TPictureView::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason r = event->reason();
    // The frame appears only when focus came by the Tab key in either direction, not by a mouse
    // click.
    focusFrame_ = r == Qt::TabFocusReason || r == Qt::BacktabFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void TPictureView::focusOutEvent(QFocusEvent* event) {
    focusFrame_ = false;
    update();
    QWidget::focusOutEvent(event);
}

void TPictureView::paintEvent(QPaintEvent*) {
    // The old value is put back at the end, so a nested paint does not clear the flag while the
    // outer one is still drawing.
    const bool saved = painting_;
    painting_ = true;
    if (TGraphic* g = Shown().Graphic()) {
        QPainter p(this);
        const QWidget* host = parentWidget();
        // The parent's window colour serves as background, or white without a parent.
        const QColor background = host ? host->palette().color(QPalette::Window) : Qt::white;
        try {
            ui::PaintGraphic(p, *g, DestinationRect(), size(), background);
        } catch (const std::exception&) {
            // A graphic that cannot draw itself shows nothing; reporting it
            // from inside a paint would only bring the paint back.
        }
    }
    // Over the picture, which may reach the pane's edges.
    if (focusFrame_) {
        // The picture's painter went out of scope above; a widget takes only one active painter at
        // a time.
        QPainter p(this);
        QPen pen(QColor(255, 255, 232));
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        // drawRect's outline reaches one pixel past the given width and height. In a view 105 wide
        // the rectangle is made 104 wide, so its right edge falls on the last column, 104.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    painting_ = saved;
}

void TPictureView::mousePressEvent(QMouseEvent* event) { click_.Press(event); }

void TPictureView::mouseReleaseEvent(QMouseEvent* event) {
    // click_ saw the press and judges the release against the widget's area; Click runs only when
    // it agrees.
    if (click_.Release(event, rect())) Click();
}

void TPictureView::enterEvent(QEnterEvent* event) {
    // The handler runs before Qt's own treatment of the event, and likewise on leaving.
    if (OnMouseEnter) OnMouseEnter(this);
    QWidget::enterEvent(event);
}

void TPictureView::leaveEvent(QEvent* event) {
    if (OnMouseExit) OnMouseExit(this);
    QWidget::leaveEvent(event);
}

TImageAdapter::TImageAdapter(QWidget* parent) : TPictureView(parent) {
    // Both callbacks hold a bare this, so they must not be called once the view is gone.
    picture_.OnChange = [this](void*) { HandlePictureChange(); };
    picture_.OnProgress = [this](void* s, TProgressStage st, int pct, bool redraw, const TRect& r,
                                 const std::string& m) { HandleProgress(s, st, pct, redraw, r, m); };
    SetCenter(true);
    SetProportional(true);
}

}  // namespace vx
