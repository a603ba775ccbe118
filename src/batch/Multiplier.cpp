#include "batch/Multiplier.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

#include "convert/BatchRun.h"
#include "convert/Engine.h"
#include "convert/Thumbnails.h"
#include "platform/ScopeExit.h"
#include "toolkit/Application.h"
#include "toolkit/Busy.h"
#include "toolkit/DragDrop.h"
#include "toolkit/FileDialogs.h"
#include "toolkit/GraphicPainter.h"
#include "toolkit/MessageBox.h"
#include "toolkit/PictureDialogs.h"

namespace vx {

namespace {

const QColor kBackground(77, 77, 57);

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
// Art("open") gives ":/art/open.svg", a path inside the Qt resources, not on disk.
QString Art(const char* name) { return QStringLiteral(":/art/") + QString::fromUtf8(name) + ".svg"; }
TColor CoreColour(const QColor& c) { return RGBColor(std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())); }

// Holds the replacement answer for the folder browser. As a function-local static it is built on
// first use, whichever of BrowseForFolder and SetFolderBrowserAnswer comes first.
TFolderAnswer& FolderAnswer() {
    static TFolderAnswer answer;
    return answer;
}

// Moves the folder browser to its place once it is shown (and again once the
// window system has given it its frame).
class TCenterOnWorkArea : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* w = static_cast<QWidget*>(watched);
            Place(w);
            // The zero delay runs Place again from the event loop. Passing w as the context object
            // cancels the call if the dialog is destroyed first.
            QTimer::singleShot(0, w, [w] { Place(w); });
        }
        // Returning false lets the dialog handle its own Show event; true would swallow it.
        return false;
    }

private:
    static void Place(QWidget* w) {
        QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        const QSize size = w->frameGeometry().size();
        // Kept on the screen where the rule would push it off (a small or
        // scaled screen).
        w->move(ui::KeepInside(QRect(CenteredBrowserOrigin(area, size), size), area).topLeft());
    }
};

}  // namespace

// What the thumbnail workers share with the window: the scan they belong to
// (a new scan or an erase makes older results stale) and the window itself,
// null once it is gone.
struct TMultiplierForm::TThumbnailJobs {
    // Atomic because pool threads compare it while the GUI thread raises it.
    std::atomic<unsigned> generation{0};
    TMultiplierForm* form = nullptr;  // GUI thread only
};

namespace {

// The default destination: the folder vignettes of the source folder.
std::string DefaultDestination(const std::string& source) {
    // "/photos" and "/photos/" both give "/photos/" followed by the default name, without a
    // doubled separator.
    if (!source.empty() && source.back() == '/') return source + kDefaultDestinationName;
    return source + "/" + kDefaultDestinationName;
}

}  // namespace

// ---------------------------------------------------------------------------

// The batch run's view of the window: the folders, the sliders and the
// status list are read and written through the controls.
class TWindowBatchHost : public IBatchHost {
public:
    // Keeps only a reference, so the host must not outlive the window.
    explicit TWindowBatchHost(TMultiplierForm& form) : f_(form) {}

