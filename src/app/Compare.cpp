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
#include <thread>

#include "app/ResultSize.h"
#include "convert/Distance.h"
#include "convert/JpegOutput.h"
#include "platform/Errors.h"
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
    if (image.isNull()) throw EOutOfMemory();
    for (int y = 0; y < b->Height(); ++y) std::copy_n(b->ScanLine(y), std::size_t(b->Width()) * 3, image.scanLine(y));
    return image;
}

// The average of each factor x factor block of 3-byte pixels (the rows and
// columns left over at the right and bottom are dropped).
void BoxReduceRows(const std::uint8_t* (*row)(const void*, int), const void* from, int width, int height, int factor,
                   std::uint8_t* (*out)(void*, int), void* to) {
    const int w = width / factor, h = height / factor;
    if (factor == 2) {
        // The halvings of the drawing copies: the same average, in one pass.
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* a = row(from, 2 * y);
            const std::uint8_t* b = row(from, 2 * y + 1);
            std::uint8_t* o = out(to, y);
            for (int i = 0; i < 3 * w; ++i) {
                const int j = i + (i / 3) * 3;  // the same channel of the pair's first pixel
                o[i] = std::uint8_t((a[j] + a[j + 3] + b[j] + b[j + 3] + 2) >> 2);
            }
        }
        return;
    }
    std::vector<std::uint32_t> sums(std::size_t(w) * 3);
    const std::uint32_t area = std::uint32_t(factor) * std::uint32_t(factor);
    for (int y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int k = 0; k < factor; ++k) {
            const std::uint8_t* s = row(from, y * factor + k);
            for (int x = 0; x < w; ++x) {
                std::uint32_t* d = &sums[std::size_t(x) * 3];
                for (int i = 0; i < factor; ++i, s += 3) {
                    d[0] += s[0];
                    d[1] += s[1];
                    d[2] += s[2];
                }
            }
        }
        std::uint8_t* o = out(to, y);
        for (std::size_t i = 0; i < sums.size(); ++i) o[i] = std::uint8_t((sums[i] + area / 2) / area);
    }
}

TBitmap BoxReduce(const TBitmap& picture, int factor) {
    TBitmap reduced;
    reduced.SetPixelFormat(TPixelFormat::pf24bit);
    reduced.SetSizeForOverwrite(std::max(1, picture.Width() / factor), std::max(1, picture.Height() / factor));
    BoxReduceRows([](const void* b, int y) { return static_cast<const TBitmap*>(b)->ScanLine(y); }, &picture,
                  picture.Width(), picture.Height(), factor,
                  [](void* b, int y) { return static_cast<TBitmap*>(b)->ScanLine(y); }, &reduced);
    return reduced;
}

QImage BoxReduce(const QImage& image, int factor) {
    QImage reduced(image.width() / factor, image.height() / factor, QImage::Format_BGR888);
    if (reduced.isNull()) throw EOutOfMemory();
    BoxReduceRows([](const void* i, int y) { return static_cast<const QImage*>(i)->constScanLine(y); }, &image,
                  image.width(), image.height(), factor,
                  [](void* i, int y) { return static_cast<QImage*>(i)->scanLine(y); }, &reduced);
    return reduced;
}

QImage HalfImage(const TBitmap& picture) {
    QImage half(std::max(1, picture.Width() / 2), std::max(1, picture.Height() / 2), QImage::Format_BGR888);
    if (half.isNull()) throw EOutOfMemory();
    BoxReduceRows([](const void* b, int y) { return static_cast<const TBitmap*>(b)->ScanLine(y); }, &picture,
                  picture.Width(), picture.Height(), 2,
                  [](void* i, int y) { return static_cast<QImage*>(i)->scanLine(y); }, &half);
    return half;
}

