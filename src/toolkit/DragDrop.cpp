/*
 * Takes the first URL of a drag as a local path and returns it in absolute form if it is of the
 * requested kind.
 */
#include "toolkit/DragDrop.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace vx::ui {

namespace {
QFileInfo FirstLocalPath(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return {};
    const QList<QUrl> urls = mime->urls();
    // Later URLs are not looked at. The empty QFileInfo is neither file nor folder.
    if (urls.isEmpty() || !urls.first().isLocalFile()) return {};
    return QFileInfo(urls.first().toLocalFile());
}
}  // namespace

std::string DroppedFile(const QMimeData* mime) {
    const QFileInfo info = FirstLocalPath(mime);
    return info.isFile() ? info.absoluteFilePath().toStdString() : std::string();
}

std::string DroppedFolder(const QMimeData* mime) {
    const QFileInfo info = FirstLocalPath(mime);
    return info.isDir() ? info.absoluteFilePath().toStdString() : std::string();
}

}  // namespace vx::ui