    void BeginBusy() override { QApplication::setOverrideCursor(Qt::WaitCursor); }
    void EndBusy() override { QApplication::restoreOverrideCursor(); }
    void ClearStatus() override { f_.LVStatus->clear(); }
    bool Confirm(const std::string& question) override {
        // The run replaces the JPEG files of the destination: Enter alone
        // answers No.
        return ui::ShowCenteredMessage(&f_, question, ui::TMsgDlgType::mtConfirmation, ui::mbYes | ui::mbNo,
                                       ui::mbNo) == ui::mrYes;
    }
    void ShowMessage(const std::string& text) override {
        ui::ShowCenteredMessage(&f_, text, ui::TMsgDlgType::mtInformation, ui::mbOK);
    }
    void AddStatusRow(const std::string& fileName) override {
        auto* item = new QTreeWidgetItem(f_.LVStatus, QStringList{QString(), Q(fileName)});
        f_.LVStatus->setCurrentItem(item);
        item->setSelected(true);
    }
    void ProcessEvents() override { QCoreApplication::processEvents(); }
    // Only absolute folders: a relative one would be taken from whatever
    // folder the program was started in. Anything else reads as no folder,
    // which the run reports as not valid.
    std::string SourceFolder() override { return Absolute(f_.EPathSource->text()); }
    std::string DestinationFolder() override { return Absolute(f_.EPathDestination->text()); }
    int Quality() override { return f_.TrackBarCOMPRESS->Position(); }
    int Reduction() override { return f_.TrackBarSCALE->Position(); }
    void FileStarting(int number, int total, const std::string& fileName) override {
        f_.ShowProgress(Q(BatchProgressText(number, total, fileName, DestinationFolder(), S(QDir::homePath()))));
    }
    bool StopRequested() override { return f_.stopRequested_; }
    bool AllFormats() override { return f_.Plus->Option(TMultiplierForm::AllFormatsKey); }

private:
    static std::string Absolute(const QString& folder) {
        return folder.startsWith('/') ? S(folder) : std::string();
    }
    TMultiplierForm& f_;
};

// ---------------------------------------------------------------------------

const char* const TMultiplierForm::AllFormatsKey = "batch/allFormats";
const char* const TMultiplierForm::AllFormatsCommand = "Convertir aussi les autres formats lisibles";

std::string BatchProgressText(int number, int total, const std::string& fileName, const std::string& destination,
                              const std::string& home) {
    std::string shown = destination;
    if (!home.empty() && home != "/" &&
        (shown == home || (shown.size() > home.size() && shown.compare(0, home.size(), home) == 0 &&
                           shown[home.size()] == '/')))
        shown = "~" + shown.substr(home.size());
    return std::to_string(number) + " / " + std::to_string(total) + " : " + fileName + " -> " + shown;
}

std::string BatchSummaryText(const TBatchSummary& summary) {
    // French counts: 0 and 1 take the singular.
    const auto count = [](int n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n > 1 ? many : one);
    };
    std::string text = count(summary.Converted, "image convertie", "images converties") + ", " +
                       count(summary.Unreadable, "illisible", "illisibles");
    if (summary.Stopped) text = "Conversion arrêtée : " + text;
    return text;
}

void SetFolderBrowserAnswer(TFolderAnswer answer) { FolderAnswer() = std::move(answer); }

// Each half is truncated on its own. A 1920 x 1040 area and a 600 x 400 dialog give (960 - 300,
// 520 - 200) = (660, 320). For the same area starting at x = 1920 the result is still 660, which
// is why Place passes it through KeepInside.
QPoint CenteredBrowserOrigin(const QRect& workArea, const QSize& dialog) {
    const int l = workArea.x(), t = workArea.y();
    const int r = workArea.x() + workArea.width(), b = workArea.y() + workArea.height();
    return {(r - l) / 2 - dialog.width() / 2, (b - t) / 2 - dialog.height() / 2};
}

std::string ResolveTypedFolder(const std::string& typed, const std::string& shownFolder, const std::string& home) {
    QString text = Q(typed).trimmed();
    if (text.isEmpty()) return {};
    if (text == "~") text = Q(home);
    else if (text.startsWith(QStringLiteral("~/"))) text = Q(home) + text.mid(1);
    if (!QDir::isAbsolutePath(text)) text = Q(shownFolder) + "/" + text;
    QString clean = QDir::cleanPath(text);
    if (!QDir::isAbsolutePath(clean)) return {};
    return S(clean);
}

bool IsUsableFolder(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    return QFileInfo(Q(path)).isDir();
}