// The whole picture, then halves of it down to a few hundred pixels
// across: the first half made from the bitmap while another thread turns
// the bitmap into the whole picture's image.
std::vector<TCompareForm::TLevel> Levels(const TBitmap& picture, QImage& full) {
    std::vector<TCompareForm::TLevel> levels;
    {
        std::jthread whole([&] {
            try {
                full = ToImage(picture);
            } catch (const std::exception&) {
                full = QImage();  // raised below
            }
        });
        if (picture.Width() >= 512 && picture.Height() >= 512 && picture.PixelFormat() == TPixelFormat::pf24bit)
            levels.push_back({HalfImage(picture), 0});
    }
    if (full.isNull()) throw EOutOfMemory();
    levels.insert(levels.begin(), TCompareForm::TLevel{full, 1.0});
    for (std::size_t i = 1; i < levels.size(); ++i) levels[i].Scale = double(levels[i].Image.width()) / full.width();
    while (levels.size() > 1 && levels.back().Image.width() >= 512 && levels.back().Image.height() >= 512) {
        const TCompareForm::TLevel& last = levels.back();
        QImage half = BoxReduce(last.Image, 2);
        const double scale = last.Scale * half.width() / last.Image.width();
        levels.push_back({std::move(half), scale});
    }
    return levels;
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

void TComparePane::DrawPicture(QPainter& p, bool jpeg, const QRect& clip, bool heat) {
    const std::vector<TCompareForm::TLevel>& levels = jpeg ? form_->JpegLevels : form_->OriginalLevels;
    if (levels.empty()) return;
    const TCompareGeometry& g = form_->Geometry;
    // The smallest copy that still has a pixel for every view pixel; the
    // largest one when the zoom is above them all.
    const TCompareForm::TLevel* level = &levels.front();
    for (const TCompareForm::TLevel& l : levels)
        if (l.Scale >= g.Zoom * 0.999 && l.Scale < level->Scale) level = &l;
    const double s = level->Scale;
    p.save();
    p.setClipRect(clip);
    const QPointF origin = g.ViewAt(QPointF(0, 0), size());
    // Nearest neighbour from the whole picture above 100 % so the blocks
    // show; smooth when a copy is reduced or stretched (a preview).
    p.setRenderHint(QPainter::SmoothPixmapTransform, g.Zoom < s * 0.999 || s < 0.999);
    p.translate(origin);
    p.scale(g.Zoom, g.Zoom);
    // Only the picture's visible part is drawn (in output pixels).
    const QPointF a = g.SourceAt(clip.topLeft(), size()), b = g.SourceAt(clip.bottomRight() + QPoint(1, 1), size());
    const QRect part = QRect(QPoint(int(std::floor(a.x())), int(std::floor(a.y()))),
                             QPoint(int(std::ceil(b.x())), int(std::ceil(b.y()))))
                           .intersected(QRect(0, 0, g.PictureWidth, g.PictureHeight));
    if (!part.isEmpty()) {
        const QRectF from(part.x() * s, part.y() * s, part.width() * s, part.height() * s);
        p.drawImage(QRectF(part), level->Image, from.intersected(QRectF(level->Image.rect())));
    }
    if (heat && form_->ShowHeat() && !form_->Heat.isNull()) {
        // The map may be smaller than the picture (measured reduced): stretched over it.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRectF(0, 0, g.PictureWidth, g.PictureHeight), form_->Heat);
    }
    p.restore();
}

void TComparePane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(64, 64, 64));
    const QString image = form_->Preview() ? QStringLiteral("Image (aperçu réduit)") : QStringLiteral("Image");
    const QString jpeg = form_->Preview() ? QStringLiteral("JPEG (aperçu réduit, le fichier entier suit)")
                                          : QStringLiteral("JPEG");
    if (form_->Split()) {
        const int x = int(std::lround(form_->SplitFraction * width()));
        DrawPicture(p, false, QRect(0, 0, x, height()), false);
        DrawPicture(p, true, QRect(x, 0, width() - x, height()), true);
        p.setPen(QPen(QColor(255, 255, 255), 2));
        p.drawLine(x, 0, x, height());
        p.setPen(Qt::white);
        p.drawText(QRect(6, 4, std::max(0, x - 12), 16), Qt::AlignLeft, image);
        p.drawText(QRect(x + 6, 4, std::max(0, width() - x - 12), 16), Qt::AlignRight, jpeg);
    } else {
        DrawPicture(p, right_, rect(), right_);
        p.setPen(Qt::white);
        p.drawText(QRect(6, 4, width() - 12, 16), Qt::AlignLeft, right_ ? jpeg : image);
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
    enum TKind { Preview, Views, Measure } Kind = Measure;  // Measure: of the pictures shown
    QImage Original, Jpeg, Heat;
    std::vector<TLevel> OriginalLevels, JpegLevels;
    int Width = 0, Height = 0;  // the output's size
    std::uint64_t Bytes = 0;
    double Distance = -1;
    bool Reduced = false;
    std::string Error;
};

