#include "toolkit/PictureDialogs.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <memory>

#include "convert/DestinationRect.h"
#include "formats/Registry.h"
#include "platform/Graphics.h"
#include "toolkit/GraphicPainter.h"

namespace vx::ui {

namespace {

TDialogHook& Hook() {
    static TDialogHook hook;
    return hook;
}

// The preview pane: the selected file loaded through the format registry,
// fitted and centred, with its size above it.
class TPreviewPane : public QWidget {
public:
    explicit TPreviewPane(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 0, 0, 0);
        caption_ = new QLabel(QStringLiteral("(Aucune)"), this);
        caption_->setAlignment(Qt::AlignCenter);
        view_ = new View(this);
        view_->setFixedSize(180, 180);
        layout->addWidget(caption_);
        layout->addWidget(view_);
        layout->addStretch(1);
    }

    void Load(const QString& path) {
        picture_ = std::make_unique<TPicture>();
        QFileInfo info(path);
        if (info.isFile()) {
            try {
                LoadPictureFromFile(*picture_, path.toStdString());
            } catch (const std::exception&) {
                picture_ = std::make_unique<TPicture>();  // not a picture: nothing to preview
            }
        }
        if (picture_->Empty()) caption_->setText(QStringLiteral("(Aucune)"));
        else caption_->setText(QStringLiteral("%1 x %2").arg(picture_->Width()).arg(picture_->Height()));
        view_->picture = picture_.get();
        view_->update();
    }

private:
    struct View : QWidget {
        using QWidget::QWidget;
        TPicture* picture = nullptr;
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.fillRect(rect(), palette().color(QPalette::Base));
            p.setPen(palette().color(QPalette::Mid));
            p.drawRect(rect().adjusted(0, 0, -1, -1));
            if (!picture || picture->Empty()) return;
            const QRect inner = rect().adjusted(2, 2, -2, -2);
            const TRect dest = DestinationRect(picture->Width(), picture->Height(), inner.width(), inner.height(), {});
            p.translate(inner.topLeft());
            PaintGraphic(p, *picture->Graphic(), dest, inner.size(), palette().color(QPalette::Base));
        }
    };
    QLabel* caption_;
    View* view_;
    std::unique_ptr<TPicture> picture_;
};

// Moves the dialog's frame to its place when it is about to appear.
class TPlacer : public QObject {
public:
    TPlacer(QWidget* owner) : owner_(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && owner_) {
            auto* w = static_cast<QWidget*>(watched);
            w->move(TPictureDialog::Placement(owner_->frameGeometry()));
            w->update();
        }
        return false;
    }

private:
    QWidget* owner_;
};

QString QtFilter(const TDialogFilter& f) {
    QString patterns = QString::fromStdString(f.Patterns);
    patterns.replace(';', ' ');
    return QString::fromStdString(f.Description) + " (" + patterns + ")";
}

}  // namespace

bool TPictureDialog::Execute() {
    if (Hook()) return Hook()(*this);
    QFileDialog dialog(Owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !OverwritePrompt);
    dialog.setAcceptMode(Kind == TKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(Kind == TKind::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!Title.empty()) dialog.setWindowTitle(QString::fromStdString(Title));
    QStringList filters;
    for (const auto& f : Filters) filters << QtFilter(f);
    dialog.setNameFilters(filters);
    if (!DefaultExt.empty()) {
        QString ext = QString::fromStdString(DefaultExt);
        if (ext.startsWith('.')) ext.remove(0, 1);
        dialog.setDefaultSuffix(ext);
    }
    // A file name with a folder opens the dialog in that folder (the last
    // file chosen), otherwise the initial folder is used.
    QString dir = QString::fromStdString(InitialDir);
    const QFileInfo suggested(QString::fromStdString(FileName));
    if (suggested.isAbsolute() && suggested.dir().exists()) dir = suggested.absolutePath();
    dialog.setDirectory(!dir.isEmpty() && QDir(dir).exists() ? dir : QDir::currentPath());
    if (!FileName.empty()) dialog.selectFile(QFileInfo(QString::fromStdString(FileName)).fileName());
    // No places bar.
    if (QWidget* sidebar = dialog.findChild<QWidget*>("sidebar")) sidebar->hide();
    if (ShowPreview) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* preview = new TPreviewPane(&dialog);
            grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
            QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                             [preview](const QString& path) { preview->Load(path); });
        }
    }
    dialog.resize(780, 470);
    TPlacer placer(Owner);
    dialog.installEventFilter(&placer);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    FileName = chosen.first().toStdString();
    return true;
}

void SetDialogHook(TDialogHook hook) { Hook() = std::move(hook); }

std::string DefaultPictureFolder() {
    const QString own = QDir::home().filePath(QStringLiteral("Veloximag"));
    if (QFileInfo(own).isDir()) return own.toStdString();
    return QDir::homePath().toStdString();
}

}  // namespace vx::ui