namespace {

// The file dialog as a folder browser. Its answer is worked out here, from
// the name the user typed or else from the folder it shows, and it closes
// only on a folder that exists. The dialog's own reading of its name line is
// not used: while a name is typed it selects the entries of its list that
// the name begins with and writes their names back into the line (several
// names in quotes, or a name relative to another folder), so the line no
// longer holds what was typed when Enter is pressed, and the folder it then
// answers can be any folder, the file system's root included.
class TFolderDialog : public QFileDialog {
public:
    explicit TFolderDialog(const QString& title) : QFileDialog(nullptr, title) {}
    const std::string& Answer() const { return answer_; }

    // Once the dialog's widgets exist: the name line is followed, and a
    // choice made in the lists (a click, the arrow keys) hands the line
    // back to the dialog.
    void Watch() {
        edit_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (edit_) {
            // The selection that follows the typing is what rewrites the line.
            QObject::disconnect(edit_, SIGNAL(textChanged(QString)), this, SLOT(_q_autoCompleteFileName(QString)));
            connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
                typed_ = text;
                ownText_ = true;
            });
        }
        for (const char* name : {"listView", "treeView"})
            if (auto* view = findChild<QAbstractItemView*>(QString::fromLatin1(name))) {
                view->installEventFilter(this);
                view->viewport()->installEventFilter(this);
            }
    }

    void accept() override {
        const QString text = edit_ ? edit_->text() : QString();
        const std::string typed = S(ownText_ ? typed_ : text);
        const std::string shown = S(directory().absolutePath());
        const std::string folder = typed.empty() ? shown : ResolveTypedFolder(typed, shown, S(QDir::homePath()));
        if (!IsUsableFolder(folder)) {
            // Not a folder (yet): the browser stays open on the name typed.
            if (edit_ && ownText_ && edit_->text() != typed_) edit_->setText(typed_);
            return;
        }
        answer_ = S(QFileInfo(Q(folder)).canonicalFilePath());
        if (answer_.empty()) answer_ = folder;
        QDialog::accept();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type t = event->type();
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick || t == QEvent::KeyPress)
            ownText_ = false;
        return QFileDialog::eventFilter(watched, event);
    }

private:
    QLineEdit* edit_ = nullptr;
    QString typed_;
    bool ownText_ = false;  // the line holds what the user typed, not a list entry
    std::string answer_;
};

}  // namespace

