// The compare window: the working picture and its JPEG at the main window's
// sliders, side by side or on both sides of a split line, zoomed and panned
// together, with the file's size, its perceived difference and, on demand,
// the map of where the differences lie.
#pragma once

#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "app/ResultSize.h"
#include "platform/Bitmap.h"

namespace vx {

// Where the views look: the zoom (view pixels per picture pixel) and the
// picture point at the view's centre. Both views of the window share one.
struct TCompareGeometry {
    static constexpr double kMinZoom = 0.125;
    static constexpr double kMaxZoom = 8.0;
    // The zoom steps of the keys and the wheel, 12.5 % to 800 %.
    static const std::vector<double>& ZoomSteps();

    double Zoom = 1;
    double CenterX = 0, CenterY = 0;
    int PictureWidth = 0, PictureHeight = 0;

    // Where the picture's top left corner falls in a view of this size,
    // rounded to a whole view pixel so that whole zooms draw whole pixels.
    QPointF Origin(QSize viewSize) const;
    // The picture point under a view point, and back, for a view of this size.
    QPointF SourceAt(QPointF view, QSize viewSize) const;
    QPointF ViewAt(QPointF source, QSize viewSize) const;
    // The whole picture in the view, centred (the zoom kept within its range).
    void Fit(QSize viewSize);
    // A new zoom keeping the picture point under anchor where it is.
    void ZoomAbout(double zoom, QPointF anchor, QSize viewSize);
    // The next step above (steps > 0) or below the zoom, about anchor.
    void Step(int steps, QPointF anchor, QSize viewSize);
    // Moves the picture with the pointer by a view distance; the centre stays
    // on the picture.
    void PanBy(QPointF viewDelta);
};

class TCompareForm;

// One view: a picture (and the JPEG on the right of the split line, in the
// split mode) drawn through the shared geometry; nearest neighbour above
// 100 % so the JPEG's blocks show. The map of the differences covers the
// JPEG only.
class TComparePane : public QWidget {
    Q_OBJECT
public:
    TComparePane(TCompareForm* form, bool right);
    // The picture point under a point of this view.
    QPointF SourceAt(QPointF view) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void DrawPicture(QPainter& p, bool jpeg, const QRect& clip, bool heat);
    TCompareForm* form_;
    bool right_;
    bool dragging_ = false, draggingSplit_ = false;
    QPointF last_;
};

// The window. Request() asks for the JPEG of the working picture at these
// settings: the newest request wins, encoded after a short pause on a worker
// thread, never on the window's.
class TCompareForm : public QWidget {
    Q_OBJECT
public:
    explicit TCompareForm(QWidget* parent = nullptr);
    ~TCompareForm() override;

    static const char* const Title;
    // The pause before a request's encoding starts when it follows another
    // request closely or a picture is being made; none after a calm.
    static constexpr int kDebounceMs = 60;
    // Above this many output pixels a reduced preview (at most
    // kPreviewTargetPixels, encoded at the same settings) is shown first,
    // then replaced by the whole picture's JPEG when it is ready.
    static constexpr long long kPreviewPixels = 4'000'000;
    static constexpr long long kPreviewTargetPixels = 1'500'000;

    void Request(const TBitmap& working, int percent, int quality, int dpi);
    // The same with the picture Source gives when the pause ends: a slider
    // dragged over many steps copies the picture once, not at every step.
    std::function<const TBitmap*()> Source;
    void Request(int percent, int quality, int dpi);
    // True while a request's pictures have not been shown yet; Measuring
    // until their distance and map are.
    bool Pending() const { return pending_; }
    bool Measuring() const { return measuring_; }
    // True until the newest request shows something: its preview or its
    // pictures. Preview() while the reduced preview is what the views show.
    bool FirstViewPending() const { return firstViewPending_; }
    bool Preview() const { return preview_; }
    // Called each time the views take new pictures (a preview or the whole
    // picture's), after they are set.
    std::function<void()> OnShown;

    // A picture to draw and its scale: its pixels per output pixel (1 for
    // the whole picture; reduced copies for small zooms and the preview).
    struct TLevel {
        QImage Image;
        double Scale = 1;
    };
    // The reduced copies are drawn at zooms they still cover, so that a
    // view at fit never scales the whole picture down on the window's thread.
    std::vector<TLevel> OriginalLevels, JpegLevels;

    TCompareGeometry Geometry;
    QImage Original, Jpeg;      // the working picture at the output size, the decoded file (null during a preview)
    QImage Heat;                // the distance map in colours, when measured
    double SplitFraction = 0.5;  // the split line's place across the view

    TComparePane* LeftPane;
    TComparePane* RightPane;
    QPushButton* FitButton;
    QPushButton* ActualButton;
    QPushButton* ZoomOutButton;
    QPushButton* ZoomInButton;
    QLabel* ZoomLabel;
    QCheckBox* SplitBox;
    QCheckBox* HeatBox;
    QLabel* ResultLabel;
    QLabel* DistanceLabel;

    bool Split() const { return SplitBox->isChecked(); }
    bool ShowHeat() const { return HeatBox->isChecked(); }
    // The size each view has (both the same).
    QSize ViewSize() const;
    void FitViews();
    void ActualSize();
    void StepZoom(int steps);
    void ViewsChanged();  // repaint both, the zoom label
    // A zoom or a pan by hand: the views no longer follow the window's size.
    void LeaveFit() { fitMode_ = false; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct TShared;
    struct TDelivery;
    void Start();
    void Launch();
    void Deliver(unsigned generation, std::shared_ptr<TDelivery> d);
    void Layout();

    QWidget* viewArea_ = nullptr;
    std::shared_ptr<TShared> shared_;
    QThreadPool pool_;         // the pictures
    QThreadPool measurePool_;  // their distance, so a new encoding never waits for a measure
    TPictureCopy copy_;
    QTimer debounce_;
    QElapsedTimer lastRequest_;
    std::shared_ptr<TBitmap> next_;
    bool fromSource_ = false;  // the pause ends by copying Source's picture
    int percent_ = 100, quality_ = 80, dpi_ = 200;
    bool pending_ = false;
    bool measuring_ = false;
    bool firstViewPending_ = false;
    bool preview_ = false;
    bool fitted_ = false;  // the first picture is shown at fit
    bool fitMode_ = true;  // the views follow the window's size while at fit
};

}  // namespace vx