TCompareForm::TCompareForm(QWidget* parent) : QWidget(parent, Qt::Window), shared_(std::make_shared<TShared>()) {
    shared_->owner = this;
    pool_.setMaxThreadCount(1);
    measurePool_.setMaxThreadCount(1);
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
    measurePool_.clear();
    pool_.waitForDone();
    measurePool_.waitForDone();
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
    Request(percent, quality, dpi);
    next_ = std::make_shared<TBitmap>(working);
    fromSource_ = false;
}

void TCompareForm::Request(int percent, int quality, int dpi) {
    ++shared_->generation;  // an encoding under way is dropped when it ends
    pool_.clear();
    measurePool_.clear();
    copy_.Cancel();
    next_.reset();
    fromSource_ = true;
    percent_ = percent;
    quality_ = quality;
    dpi_ = dpi;
    pending_ = true;
    measuring_ = true;
    firstViewPending_ = true;
    DistanceLabel->setText(QStringLiteral("Différence perçue : calcul..."));
    // A request after a calm (the window's first, one step of a slider)
    // starts at once; one that follows another within the pause, or comes
    // while a picture is being made, waits for the pause, so a dragged
    // slider is encoded once it settles.
    const bool calm = !lastRequest_.isValid() || lastRequest_.elapsed() >= kDebounceMs;
    const bool idle = !copy_.Busy() && pool_.activeThreadCount() == 0;
    lastRequest_.start();
    debounce_.start(calm && idle ? 0 : kDebounceMs);
}

void TCompareForm::Start() {
    if (!fromSource_) {
        Launch();
        return;
    }
    fromSource_ = false;
    // Copied in bands on this thread (the picture belongs to the main
    // window, which may change it), then encoded on the worker.
    const unsigned generation = shared_->generation.load();
    copy_.Start(Source, [this, generation](std::shared_ptr<TBitmap> picture) {
        if (generation != shared_->generation.load()) return;
        if (!picture) {
            pending_ = measuring_ = firstViewPending_ = false;
            return;
        }
        next_ = std::move(picture);
        Launch();
    });
}

void TCompareForm::Launch() {
    if (!next_) return;
    const unsigned generation = ++shared_->generation;
    std::shared_ptr<TBitmap> picture = std::move(next_);
    std::shared_ptr<TShared> shared = shared_;
    QThreadPool* measurePool = &measurePool_;
    const int percent = percent_, quality = quality_, dpi = dpi_;
    pool_.start([shared, generation, picture, percent, quality, dpi, measurePool] {
        auto post = [shared, generation](std::shared_ptr<TDelivery> d) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [shared, generation, d] {
                    if (shared->owner) shared->owner->Deliver(generation, d);
                },
                Qt::QueuedConnection);
        };
        auto stale = [shared, generation] { return shared->generation.load() != generation; };
        if (stale()) return;
        const TJpegOutputOptions options = SaveOutputOptions(percent, quality, dpi);
        auto views = std::make_shared<TDelivery>();
        auto prepared = std::make_shared<TPreparedJpeg>();
        auto decoded = std::make_shared<TBitmap>();
        try {
            *prepared = PrepareJpeg(std::move(*picture), TPictureMetadata{}, options, TScalingPath::Convert);
        } catch (const std::exception& e) {
            views->Error = e.what();
        }
        if (stale()) return;
        // A large output: first a reduced copy of it encoded at the same
        // quality, shown stretched over the output's size while the whole
        // one is made; made beside the whole picture's encoding, which only
        // reads the same pixels.
        const TBitmap& output = prepared->Picture;
        std::jthread previewThread;
        if (views->Error.empty() && (long long)output.Width() * output.Height() > kPreviewPixels &&
            output.PixelFormat() == TPixelFormat::pf24bit) {
            previewThread = std::jthread([prepared, quality, dpi, post, stale] {
                try {
                    const TBitmap& whole = prepared->Picture;
                    int factor = 2;
                    while ((long long)whole.Width() * whole.Height() > kPreviewTargetPixels * factor * factor) ++factor;
                    const TBitmap reduced = BoxReduce(whole, factor);
                    const TJpegOutput out = BuildOutputJpeg(reduced, TPictureMetadata{},
                                                            SaveOutputOptions(100, quality, dpi), TScalingPath::Convert);
                    if (stale()) return;
                    const TBitmap decoded = DecodeJpeg(out.Bytes.data(), out.Bytes.size());
                    const double scale = double(reduced.Width()) / whole.Width();
                    auto preview = std::make_shared<TDelivery>();
                    preview->OriginalLevels = {{ToImage(reduced), scale}};
                    preview->JpegLevels = {{ToImage(decoded), scale}};
                    preview->Width = whole.Width();
                    preview->Height = whole.Height();
                    preview->Kind = TDelivery::Preview;
                    if (stale()) return;
                    post(preview);
                } catch (const std::exception&) {
                    // No preview: the whole picture's JPEG comes as without one.
                }
            });
        }
        // The working picture's images for drawing are made beside the
        // encoding, which only reads the same pixels.
        std::string besideError;
        std::jthread beside;
        if (views->Error.empty()) {
            beside = std::jthread([&views, &prepared, &besideError] {
                try {
                    views->OriginalLevels = Levels(prepared->Picture, views->Original);
                } catch (const std::exception& e) {
                    besideError = e.what();
                }
            });
        }
        try {
            if (views->Error.empty()) {
                const TJpegOutput out = EncodePreparedJpeg(*prepared, options);
                if (stale()) return;
                *decoded = DecodeJpeg(out.Bytes.data(), out.Bytes.size());
                if (stale()) return;
                views->Bytes = out.Bytes.size();
                views->JpegLevels = Levels(*decoded, views->Jpeg);
                views->Width = views->Jpeg.width();
                views->Height = views->Jpeg.height();
            }
        } catch (const std::exception& e) {
            views->Error = e.what();
        }
        if (beside.joinable()) beside.join();
        if (views->Error.empty() && !besideError.empty()) views->Error = besideError;
        // The preview, when there is one, is always posted before the
        // pictures it stands in for (it normally ends long before them).
        if (previewThread.joinable()) previewThread.join();
        if (stale()) return;
        views->Kind = TDelivery::Views;
        post(views);
        if (!views->Error.empty()) return;
        measurePool->start([shared, generation, prepared, decoded, post] {
            if (shared->generation.load() != generation) return;
            auto measure = std::make_shared<TDelivery>();
            try {
                const TDistanceResult r = TDistanceMeter(prepared->Picture).Measure(*decoded, true);
                measure->Distance = r.Distance;
                measure->Reduced = r.Reduced;
                measure->Heat = HeatImage(r.Map);
            } catch (const std::exception& e) {
                measure->Error = e.what();
            }
            if (shared->generation.load() != generation) return;
            post(measure);
        });
    });
}