std::string BrowseForFolder(const std::string& title) {
    if (FolderAnswer()) {
        // Answers given by tests go through the same rule as the dialog's.
        const std::string answer = FolderAnswer()(title);
        return IsUsableFolder(answer) ? answer : std::string();
    }
    TFolderDialog dialog(Q(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Starts in the home folder, not in whatever folder the program was
    // started from.
    dialog.setDirectory(QDir::homePath());
    ui::PrepareFileDialog(dialog);
    dialog.Watch();
    TCenterOnWorkArea centring;
    dialog.installEventFilter(&centring);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The browser leaves the screen before the folder is scanned.
    dialog.hide();
    ui::FlushScreen(QApplication::activeWindow());
    if (!accepted) return {};
    return IsUsableFolder(dialog.Answer()) ? dialog.Answer() : std::string();
}

// ---------------------------------------------------------------------------

TThumbnailTile::TThumbnailTile(QWidget* parent, int tag) : QWidget(parent), tag_(tag) {
    // The tile does not promise to paint its whole area, so Qt draws what lies behind it first. A
    // tile still waiting for its picture therefore shows the grid's background instead of leftover
    // pixels.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// The bitmap is kept for Bitmap() and converted once to a QImage, so that repaints need no
// conversion. An empty bitmap gives a null image, which paintEvent skips.
void TThumbnailTile::SetBitmap(const TBitmap& bitmap) {
    bitmap_ = bitmap;
    image_ = bitmap_.Empty() ? QImage() : ui::BitmapToQImage(bitmap_);
    update();
}

void TThumbnailTile::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, image_);
}

void TThumbnailTile::mousePressEvent(QMouseEvent* event) {
    // Every button is reported here, the right one included; MDown does the filtering.
    if (OnMouseDown) ui::Guarded([&] { OnMouseDown(this, event->button()); });
    // A right click goes on to the window's popup.
    if (event->button() == Qt::RightButton) event->ignore();
}

// ---------------------------------------------------------------------------

QColor TMultiplierForm::TileFrameColour() { return QColor(172, 168, 153); }  // the button-shadow colour
QColor TMultiplierForm::TileBackColour() { return kBackground; }

TMultiplierForm::TMultiplierForm(QWidget* mainWindow) : ui::TForm(mainWindow, 684, 452, kBackground) {
    ui::InitResources();
    QWidget* c = Client();

    ScrollBox1 = new QScrollArea(c);
    ScrollBox1->setGeometry(8, 8, 308, 353);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBox1->setWidgetResizable(false);
    {
        QPalette pal = ScrollBox1->palette();
        pal.setColor(QPalette::Window, kBackground);
        ScrollBox1->setPalette(pal);
        ScrollBox1->setAutoFillBackground(true);
        ScrollBox1->viewport()->setPalette(pal);
        ScrollBox1->viewport()->setAutoFillBackground(true);
    }
    grid_ = new QWidget;
    grid_->setAutoFillBackground(false);
    grid_->resize(308, 0);
    ScrollBox1->setWidget(grid_);

    Image1 = new TImageAdapter(c);
    Image1->setGeometry(367, 8, 308, 351);
    Image1->SetCenter(true);
    Image1->SetProportional(true);
    Image1->OnClick = [this] { Image29Click(); };

    struct Button {
        ui::TImage** field;
        int y;
        const char* art;
        const char* hint;
        void (TMultiplierForm::*handler)();
    };
    const Button buttons[] = {
        {&Image3, 92, "open", " Ouvrir ", &TMultiplierForm::Image3Click},
        {&Image20, 130, "destination", " Sélectionner  ", &TMultiplierForm::Image20Click},
        {&Image18, 168, "save", " Enregistrer ", &TMultiplierForm::Image18Click},
        {&Image29, 206, "inform", " Informer ", &TMultiplierForm::Image29Click},
        {&Image8, 244, "erase", " Effacer ", &TMultiplierForm::Image8Click},
    };
    for (const Button& b : buttons) {
        auto* image = new ui::TImage(c, QRect(326, b.y, 32, 32), Art(b.art));
        image->SetHint(QString::fromUtf8(b.hint));
        const auto handler = b.handler;
        image->SetOnClick([this, handler] { (this->*handler)(); });
        *b.field = image;
    }

    Panel1 = new ui::TPanel(c, QRect(0, 368, 684, 73), ui::ButtonFace());
    Panel1->setFocusPolicy(Qt::NoFocus);
    const QFont small = ui::FontPt("MS Sans Serif", 8);
    const QColor black(0, 0, 0);
    const QString label3 = QStringLiteral("Pourcentage de compression");
    Label3 = ui::MakeLabel(Panel1, label3, QRect(26, 8, QFontMetrics(small).horizontalAdvance(label3) + 2, 13),
                           Qt::AlignLeft | Qt::AlignTop, small, black);
    LabelSCALER = ui::MakeLabel(Panel1, QStringLiteral("Pourcentage de réduction 100 %"), QRect(366, 8, 159, 13),
                                Qt::AlignLeft | Qt::AlignTop, small, black);
    LabelCOMPRESS =
        ui::MakeLabel(Panel1, QStringLiteral("80 %"), QRect(240, 8, 77, 13), Qt::AlignRight | Qt::AlignTop, small, black);
    LabelREDUCTION =
        ui::MakeLabel(Panel1, QString(), QRect(534, 8, 123, 13), Qt::AlignRight | Qt::AlignTop, small, black);

    auto makeSlider = [&](int left, int initial) {
        auto* s = new ui::TExTrackBar(Panel1, QRect(left, 22, 313, 41));
        s->SetRange(0, 100);
        s->SetLineSize(10);
        s->SetPageSize(2);
        s->SetFrequency(5);
        s->SetLabelInterval(10);
        s->SetPosition(initial);
        return s;
    };
    TrackBarCOMPRESS = makeSlider(16, 80);
    TrackBarSCALE = makeSlider(356, 100);
    TrackBarCOMPRESS->OnChange = [this] { TrackBarCOMPRESSChange(); };
    TrackBarSCALE->OnChange = [this] { TrackBarSCALEChange(); };
    TrackBarCOMPRESS->OnEnter = [this] { TrackBarCOMPRESSEnter(); };
    TrackBarSCALE->OnEnter = [this] { TrackBarSCALEEnter(); };

    // The batch state, beyond the right edge of the client area.
    EPathSource = new QLineEdit(c);
    EPathSource->setGeometry(690, 89, 204, 21);
    EPathSource->setReadOnly(true);
    EPathDestination = new QLineEdit(c);
    EPathDestination->setGeometry(690, 115, 201, 21);
    EPathDestination->setReadOnly(true);
    LVStatus = new QTreeWidget(c);
    LVStatus->setGeometry(690, 144, 433, 171);
    LVStatus->setColumnCount(2);
    LVStatus->setHeaderLabels({QString(), QStringLiteral("Fichier")});
    LVStatus->setColumnWidth(0, 29);
    LVStatus->setColumnWidth(1, 488);
    LVStatus->setRootIsDecorated(false);
    LVStatus->setSelectionBehavior(QAbstractItemView::SelectRows);
    LVStatus->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // The progress strip fills the window's foot below the slider panel.
    ProgressStrip = ui::MakeEllipsisLabel(c, QString(), QRect(6, 441, 672, 11), Qt::AlignLeft | Qt::AlignVCenter,
                                          ui::FontPx("MS Sans Serif", 10), QColor(255, 255, 232));
    ProgressStrip->hide();
    // Below the column of buttons, over nothing.
    Plus = new ui::TPlusButton(c, QPoint(332, 288));
    Plus->AddOption(AllFormatsKey, QString::fromUtf8(AllFormatsCommand), false);

    // Thumbnails are built by a few workers: enough to fill a grid of camera
    // photos quickly, few enough to leave the machine responsive.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    jobs_ = std::make_shared<TThumbnailJobs>();
    jobs_->form = this;
    setAcceptDrops(true);

    OnPopup = [this] { PopupMenu1Popup(); };
    FormCreate();
}

// Order matters: the tiles are freed and queued tasks dropped first, then the back pointer is
// cleared so that results already posted find no window, and last the running tasks are waited
// for, before the members go.
TMultiplierForm::~TMultiplierForm() {
    FormDestroy();
    jobs_->form = nullptr;
    pool_.waitForDone();
}

void TMultiplierForm::FormCreate() {
    // Qt paints every widget double-buffered.
    EPathSource->setFocus();
}

void TMultiplierForm::FormDestroy() { FreeThumbnails(); }

void TMultiplierForm::PopupMenu1Popup() { Close(); }

void TMultiplierForm::ScanFolder(const std::string& folderWithSeparator, const std::string& extensions) {
    // The vx:: is needed: inside the class the bare name would find this member, not the free
    // function.
    ScanPaths = vx::ScanFolder(folderWithSeparator, extensions);
}

// Must run on the GUI thread, which owns the tiles and the count. It leaves ScanPaths alone; a new
// scan replaces it.
void TMultiplierForm::FreeThumbnails() {
    // Pictures of the old tiles that workers have not started are dropped;
    // those in progress are thrown away when they arrive.
    ++jobs_->generation;
    pool_.clear();
    // Abandoned pictures never reach FillTile, so the countdown would not end by itself; the busy
    // cursor is taken off here instead.
    if (pending_ > 0) ThumbnailsDone();
    pending_ = 0;
    for (TThumbnailTile* t : Thumbnails) delete t;
    Thumbnails.clear();
    if (grid_) grid_->resize(ScrollBox1->width(), 0);
}

void TMultiplierForm::ShowProgress(const QString& text) {
    ProgressStrip->setText(text);
    ProgressStrip->setVisible(!text.isEmpty());
    // Shown at once: the run paints only between its files.
    ProgressStrip->repaint();
}

void TMultiplierForm::ClearProgress() {
    if (!running_) ShowProgress(QString());
}

void TMultiplierForm::keyPressEvent(QKeyEvent* event) {
    if (running_ && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (!stopRequested_) {
            stopRequested_ = true;
            ShowProgress(ProgressStrip->text() + QStringLiteral(" (arrêt après ce fichier)"));
        }
        return;
    }
    ui::TForm::keyPressEvent(event);
}

void TMultiplierForm::Image3Click() {
    ClearProgress();
    const std::string folder = BrowseForFolder(batchmsg::ChooseSourceTitle);
    if (folder.empty()) return;
    OpenSourceFolder(folder);
}

void TMultiplierForm::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers the drop only if the drag was accepted here, so anything but a folder is refused
    // at the outset.
    if (!ui::DroppedFolder(event->mimeData()).empty()) event->acceptProposedAction();
    else event->ignore();
}

