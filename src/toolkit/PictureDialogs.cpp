/*
 * Runs the open and save dialogs on Qt's own file dialog and picks the folders they can start in.
 * Execute copies the fields of TPictureDialog into the dialog, adds the preview, and lets an event
 * filter place the window as it appears. The chosen path goes back into FileName, which can also
 * seed the folder and name of the next run. An installed hook replaces all of this and receives
 * the TPictureDialog itself.
 */
#include "toolkit/PictureDialogs.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include "toolkit/Busy.h"
#include "toolkit/FileDialogs.h"
#include "toolkit/PicturePreview.h"

namespace vx::ui {

namespace {

TDialogHook& Hook() {
    static TDialogHook hook;
    return hook;
}

// Moves the dialog's frame to its place when it is about to appear, inside
// the screen's work area.
class TPlacer : public QObject {
public:
    TPlacer(QWidget* owner) : owner_(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && owner_) {
            auto* w = static_cast<QWidget*>(watched);
            QScreen* screen = owner_->screen() ? owner_->screen() : QGuiApplication::primaryScreen();
            // Joins the placement rule's corner with the dialog's current outer size; KeepInside
            // then corrects both against the screen.
            const QRect wanted(TPictureDialog::Placement(owner_->frameGeometry()), w->frameGeometry().size());
            const QRect placed = screen ? KeepInside(wanted, screen->availableGeometry()) : wanted;
            // The sizes compared include the frame but resize() does not, so only the excess is
            // taken off. A frame 790 wide in an area 640 wide makes the widget 150 narrower.
            if (placed.size() != wanted.size())
                w->resize(w->size() - (wanted.size() - placed.size()));
            w->move(placed.topLeft());
            w->update();
        }
        // Returning false lets the dialog handle the event as usual.
        return false;
    }

private:
    QWidget* owner_;
};

// Qt separates patterns by blanks inside brackets, so "*.bmp;*.emf" with the description
// "Pictures" becomes "Pictures (*.bmp *.emf)".
QString QtFilter(const TDialogFilter& f) {
    QString patterns = QString::fromStdString(f.Patterns);
    patterns.replace(';', ' ');
    return QString::fromStdString(f.Description) + " (" + patterns + ")";
}

}  // namespace

bool TPictureDialog::Execute() {
    if (Hook()) return Hook()(*this);
    QFileDialog dialog(Owner);
    // The sidebar lookup, the grid layout and the preview below need Qt's own widgets, which a
    // native dialog would not provide.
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
    // An absolute name in an existing folder overrides InitialDir; a bare "a.jpg" does not, and
    // only fills in the name further down.
    if (suggested.isAbsolute() && suggested.dir().exists()) dir = suggested.absolutePath();
    dialog.setDirectory(!dir.isEmpty() && QDir(dir).exists() ? dir : QDir::currentPath());
    if (!FileName.empty()) dialog.selectFile(QFileInfo(QString::fromStdString(FileName)).fileName());
    // No places bar.
    if (QWidget* sidebar = dialog.findChild<QWidget*>("sidebar")) sidebar->hide();
    if (ShowPreview) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* preview = new TPicturePreview(&dialog);
            // Takes a new column to the right of the existing ones and spans all rows; the counts
            // are read before the widget is added.
            grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
            QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                             [preview](const QString& path) { preview->Load(path); });
        }
    }
    PrepareFileDialog(dialog);
    dialog.resize(780, 470);
    // Lives on the stack beside the dialog and has to outlast exec(), during which the Show event
    // arrives.
    TPlacer placer(Owner);
    dialog.installEventFilter(&placer);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The dialog leaves the screen before the caller's work starts.
    dialog.hide();
    FlushScreen(Owner);
    // Cancelling leaves FileName as it was, still holding the suggestion.
    if (!accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    FileName = chosen.first().toStdString();
    return true;
}

// Shrinks first, then moves, so that all four edges can fit. In an area of 1000 x 700 at (0, 0), a
// 780 x 470 frame wanted at (400, 300) keeps its size and moves to (220, 230).
QRect KeepInside(const QRect& wanted, const QRect& area) {
    // With no usable area there is nothing to fit into, so the wanted rectangle is returned
    // unchanged.
    if (area.isEmpty()) return wanted;
    QRect r(wanted.topLeft(), wanted.size().boundedTo(area.size()));
    if (r.right() > area.right()) r.moveRight(area.right());
    if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
    if (r.left() < area.left()) r.moveLeft(area.left());
    if (r.top() < area.top()) r.moveTop(area.top());
    return r;
}

void SetDialogHook(TDialogHook hook) { Hook() = std::move(hook); }

std::string UserPicturesFolder() {
    // XDG_PICTURES_DIR of the user's folders (user-dirs.dirs), when it exists.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures.toStdString();
    return QDir::homePath().toStdString();
}

std::string DefaultPictureFolder() {
    const QString own = QDir::home().filePath(QStringLiteral("Veloximag"));
    // Tested at each call and never created here, so a folder made while the program runs is
    // picked up the next time.
    if (QFileInfo(own).isDir()) return own.toStdString();
    return QDir::homePath().toStdString();
}

}  // namespace vx::ui
