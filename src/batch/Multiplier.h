// The batch window: the folder browser, the thumbnails of a folder with a
// preview, and the batch conversion of the whole folder to JPEG files.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTreeWidget>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/ImageAdapter.h"
#include "convert/Thumbnails.h"
#include "platform/Bitmap.h"
#include "convert/BatchRun.h"
#include "toolkit/Additions.h"
#include "toolkit/Controls.h"
#include "toolkit/ExTrackBar.h"
#include "toolkit/Form.h"

namespace vx {

// The folder browser: file-system folders only, the given title, centred on
// the screen's work area when it opens. Returns the chosen folder, or the
// empty string when the user cancels.
std::string BrowseForFolder(const std::string& title);

// Answers every folder browser without showing it (tests): receives the
// title, returns the folder ("" for cancel). An empty function restores the dialog.
using TFolderAnswer = std::function<std::string(const std::string& title)>;
void SetFolderBrowserAnswer(TFolderAnswer answer);

// The folder a name typed into the browser's line points to, as an absolute
// path without "." or ".." steps and without a trailing separator: "~" and
// "~/..." start at home, a relative name starts at the folder the browser
// shows. Empty for an empty name. Whether the folder exists is not checked.
std::string ResolveTypedFolder(const std::string& typed, const std::string& shownFolder, const std::string& home);

// An answer of the folder browser that may be used: an absolute path naming
// an existing folder.
bool IsUsableFolder(const std::string& path);

// Where the folder browser goes: x = (R - L) div 2 - w div 2 and
// y = (B - T) div 2 - h div 2 for a work area (L, T, R, B) (right and bottom
// exclusive) and a dialog of w x h; the work area's origin is not added.
QPoint CenteredBrowserOrigin(const QRect& workArea, const QSize& dialog);

// The progress strip's texts: "12 / 300 : photo.png -> ~/t/vignettes" while
// file 12 of 300 is converted (the destination with the home folder written
// "~"), and at the end of a run "300 images converties, 2 illisibles",
// preceded by "Conversion arrêtée : " when the user stopped it.
std::string BatchProgressText(int number, int total, const std::string& fileName, const std::string& destination,
                              const std::string& home);
std::string BatchSummaryText(const TBatchSummary& summary);

// One thumbnail tile: a 67 x 67 bitmap drawn 1:1; a mouse-down reports the
// tile and the button.
class TThumbnailTile : public QWidget {
    Q_OBJECT
public:
    TThumbnailTile(QWidget* parent, int tag);
    int Tag() const { return tag_; }
    // The tile's picture; an empty bitmap shows nothing.
    void SetBitmap(const TBitmap& bitmap);
    const TBitmap& Bitmap() const { return bitmap_; }

    std::function<void(TThumbnailTile* sender, Qt::MouseButton button)> OnMouseDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int tag_;
    TBitmap bitmap_;
    QImage image_;
};

class TMultiplierForm : public ui::TForm {
    Q_OBJECT
public:
    explicit TMultiplierForm(QWidget* mainWindow);
    ~TMultiplierForm() override;

    QScrollArea* ScrollBox1;
    TImageAdapter* Image1;  // preview
    ui::TImage* Image3;     // Ouvrir
    ui::TImage* Image20;    // Sélectionner
    ui::TImage* Image18;    // Enregistrer
    ui::TImage* Image29;    // Informer
    ui::TImage* Image8;     // Effacer
    ui::TPanel* Panel1;
    QLabel* Label3;
    QLabel* LabelSCALER;
    QLabel* LabelCOMPRESS;
    QLabel* LabelREDUCTION;
    ui::TExTrackBar* TrackBarCOMPRESS;
    ui::TExTrackBar* TrackBarSCALE;
    QLineEdit* EPathSource;
    QLineEdit* EPathDestination;
    QTreeWidget* LVStatus;
    // Under the slider panel, in the window's free foot: the progress of a
    // run, then its outcome until the next command.
    ui::TEllipsisLabel* ProgressStrip;
    // What the window offers beyond its buttons (the other formats).
    ui::TPlusButton* Plus;
    static const char* const AllFormatsKey;
    static const char* const AllFormatsCommand;
    // A run is in progress (Image18Click); Escape then stops it after the
    // file being converted.
    bool Running() const { return running_; }

    // Window state: the paths of the last scan and their tiles (index i of
    // one belongs to index i of the other).
    std::vector<std::string> ScanPaths;
    std::vector<TThumbnailTile*> Thumbnails;

    // The information window, reached through its owner: fill it with a
    // picture and its file (a tile was clicked), and show it for a picture
    // ("Informer"). Unset, the commands do nothing.
    std::function<void(const TPicture& picture, const std::string& path)> FillInformation;
    std::function<void(const TPicture& picture)> ShowInformation;

    // Handlers.
    void FormCreate();
    void FormDestroy();
    void PopupMenu1Popup();  // close
    void MDown(TThumbnailTile* sender, Qt::MouseButton button);
    void Image3Click();   // choose the source folder, build the thumbnails
    void Image20Click();  // choose the destination folder
    void Image18Click();  // convert the folder
    void Image29Click();  // information window
    void Image8Click();   // erase thumbnails and preview
    void TrackBarCOMPRESSChange();
    void TrackBarSCALEChange();
    void TrackBarCOMPRESSEnter();
    void TrackBarSCALEEnter();

    // Scans a folder (with its trailing separator) into ScanPaths.
    void ScanFolder(const std::string& folderWithSeparator, const std::string& extensions);
    // Destroys every tile; thumbnails still being built are abandoned.
    void FreeThumbnails();

    // Takes a folder as the source folder, as the " Ouvrir " button does once
    // the folder browser has answered (also a folder dropped on the window);
    // anything but an absolute existing folder is ignored.
    void OpenSourceFolder(const std::string& folder);

    // The tiles are laid out at once and filled as worker threads finish
    // their pictures, in scan order as far as the workers allow; the window
    // answers input meanwhile. Tiles still waiting for their picture:
    int ThumbnailsPending() const { return pending_; }
    // Processes events until every tile has its picture (tests, screenshots).
    void WaitForThumbnails();

    // The colours of the tiles: the frame and the background.
    static QColor TileFrameColour();
    static QColor TileBackColour();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct TThumbnailJobs;
    // Puts a finished picture into its tile (GUI thread).
    void FillTile(int index, TThumbnailPicture picture);
    void ThumbnailsDone();

    friend class TWindowBatchHost;
    // The next command clears the outcome of the last run.
    void ClearProgress();
    void ShowProgress(const QString& text);

    QWidget* grid_;
    QThreadPool pool_;
    bool running_ = false;
    bool stopRequested_ = false;
    std::shared_ptr<TThumbnailJobs> jobs_;
    int pending_ = 0;
};

}  // namespace vx