void TMultiplierForm::dropEvent(QDropEvent* event) {
    const std::string folder = ui::DroppedFolder(event->mimeData());
    if (folder.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    activateWindow();
    ui::Guarded([&] { OpenSourceFolder(folder); });
}

void TMultiplierForm::OpenSourceFolder(const std::string& folder) {
    if (!IsUsableFolder(folder)) return;
    EPathSource->setText(Q(folder));
    EPathDestination->setText(Q(DefaultDestination(folder)));
    Image1->SetPicture(nullptr);
    LabelREDUCTION->setText(QString());
    ui::TBusyCursor busy(this);
    try {
        FreeThumbnails();
        ScanFolder(CollapseBackslashes(folder + "/"), BatchScanExtensions());
        const int n = int(ScanPaths.size());
        if (n > 0) {
            // The grid is laid out for the box without a scroll bar; four
            // 70-pixel columns leave room for one in the 308-pixel box.
            const TThumbnailGrid g = ThumbnailGrid(ScrollBox1->width(), n);
            grid_->resize(ScrollBox1->width(), kThumbnailPitch * g.Rows);
            Thumbnails.reserve(std::size_t(n));
            const TColor backColour = CoreColour(TileBackColour());
            for (int i = 0; i < n; ++i) {
                auto* tile = new TThumbnailTile(grid_, i);
                Thumbnails.push_back(tile);
                const TPoint at = ThumbnailCell(i, g.Cols);
                tile->setGeometry(at.X, at.Y, kThumbnailSize, kThumbnailSize);
                tile->OnMouseDown = [this](TThumbnailTile* sender, Qt::MouseButton button) { MDown(sender, button); };
                tile->show();
            }
            // The pictures are read by the workers, in scan order.
            pending_ = n;
            setCursor(Qt::BusyCursor);
            const unsigned generation = jobs_->generation;
            for (int i = 0; i < n; ++i) {
                std::shared_ptr<TThumbnailJobs> jobs = jobs_;
                const std::string path = ScanPaths[std::size_t(i)];
                pool_.start([jobs, generation, i, path, backColour] {
                    if (jobs->generation != generation) return;
                    TThumbnailPicture picture = LoadThumbnailPicture(path, kThumbnailSize, backColour);
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [jobs, generation, i, picture = std::move(picture)]() mutable {
                            if (jobs->form && jobs->generation == generation)
                                jobs->form->FillTile(i, std::move(picture));
                        },
                        Qt::QueuedConnection);
                });
            }
        }
    } catch (const EInvalidGraphic&) {
        // An unreadable picture ends the scan silently.
    }
    Panel1->setFocus();
}

