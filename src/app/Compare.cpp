#include "app/Compare.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/ResultSize.h"
#include "convert/Distance.h"
#include "convert/JpegOutput.h"
#include "platform/Jpeg.h"
#include "toolkit/FileDialogs.h"

namespace vx {

// --- Geometry ----------------------------------------------------------------------

const std::vector<double>& TCompareGeometry::ZoomSteps() {
    static const std::vector<double> steps = {0.125, 1.0 / 6, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 1, 1.5, 2, 3, 4, 6, 8};
    return steps;
}

QPointF TCompareGeometry::Origin(QSize viewSize) const {
    return {std::round(viewSize.width() / 2.0 - CenterX * Zoom), std::round(viewSize.height() / 2.0 - CenterY * Zoom)};
}

QPointF TCompareGeometry::SourceAt(QPointF view, QSize viewSize) const {
    const QPointF o = Origin(viewSize);
    return {(view.x() - o.x()) / Zoom, (view.y() - o.y()) / Zoom};
}

QPointF TCompareGeometry::ViewAt(QPointF source, QSize viewSize) const {
    const QPointF o = Origin(viewSize);
    return {source.x() * Zoom + o.x(), source.y() * Zoom + o.y()};
}

void TCompareGeometry::Fit(QSize viewSize) {
    CenterX = PictureWidth / 2.0;
    CenterY = PictureHeight / 2.0;
    if (PictureWidth <= 0 || PictureHeight <= 0 || viewSize.isEmpty()) return;
    Zoom = std::clamp(std::min(double(viewSize.width()) / PictureWidth, double(viewSize.height()) / PictureHeight),
                      kMinZoom, kMaxZoom);
}

void TCompareGeometry::ZoomAbout(double zoom, QPointF anchor, QSize viewSize) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    const QPointF under = SourceAt(anchor, viewSize);
    Zoom = zoom;
    // The same picture point stays under the anchor (within the view pixel
    // the picture's corner is rounded to).
    CenterX = under.x() - (anchor.x() - viewSize.width() / 2.0) / Zoom;
    CenterY = under.y() - (anchor.y() - viewSize.height() / 2.0) / Zoom;
}

void TCompareGeometry::Step(int steps, QPointF anchor, QSize viewSize) {
    const std::vector<double>& z = ZoomSteps();
    double target = Zoom;
    for (; steps > 0; --steps) {
        const auto it = std::upper_bound(z.begin(), z.end(), target * 1.0001);
        target = it == z.end() ? z.back() : *it;
    }
    for (; steps < 0; ++steps) {
        auto it = std::lower_bound(z.begin(), z.end(), target / 1.0001);
        target = it == z.begin() ? z.front() : *(it - 1);
    }
    ZoomAbout(target, anchor, viewSize);
}

void TCompareGeometry::PanBy(QPointF viewDelta) {
    CenterX = std::clamp(CenterX - viewDelta.x() / Zoom, 0.0, double(PictureWidth));
    CenterY = std::clamp(CenterY - viewDelta.y() / Zoom, 0.0, double(PictureHeight));
}

// --- Views ---------------------------------------------------------------------------

namespace {

QImage ToImage(const TBitmap& picture) {
    TBitmap b24;
    const TBitmap* b = &picture;
    if (picture.PixelFormat() != TPixelFormat::pf24bit) {
        b24 = picture;
        b24.SetPixelFormat(TPixelFormat::pf24bit);
        b = &b24;
    }
    QImage image(b->Width(), b->Height(), QImage::Format_BGR888);
    for (int y = 0; y < b->Height(); ++y) std::copy_n(b->ScanLine(y), std::size_t(b->Width()) * 3, image.scanLine(y));
    return image;
}

// The map's distances as colours over the JPEG: nothing below 0.5, then
// green, yellow and red by 3, more opaque as the difference grows (at most
// half, so the picture still shows through).
QImage HeatImage(const TDistanceMap& map) {
    QImage image(map.Width, map.Height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < map.Height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < map.Width; ++x) {
            const double v = map.Values[std::size_t(y) * std::size_t(map.Width) + std::size_t(x)];
            const double t = std::clamp((v - 0.5) / 2.5, 0.0, 1.0);
            const double a = std::clamp((v - 0.5) / 2.5, 0.0, 1.0) * 0.5;
            const QColor c = QColor::fromHsvF(float((1 - t) / 3), 1.0f, 1.0f);
            row[x] = qPremultiply(qRgba(c.red(), c.green(), c.blue(), int(a * 255)));
        }
    }
    return image;
}

}  // namespace