void TCompareForm::Deliver(unsigned generation, std::shared_ptr<TDelivery> d) {
    if (generation != shared_->generation.load()) return;
    if (d->Kind == TDelivery::Measure) {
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
    if (d->Kind == TDelivery::Preview) {
        // Zoomed in on the pictures of an earlier request, the preview
        // would show less than they do: they stay until the new ones come.
        const double scale = d->JpegLevels.empty() ? 0 : d->JpegLevels.front().Scale;
        if (!pending_ || (!JpegLevels.empty() && !preview_ && Geometry.Zoom > scale * 1.5)) return;
    }
    firstViewPending_ = false;
    const bool views = d->Kind == TDelivery::Views;
    if (views) {
        pending_ = false;
        measuring_ = d->Error.empty();
    }
    preview_ = !views;
    const bool hasPicture = views ? d->Error.empty() : true;
    const bool sizeChanged = hasPicture && (d->Width != Geometry.PictureWidth || d->Height != Geometry.PictureHeight ||
                                            JpegLevels.empty());
    // The pictures replaced are freed on another thread: giving back a few
    // hundred megabytes holds a thread for tens of milliseconds.
    struct TOld {
        QImage Original, Jpeg, Heat;
        std::vector<TLevel> OriginalLevels, JpegLevels;
    };
    auto old = std::make_shared<TOld>(TOld{std::move(Original), std::move(Jpeg), std::move(Heat),
                                           std::move(OriginalLevels), std::move(JpegLevels)});
    QThreadPool::globalInstance()->start([old]() mutable { old.reset(); });
    Original = std::move(d->Original);
    Jpeg = std::move(d->Jpeg);
    OriginalLevels = std::move(d->OriginalLevels);
    JpegLevels = std::move(d->JpegLevels);
    Heat = QImage();  // until the new measure
    if (hasPicture) {
        Geometry.PictureWidth = d->Width;
        Geometry.PictureHeight = d->Height;
    }
    if (hasPicture && (!fitted_ || (sizeChanged && fitMode_))) {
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
        ResultLabel->setText(views ? QString::fromStdString(ResultSizeText(d->Bytes, 0)) : QStringLiteral("Résultat : calcul..."));
        DistanceLabel->setText(QStringLiteral("Différence perçue : calcul..."));
    }
    ViewsChanged();
    if (OnShown) OnShown();
}

}  // namespace vx
