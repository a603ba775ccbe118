#include "toolkit/PicturePreview.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QPainter>
#include <QThreadPool>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>

#include "convert/DestinationRect.h"
#include "formats/ReducedPictures.h"
#include "platform/Graphics.h"
#include "platform/PictureFormats.h"
#include "platform/Streams.h"
#include "toolkit/GraphicPainter.h"

namespace vx::ui {

namespace {

// Two workers: a preview whose decode is still running when the highlight
// moves does not hold up the next one, and memory stays bounded by two
// previews at the limit.
QThreadPool& PreviewPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

}  // namespace

TPreviewResult RenderPreview(const std::string& path, const QSize& view, qreal dpr, const QColor& background) {
    TPreviewResult r;
    // Only regular files: reading a FIFO or a device could block for ever.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return r;
    try {
        // The picture's size from its header, before anything is decoded.
        const TPictureProbe probe = ProbePictureHeader(path);
        // RAW and JPEG 2000 files are previewed from a reduced decode, of
        // any size.
        const bool reduced = probe.HeaderOnly && HasReducedDecode(path);
        if (reduced) {
            r.Width = probe.Info.Width;
            r.Height = probe.Info.Height;
        } else if (probe.HeaderOnly) {
            const int w = probe.Info.Width, h = probe.Info.Height;
            r.Width = w;
            r.Height = h;
            if (w > 0 && h > 0 && (long long)w * h > kPreviewMaxPixels) {
                r.TooLarge = true;
                return r;
            }
        } else if (st.st_size > kPreviewMaxFileBytes) {
            r.TooLarge = true;
            return r;
        }
        TPicture picture;
        if (reduced) {
            const int side = int(std::ceil(std::max(view.width(), view.height()) * dpr));
            auto small = std::make_unique<TBitmap>();
            LoadReducedPicture(path, side, side, *small);
            picture.TakeGraphic(std::move(small));
        } else {
            LoadPictureFromFile(picture, path);
        }
        TGraphic* g = picture.Graphic();
        if (!g || g->Empty()) return TPreviewResult{};
        if (!reduced) {
            r.Width = g->Width();
            r.Height = g->Height();
        }
        const TRect dest = DestinationRect(r.Width, r.Height, view.width(), view.height(), {});
        QPointF origin;
        r.Image = RenderGraphic(*g, dest, view, background, &origin, dpr);
        r.Origin = origin.toPoint();
        r.Readable = !r.Image.isNull();
    } catch (...) {
        // Not a picture, or one its reader refuses: nothing to preview.
        return TPreviewResult{};
    }
    return r;
}

QString PreviewCaption(const TPreviewResult& r) {
    if (r.TooLarge) {
        const QString note = QStringLiteral("(trop grande pour l'aperçu)");
        if (r.Width > 0 && r.Height > 0) return QStringLiteral("%1 x %2 %3").arg(r.Width).arg(r.Height).arg(note);
        return note;
    }
    if (!r.Readable) return QStringLiteral("(Aucune)");
    return QStringLiteral("%1 x %2").arg(r.Width).arg(r.Height);
}

// State shared with the workers: the newest request's number, and the pane
// (null once it is gone). Read by workers, written on the GUI thread.
struct TPicturePreview::TShared {
    std::atomic<unsigned> generation{0};
    TPicturePreview* pane = nullptr;  // GUI thread only
};

class TPicturePreview::TView : public QWidget {
public:
    using QWidget::QWidget;
    const TPreviewResult* result = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Base));
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        if (!result || result->Image.isNull()) return;
        p.drawImage(QPointF(2 + result->Origin.x(), 2 + result->Origin.y()), result->Image);
    }
};

TPicturePreview::TPicturePreview(QWidget* parent) : QWidget(parent), shared_(std::make_shared<TShared>()) {
    shared_->pane = this;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 0, 0);
    caption_ = new QLabel(QStringLiteral("(Aucune)"), this);
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setWordWrap(true);
    view_ = new TView(this);
    view_->setFixedSize(180, 180);
    view_->result = &shown_;
    layout->addWidget(caption_);
    layout->addWidget(view_);
    layout->addStretch(1);
}

TPicturePreview::~TPicturePreview() {
    // Workers still running find no pane and their requests outdated.
    shared_->pane = nullptr;
    ++shared_->generation;
}

void TPicturePreview::Load(const QString& path) {
    const unsigned generation = ++shared_->generation;
    pending_ = !path.isEmpty();
    if (!pending_) {
        Deliver(generation, path, TPreviewResult{});
        return;
    }
    const QSize view = view_->size() - QSize(4, 4);
    const qreal dpr = devicePixelRatioF();
    const QColor background = palette().color(QPalette::Base);
    std::shared_ptr<TShared> shared = shared_;
    const std::string file = path.toStdString();
    PreviewPool().start([shared, generation, path, file, view, dpr, background] {
        // A request overtaken before it could start is not run at all.
        if (shared->generation.load() != generation) return;
        TPreviewResult result = RenderPreview(file, view, dpr, background);
        if (shared->generation.load() != generation) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared, generation, path, result = std::move(result)]() mutable {
                if (shared->pane) shared->pane->Deliver(generation, path, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void TPicturePreview::Deliver(unsigned generation, const QString& path, TPreviewResult result) {
    // The highlight has moved on since this was asked: drop it.
    if (generation != shared_->generation.load()) return;
    pending_ = false;
    shown_ = std::move(result);
    shownPath_ = path;
    caption_->setText(PreviewCaption(shown_));
    view_->update();
    if (OnShown) OnShown(path);
}

}  // namespace vx::ui