TComparePane::TComparePane(TCompareForm* form, bool right) : QWidget(form), form_(form), right_(right) {
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(80, 80);
}

QPointF TComparePane::SourceAt(QPointF view) const { return form_->Geometry.SourceAt(view, size()); }

void TComparePane::DrawPicture(QPainter& p, const QImage& image, const QRect& clip, bool heat) {
    if (image.isNull()) return;
    p.save();
    p.setClipRect(clip);
    const TCompareGeometry& g = form_->Geometry;
    const QPointF origin = g.ViewAt(QPointF(0, 0), size());
    p.setRenderHint(QPainter::SmoothPixmapTransform, g.Zoom < 1);
    p.translate(origin);
    p.scale(g.Zoom, g.Zoom);
    // Only the picture's visible part is drawn.
    const QPointF a = g.SourceAt(clip.topLeft(), size()), b = g.SourceAt(clip.bottomRight() + QPoint(1, 1), size());
    const QRect part = QRect(QPoint(int(std::floor(a.x())), int(std::floor(a.y()))),
                             QPoint(int(std::ceil(b.x())), int(std::ceil(b.y()))))
                           .intersected(image.rect());
    if (!part.isEmpty()) p.drawImage(QRectF(part), image, QRectF(part));
    if (heat && form_->ShowHeat() && !form_->Heat.isNull()) {
        // The map may be smaller than the picture (measured reduced): stretched over it.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRectF(0, 0, image.width(), image.height()), form_->Heat);
    }
    p.restore();
}

void TComparePane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(64, 64, 64));
    if (form_->Split()) {
        const int x = int(std::lround(form_->SplitFraction * width()));
        DrawPicture(p, form_->Original, QRect(0, 0, x, height()), false);
        DrawPicture(p, form_->Jpeg, QRect(x, 0, width() - x, height()), true);
        p.setPen(QPen(QColor(255, 255, 255), 2));
        p.drawLine(x, 0, x, height());
        p.setPen(Qt::white);
        p.drawText(QRect(6, 4, std::max(0, x - 12), 16), Qt::AlignLeft, QStringLiteral("Image"));
        p.drawText(QRect(x + 6, 4, std::max(0, width() - x - 12), 16), Qt::AlignRight, QStringLiteral("JPEG"));
    } else {
        DrawPicture(p, right_ ? form_->Jpeg : form_->Original, rect(), right_);
        p.setPen(Qt::white);
        p.drawText(QRect(6, 4, width() - 12, 16), Qt::AlignLeft, right_ ? QStringLiteral("JPEG") : QStringLiteral("Image"));
    }
}

void TComparePane::wheelEvent(QWheelEvent* e) {
    const int steps = e->angleDelta().y() > 0 ? 1 : e->angleDelta().y() < 0 ? -1 : 0;
    if (steps == 0) return;
    form_->LeaveFit();
    form_->Geometry.Step(steps, e->position(), size());
    form_->ViewsChanged();
    e->accept();
}

void TComparePane::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    last_ = e->position();
    const double splitX = form_->SplitFraction * width();
    draggingSplit_ = form_->Split() && std::abs(e->position().x() - splitX) <= 6;
    dragging_ = !draggingSplit_;
}

void TComparePane::mouseMoveEvent(QMouseEvent* e) {
    if (draggingSplit_) {
        form_->SplitFraction = std::clamp(e->position().x() / std::max(1, width()), 0.0, 1.0);
        update();
        return;
    }
    if (form_->Split())
        setCursor(std::abs(e->position().x() - form_->SplitFraction * width()) <= 6 ? Qt::SplitHCursor
                                                                                    : Qt::OpenHandCursor);
    if (!dragging_) return;
    form_->LeaveFit();
    form_->Geometry.PanBy(e->position() - last_);
    last_ = e->position();
    form_->ViewsChanged();
}

