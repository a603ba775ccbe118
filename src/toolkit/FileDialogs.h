// Qt's own file dialog, entirely in French and laid out for French texts:
// the file list's sizes in octets, Ko and Mo, types such as "Dossier" and
// "Image PNG", dates as dd/mm/yyyy hh:mm, columns wide enough for their
// headers and contents, and a side bar as wide as its longest place name.
#pragma once

#include <QIdentityProxyModel>
#include <QString>
#include <cstdint>

class QFileDialog;

namespace vx::ui {

// "0 octet", "512 octets", "1,5 Ko", "12 Ko", "3,6 Mo", "1,3 Go": units of
// 1000 bytes (1 Ko = 1000 octets).
QString FrenchFileSize(std::int64_t bytes);
// "Dossier" for a folder; "Image JPG" for a file the program opens, "Fichier
// TXT" for another one with an extension, "Fichier" without one.
QString FrenchFileType(const QString& fileName, bool isFolder);

// The file list as the dialog shows it, over the dialog's own file-system
// model: the size, type and date columns in French.
class TFrenchFileModel : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;
};

// Applies the French file list, the column widths and the side bar's width
// to a dialog that uses Qt's own widgets (not the desktop's native dialog).
void PrepareFileDialog(QFileDialog& dialog);

}  // namespace vx::ui