void TMultiplierForm::FillTile(int index, TThumbnailPicture picture) {
    if (index < 0 || std::size_t(index) >= Thumbnails.size()) return;
    TBitmap bitmap;
    // If nothing was drawn the tile stays blank, but it still counts as finished below, so the
    // countdown reaches zero.
    if (DrawThumbnailTile(picture, kThumbnailSize, bitmap, CoreColour(TileFrameColour()), CoreColour(TileBackColour())))
        Thumbnails[std::size_t(index)]->SetBitmap(bitmap);
    if (--pending_ == 0) ThumbnailsDone();
}

void TMultiplierForm::ThumbnailsDone() { unsetCursor(); }

// Events must be processed while waiting: results arrive as queued calls to this thread, so a
// plain blocking wait would never see the count fall. Each round lasts at most about 20 ms.
void TMultiplierForm::WaitForThumbnails() {
    while (pending_ > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void TMultiplierForm::MDown(TThumbnailTile* sender, Qt::MouseButton button) {
    if (!sender || button != Qt::LeftButton) return;
    ClearProgress();
    const int tag = sender->Tag();
    if (tag < 0 || std::size_t(tag) >= ScanPaths.size()) return;
    const std::string path = ScanPaths[std::size_t(tag)];
    ui::TBusyCursor busy(this);
    try {
        Image1->Picture().LoadFromFile(path);
    } catch (const EInvalidGraphic&) {
        Image1->SetPicture(nullptr);
        return;
    }
    const TGraphic* g = Image1->Picture().Graphic();
    if (!g) return;
    LabelREDUCTION->setText(Q(TargetSizeLabel(g->Width(), g->Height(), TrackBarSCALE->Position())));
    if (FillInformation) FillInformation(Image1->Picture(), path);
    TrackBarSCALE->SetPosition(100);
}

void TMultiplierForm::Image20Click() {
    ClearProgress();
    const std::string folder = BrowseForFolder(batchmsg::ChooseDestinationTitle);
    if (!folder.empty()) EPathDestination->setText(Q(folder));
}

void TMultiplierForm::Image18Click() {
    // A click on the button while a run goes on (the window stays live
    // between files) does not start a second run inside the first.
    if (running_) return;
    ClearProgress();
    TWindowBatchHost host(*this);
    running_ = true;
    stopRequested_ = false;
    TScopeExit done([this] {
        running_ = false;
        stopRequested_ = false;
    });
    // An error that ends the run leaves the strip on the file it belongs to.
    const TBatchSummary summary = RunBatchConversion(host);
    if (summary.Started) ShowProgress(Q(BatchSummaryText(summary)));
}

void TMultiplierForm::Image29Click() {
    ClearProgress();
    if (!Image1->Picture().Graphic() || !ShowInformation) return;
    ShowInformation(Image1->Picture());
}

void TMultiplierForm::Image8Click() {
    ClearProgress();
    FreeThumbnails();
    Image1->SetPicture(nullptr);
    LabelREDUCTION->setText(QString());
}

void TMultiplierForm::TrackBarCOMPRESSChange() {
    LabelCOMPRESS->setText(QString::number(TrackBarCOMPRESS->Position()) + " %");
}

void TMultiplierForm::TrackBarSCALEChange() {
    const int p = TrackBarSCALE->Position();
    LabelSCALER->setText(QStringLiteral("Pourcentage de réduction ") + QString::number(p) + " %");
    // Without a preview there is no size to work from, and the size label keeps its text.
    if (const TGraphic* g = Image1->Picture().Graphic())
        LabelREDUCTION->setText(Q(TargetSizeLabel(g->Width(), g->Height(), p)));
}

// Passes the focus on to the panel, so the slider does not hold the keyboard focus after being
// entered.
void TMultiplierForm::TrackBarCOMPRESSEnter() { Panel1->setFocus(); }
void TMultiplierForm::TrackBarSCALEEnter() { Panel1->setFocus(); }

}  // namespace vx