void TComparePane::mouseReleaseEvent(QMouseEvent*) { dragging_ = draggingSplit_ = false; }

// --- Window --------------------------------------------------------------------------

namespace {
// The room of the views: two of the same size side by side, or the right
// one alone over all of it in the split mode.
class TViewArea : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> OnResize;

protected:
    void resizeEvent(QResizeEvent*) override {
        if (OnResize) OnResize();
    }
};
}  // namespace

const char* const TCompareForm::Title = "Comparer l'image et le JPEG";

struct TCompareForm::TShared {
    std::atomic<unsigned> generation{0};
    TCompareForm* owner = nullptr;
};

struct TCompareForm::TDelivery {
    bool Views = false;  // the pictures; else the measure of the pictures shown
    QImage Original, Jpeg, Heat;
    std::uint64_t Bytes = 0;
    double Distance = -1;
    bool Reduced = false;
    std::string Error;
};

TCompareForm::TCompareForm(QWidget* parent) : QWidget(parent, Qt::Window), shared_(std::make_shared<TShared>()) {
    shared_->owner = this;
    pool_.setMaxThreadCount(1);
    setWindowTitle(QString::fromUtf8(Title));
    resize(1000, 680);
    auto* top = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    FitButton = new QPushButton(QStringLiteral("Ajuster"), this);
    ActualButton = new QPushButton(QStringLiteral("1:1"), this);
    ZoomOutButton = new QPushButton(QStringLiteral("−"), this);
    ZoomInButton = new QPushButton(QStringLiteral("+"), this);
    ZoomLabel = new QLabel(this);
    ZoomLabel->setMinimumWidth(60);
    SplitBox = new QCheckBox(QStringLiteral("Ligne de partage"), this);
    HeatBox = new QCheckBox(QStringLiteral("Différences"), this);
    FitButton->setToolTip(QStringLiteral("Toute l'image dans la vue (F)"));
    ActualButton->setToolTip(QStringLiteral("Un pixel de l'image par pixel de l'écran (1)"));
    ZoomOutButton->setToolTip(QStringLiteral("Zoom arrière (-)"));
    ZoomInButton->setToolTip(QStringLiteral("Zoom avant (+)"));
    SplitBox->setToolTip(QStringLiteral("Une seule vue : l'image à gauche de la ligne, le JPEG à droite"));
    HeatBox->setToolTip(QStringLiteral("Colore les endroits où la différence se voit : vert peu, jaune, rouge nettement"));
    for (QWidget* w : std::initializer_list<QWidget*>{FitButton, ActualButton, ZoomOutButton, ZoomInButton, SplitBox, HeatBox})
        w->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(FitButton);
    bar->addWidget(ActualButton);
    bar->addWidget(ZoomOutButton);
    bar->addWidget(ZoomInButton);
    bar->addWidget(ZoomLabel);
    bar->addSpacing(12);
    bar->addWidget(SplitBox);
    bar->addWidget(HeatBox);
    bar->addStretch(1);
    ResultLabel = new QLabel(this);
    DistanceLabel = new QLabel(this);
    bar->addWidget(ResultLabel);
    bar->addSpacing(12);
    bar->addWidget(DistanceLabel);
    top->addLayout(bar);
    auto* area = new TViewArea(this);
    area->setMinimumSize(200, 120);
    LeftPane = new TComparePane(this, false);
    RightPane = new TComparePane(this, true);
    LeftPane->setParent(area);
    RightPane->setParent(area);
    viewArea_ = area;
    area->OnResize = [this] { Layout(); };
    top->addWidget(area, 1);
    setFocusPolicy(Qt::StrongFocus);

    connect(FitButton, &QPushButton::clicked, this, [this] { FitViews(); });
    connect(ActualButton, &QPushButton::clicked, this, [this] { ActualSize(); });
    connect(ZoomOutButton, &QPushButton::clicked, this, [this] { StepZoom(-1); });
    connect(ZoomInButton, &QPushButton::clicked, this, [this] { StepZoom(1); });
    connect(SplitBox, &QCheckBox::toggled, this, [this] { Layout(); });
    connect(HeatBox, &QCheckBox::toggled, this, [this] { ViewsChanged(); });
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    connect(&debounce_, &QTimer::timeout, this, [this] { Start(); });
    ViewsChanged();
}

