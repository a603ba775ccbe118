// Picture panes. TPictureView holds what both panes share: the display
// settings, the destination-rectangle rule, painting, the change and
// progress handling, clicks and the mouse-enter and -leave events.
// TImageAdapter shows the picture it owns; TImageColorizer (ImageColorizer.h)
// shows its working picture.
#pragma once

#include <QWidget>
#include <functional>

#include "convert/DestinationRect.h"
#include "platform/Graphics.h"
#include "toolkit/Controls.h"

namespace vx {

class TPictureView : public QWidget {
    Q_OBJECT
public:
    explicit TPictureView(QWidget* parent);

    bool Center() const { return layout_.Center; }
    bool Stretch() const { return layout_.Stretch; }
    bool Proportional() const { return layout_.Proportional; }
    bool Transparent() const { return transparent_; }
    bool IncrementalDisplay() const { return incrementalDisplay_; }
    bool AutoSize() const { return autoSize_; }
    int ZoomX() const { return layout_.ZoomX; }
    int ZoomY() const { return layout_.ZoomY; }
    bool ZoomEven() const { return zoomEven_; }

    // Each setter does nothing when the value is unchanged; otherwise it
    // stores the value and handles the change of display.
    void SetCenter(bool value);
    void SetStretch(bool value);
    void SetProportional(bool value);
    void SetTransparent(bool value);
    void SetIncrementalDisplay(bool value) { incrementalDisplay_ = value; }
    void SetAutoSize(bool value);
    void SetZoomX(int value);
    void SetZoomY(int value);
    void SetZoomEven(bool value);

    // The rectangle, in client coordinates, the picture is drawn into.
    TRect DestinationRect() const;
    // The palette of the shown graphic; empty when none.
    TPalette GetPalette() const;
    // True while the control paints itself.
    bool Painting() const { return painting_; }

    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseExit;
    TProgressEvent OnProgress;
    // A left click; Click() runs it as a click does (errors to the error box).
    std::function<void()> OnClick;
    void Click();

    // The picture the pane shows.
    virtual const TPicture& Shown() const = 0;

protected:
    // Runs on every change of the shown picture and after display setters.
    void HandlePictureChange();
    void HandleProgress(void* sender, TProgressStage stage, int percentDone, bool redrawNow, const TRect& rect,
                        const std::string& message);
    // True when it asked for palette realization (never on this system, which
    // has no palette devices; the graphic's palette-modified flag is cleared).
    bool NotifyPaletteChange();

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // A pane that took the focus from the keyboard (Tab) shows a dotted
    // frame, so the user sees which pane the clipboard and print keys reach;
    // a click gives the focus without it.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

public:
    // True while the dotted focus frame shows.
    bool ShowsFocusFrame() const { return focusFrame_; }

protected:

private:
    TViewLayout layout_;
    bool transparent_ = false;
    bool incrementalDisplay_ = false;
    bool autoSize_ = false;
    bool zoomEven_ = true;
    bool painting_ = false;
    bool focusFrame_ = false;
    ui::TClickTracker click_;
};

class TImageAdapter : public TPictureView {
    Q_OBJECT
public:
    explicit TImageAdapter(QWidget* parent);

    TPicture& Picture() { return picture_; }
    const TPicture& Picture() const { return picture_; }
    // Copies the given picture into the owned one; null empties it.
    void SetPicture(const TPicture* picture) { picture_.Assign(picture); }

    const TPicture& Shown() const override { return picture_; }

private:
    TPicture picture_;
};

}  // namespace vx
