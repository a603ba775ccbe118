// The preview pane of the open and save dialogs: the highlighted file,
// fitted and centred, with its size above it. Files are read on a worker
// thread, so the dialog answers while a large picture decodes; a result that
// arrives after the highlight has moved on is dropped, and requests that
// were overtaken before they started are never run. Pictures whose header
// declares more than kPreviewMaxPixels (ProbePictureHeader), or, for a
// reader that cannot tell the size without decoding, files above
// kPreviewMaxFileBytes, are not decoded at all: the pane shows their size.
#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace vx::ui {

constexpr long long kPreviewMaxPixels = 40'000'000;
constexpr long long kPreviewMaxFileBytes = 64ll << 20;

// What the preview of one file shows.
struct TPreviewResult {
    bool Readable = false;  // the file holds a picture the pane can show
    bool TooLarge = false;  // beyond the preview's limits: not decoded
    int Width = 0;          // the picture's size (0 when unknown)
    int Height = 0;
    QImage Image;           // the fitted picture, at device pixels
    QPoint Origin;          // where it goes in the view, in view pixels
};

// Reads and fits the file for a view of the given size (any thread).
TPreviewResult RenderPreview(const std::string& path, const QSize& view, qreal devicePixelRatio,
                             const QColor& background);

// The caption above the view: "640 x 480", "(Aucune)" without a picture,
// the size followed by "(trop grande pour l'aperçu)" past the limits.
QString PreviewCaption(const TPreviewResult& result);

class TPicturePreview : public QWidget {
    Q_OBJECT
public:
    explicit TPicturePreview(QWidget* parent);
    ~TPicturePreview() override;

    // Starts showing the file (an empty path or a folder shows nothing).
    // Returns at once; the result appears when the worker is done.
    void Load(const QString& path);

    // The file whose preview is showing, the caption and the result.
    const QString& ShownPath() const { return shownPath_; }
    QString Caption() const { return caption_->text(); }
    const TPreviewResult& Shown() const { return shown_; }
    // True while a requested preview has not arrived yet.
    bool Pending() const { return pending_; }

    // Called on the GUI thread each time a preview is shown (tests).
    std::function<void(const QString& path)> OnShown;

private:
    struct TShared;
    void Deliver(unsigned generation, const QString& path, TPreviewResult result);

    class TView;
    QLabel* caption_;
    TView* view_;
    std::shared_ptr<TShared> shared_;
    QString shownPath_;
    TPreviewResult shown_;
    bool pending_ = false;
};

}  // namespace vx::ui
