/*
 * Writes file sizes, types and dates in French and shows them in Qt's file dialog through a proxy
 * model laid over the dialog's own. PrepareFileDialog installs the proxy first, then sizes the
 * columns from the headers read through it and from sample texts, and last widens the side bar.
 * The proxy replaces the display text of the size, type and date columns and passes other requests
 * on.
 */
#include "toolkit/FileDialogs.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QListView>
#include <QLocale>
#include <QTreeView>
#include <algorithm>

#include "platform/PictureFormats.h"

namespace vx::ui {

namespace {
const QLocale& French() {
    static const QLocale locale(QLocale::French, QLocale::France);
    return locale;
}

// The limit is 9.95 because that value would round to "10,0" with one decimal: 9.94 gives "9,9"
// and 9.96 gives "10".
QString Scaled(double value, const char* unit) {
    // One decimal below 10 ("1,5 Ko"), none above ("12 Ko").
    return French().toString(value, 'f', value < 9.95 ? 1 : 0) + QLatin1Char(' ') + QLatin1String(unit);
}

enum Column { ColName = 0, ColSize = 1, ColType = 2, ColDate = 3 };
}  // namespace

QString FrenchFileSize(std::int64_t bytes) {
    if (bytes < 1000) return QStringLiteral("%1 %2").arg(bytes).arg(bytes > 1 ? "octets" : "octet");
    // Units of 1000, as the program's sizes are asked and shown everywhere
    // (the maximum-size save, the result's size, the command line's "200k").
    static const char* const units[] = {"Ko", "Mo", "Go", "To"};
    double v = double(bytes) / 1000.0;
    // 999 499 bytes stay "999 Ko", while 999 500 bytes are 999.5, move up a unit and show as "1,0
    // Mo". The bound of 3 keeps the index on the last unit, however large the file.
    int unit = 0;
    // A value that would round to 1000 is shown in the next unit.
    while (v >= 999.5 && unit < 3) {
        v /= 1000.0;
        ++unit;
    }
    return Scaled(v, units[unit]);
}

QString FrenchFileType(const QString& fileName, bool isFolder) {
    if (isFolder) return QStringLiteral("Dossier");
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A leading dot marks a hidden name, not an extension, so ".profile" is a plain "Fichier", as
    // is "notes." with nothing after its dot.
    if (dot <= 0 || dot == fileName.size() - 1) return QStringLiteral("Fichier");
    const QString ext = fileName.mid(dot + 1);
    const bool picture = FindReaderByExtension(ext.toStdString()) != nullptr;
    return (picture ? QStringLiteral("Image ") : QStringLiteral("Fichier ")) + ext.toUpper();
}

QVariant TFrenchFileModel::data(const QModelIndex& index, int role) const {
    // Icons, alignment and the file-system model's own roles must pass through unchanged, since
    // the dialog relies on them.
    if (role != Qt::DisplayRole || !index.isValid() || index.column() == ColName)
        return QIdentityProxyModel::data(index, role);
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files) return QIdentityProxyModel::data(index, role);
    // The index belongs to the proxy; the file-system model accepts its own indexes, hence the
    // mapping.
    const QFileInfo info = files->fileInfo(mapToSource(index));
    switch (index.column()) {
        case ColSize: return info.isDir() ? QString() : FrenchFileSize(info.size());
        case ColType: return FrenchFileType(info.fileName(), info.isDir());
        case ColDate: return French().toString(info.lastModified(), QStringLiteral("dd/MM/yyyy HH:mm"));
        default: return QIdentityProxyModel::data(index, role);
    }
}

void PrepareFileDialog(QFileDialog& dialog) {
    // The dialog owns the proxy as its parent. This comes before the measuring below, which reads
    // the headers through tree->model().
    dialog.setProxyModel(new TFrenchFileModel(&dialog));
    // Looked up by the object name Qt gives the detail list; if there is none, the column widths
    // are left alone.
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = tree->header();
        const QFontMetrics fm(tree->font());
        const QFontMetrics hm(header->font());
        // The wider of the header with 28 pixels to spare and the longest sample with 16.
        auto width = [&](int column, const QStringList& samples) {
            int w = hm.horizontalAdvance(tree->model()->headerData(column, Qt::Horizontal).toString()) + 28;
            for (const QString& s : samples) w = std::max(w, fm.horizontalAdvance(s) + 16);
            return w;
        };
        // The name column takes the space left over; a stretched last section would give it to the
        // date column instead.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(ColName, QHeaderView::Stretch);
        header->resizeSection(ColSize, width(ColSize, {QStringLiteral("1023 octets"), QStringLiteral("999 Mo")}));
        header->resizeSection(ColType, width(ColType, {QStringLiteral("Dossier"), QStringLiteral("Image TIFF")}));
        header->resizeSection(ColDate, width(ColDate, {QStringLiteral("28/12/2024 23:59")}));
    }
    // The side bar (the folder browser shows it) as wide as its longest name.
    auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    if (sidebar && sidebar->model()) {
        const QFontMetrics fm(sidebar->font());
        int w = 0;
        for (int row = 0; row < sidebar->model()->rowCount(); ++row)
            w = std::max(w, fm.horizontalAdvance(sidebar->model()->index(row, 0).data().toString()));
        // A minimum, not a fixed width, so the side bar can still be dragged wider. The icon and
        // 36 pixels are added to the longest name.
        sidebar->setMinimumWidth(w + sidebar->iconSize().width() + 36);
    }
}

}  // namespace vx::ui