TCompareForm::~TCompareForm() {
    shared_->owner = nullptr;
    ++shared_->generation;
    pool_.clear();
    pool_.waitForDone();
}

QSize TCompareForm::ViewSize() const { return RightPane->size(); }

void TCompareForm::Layout() {
    const QSize room = viewArea_->size();
    LeftPane->setVisible(!Split());
    // The split view takes both views' room; the zoom and the centre stay.
    if (Split()) {
        RightPane->setGeometry(0, 0, room.width(), room.height());
    } else {
        const int w = std::max(1, (room.width() - 6) / 2);
        LeftPane->setGeometry(0, 0, w, room.height());
        RightPane->setGeometry(room.width() - w, 0, w, room.height());
    }
    if (fitMode_) Geometry.Fit(ViewSize());
    ViewsChanged();
}

void TCompareForm::FitViews() {
    fitMode_ = true;
    Geometry.Fit(ViewSize());
    ViewsChanged();
}

void TCompareForm::ActualSize() {
    fitMode_ = false;
    Geometry.ZoomAbout(1, QPointF(ViewSize().width() / 2.0, ViewSize().height() / 2.0), ViewSize());
    ViewsChanged();
}

void TCompareForm::StepZoom(int steps) {
    fitMode_ = false;
    Geometry.Step(steps, QPointF(ViewSize().width() / 2.0, ViewSize().height() / 2.0), ViewSize());
    ViewsChanged();
}

void TCompareForm::ViewsChanged() {
    if (Geometry.Zoom != Geometry.Zoom) Geometry.Zoom = 1;
    ZoomLabel->setText(QString::number(Geometry.Zoom * 100, 'f', Geometry.Zoom < 0.5 ? 1 : 0).replace('.', ',') +
                       QStringLiteral(" %"));
    LeftPane->update();
    RightPane->update();
}

void TCompareForm::keyPressEvent(QKeyEvent* e) {
    const QSize v = ViewSize();
    const double step = std::max(16, v.width() / 8);
    switch (e->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: StepZoom(1); break;
    case Qt::Key_Minus: StepZoom(-1); break;
    case Qt::Key_1: ActualSize(); break;
    case Qt::Key_0:
    case Qt::Key_F: FitViews(); break;
    case Qt::Key_D: HeatBox->toggle(); break;
    case Qt::Key_L: SplitBox->toggle(); break;
    case Qt::Key_Left: fitMode_ = false; Geometry.PanBy({step, 0}); ViewsChanged(); break;
    case Qt::Key_Right: fitMode_ = false; Geometry.PanBy({-step, 0}); ViewsChanged(); break;
    case Qt::Key_Up: fitMode_ = false; Geometry.PanBy({0, step}); ViewsChanged(); break;
    case Qt::Key_Down: fitMode_ = false; Geometry.PanBy({0, -step}); ViewsChanged(); break;
    case Qt::Key_Escape: close(); break;
    default: QWidget::keyPressEvent(e); return;
    }
    e->accept();
}

void TCompareForm::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }

void TCompareForm::Request(const TBitmap& working, int percent, int quality, int dpi) {
    ++shared_->generation;  // an encoding under way is dropped when it ends
    pool_.clear();
    next_ = std::make_shared<TBitmap>(working);
    fromSource_ = false;
    percent_ = percent;
    quality_ = quality;
    dpi_ = dpi;
    pending_ = true;
    measuring_ = true;
    DistanceLabel->setText(QStringLiteral("Différence perçue : calcul..."));
    debounce_.start();
}

void TCompareForm::Request(int percent, int quality, int dpi) {
    ++shared_->generation;
    pool_.clear();
    next_.reset();
    fromSource_ = true;
    percent_ = percent;
    quality_ = quality;
    dpi_ = dpi;
    pending_ = true;
    measuring_ = true;
    DistanceLabel->setText(QStringLiteral("Différence perçue : calcul..."));
    debounce_.start();
}

void TCompareForm::Start() {
    if (fromSource_) {
        fromSource_ = false;
        const TBitmap* source = Source ? Source() : nullptr;
        if (!source || source->Empty()) {
            pending_ = measuring_ = false;
            return;
        }
        next_ = std::make_shared<TBitmap>(*source);
    }
    if (!next_) return;
    const unsigned generation = ++shared_->generation;
    std::shared_ptr<TBitmap> picture = std::move(next_);
    std::shared_ptr<TShared> shared = shared_;
    const int percent = percent_, quality = quality_, dpi = dpi_;
    pool_.start([shared, generation, picture, percent, quality, dpi] {
        auto post = [&](std::shared_ptr<TDelivery> d) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [shared, generation, d] {
                    if (shared->owner) shared->owner->Deliver(generation, d);
                },
                Qt::QueuedConnection);
        };
        if (shared->generation.load() != generation) return;
        // First the two pictures, then the measure, which costs as much again.
        auto views = std::make_shared<TDelivery>();
        TPreparedJpeg prepared;
        TBitmap decoded;
        try {
            const TJpegOutputOptions options = SaveOutputOptions(percent, quality, dpi);
            prepared = PrepareJpeg(std::move(*picture), TPictureMetadata{}, options, TScalingPath::Convert);
            const TJpegOutput out = EncodePreparedJpeg(prepared, options);
            if (shared->generation.load() != generation) return;
            decoded = DecodeJpeg(out.Bytes.data(), out.Bytes.size());
            views->Bytes = out.Bytes.size();
            views->Original = ToImage(prepared.Picture);
            views->Jpeg = ToImage(decoded);
        } catch (const std::exception& e) {
            views->Error = e.what();
        }
        if (shared->generation.load() != generation) return;
        views->Views = true;
        post(views);
        if (!views->Error.empty()) return;
        auto measure = std::make_shared<TDelivery>();
        try {
            const TDistanceResult r = TDistanceMeter(prepared.Picture).Measure(decoded, true);
            measure->Distance = r.Distance;
            measure->Reduced = r.Reduced;
            measure->Heat = HeatImage(r.Map);
        } catch (const std::exception& e) {
            measure->Error = e.what();
        }
        if (shared->generation.load() != generation) return;
        post(measure);
    });
}

void TCompareForm::Deliver(unsigned generation, std::shared_ptr<TDelivery> d) {
    if (generation != shared_->generation.load()) return;
    if (!d->Views) {
        // The measure of the pictures shown.
        measuring_ = false;
        if (!d->Error.empty()) {
            DistanceLabel->setText(QString::fromStdString(d->Error));
        } else {
            Heat = std::move(d->Heat);
            DistanceLabel->setText(QString::fromStdString(DistanceText(d->Distance, d->Reduced) + " (" +
                                                          DistanceVerdict(d->Distance) + ")"));
        }
        ViewsChanged();
        return;
    }
    pending_ = false;
    measuring_ = d->Error.empty();
    const bool sizeChanged = d->Jpeg.size() != Jpeg.size() || Jpeg.isNull();
    Original = std::move(d->Original);
    Jpeg = std::move(d->Jpeg);
    Heat = QImage();  // until the new measure
    Geometry.PictureWidth = Jpeg.width();
    Geometry.PictureHeight = Jpeg.height();
    if (!fitted_ || (sizeChanged && fitMode_)) {
        fitted_ = true;
        Geometry.Fit(ViewSize());
    } else if (sizeChanged) {
        Geometry.CenterX = std::clamp(Geometry.CenterX, 0.0, double(Geometry.PictureWidth));
        Geometry.CenterY = std::clamp(Geometry.CenterY, 0.0, double(Geometry.PictureHeight));
    }
    if (!d->Error.empty()) {
        ResultLabel->clear();
        DistanceLabel->setText(QString::fromStdString(d->Error));
    } else {
        ResultLabel->setText(QString::fromStdString(ResultSizeText(d->Bytes, 0)));
        DistanceLabel->setText(QStringLiteral("Différence perçue : calcul..."));
    }
    ViewsChanged();
}

}  // namespace vx
