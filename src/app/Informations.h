// The information window: a picture with the facts of the file it came from.
#pragma once

#include <QLabel>
#include <string>

#include "controls/ImageAdapter.h"
#include "toolkit/Controls.h"
#include "toolkit/Form.h"

namespace vx {

class TInformationForm : public ui::TForm {
    Q_OBJECT
public:
    explicit TInformationForm(QWidget* parent);

    TImageAdapter* Image1;
    ui::TPanel* Panel1;
    QLabel* Label15;
    QLabel* Label3;
    QLabel* Label16;
    QLabel* Label17;
    QLabel* Label18;
    QLabel* Label20;
    QLabel* Label21;
    ui::TEllipsisLabel* LabelNOM;
    ui::TEllipsisLabel* LabelREPERTOIRE;
    ui::TEllipsisLabel* LabelFORMAT;
    ui::TEllipsisLabel* LabelDATE;
    ui::TEllipsisLabel* LabelLARGEUR;
    ui::TEllipsisLabel* LabelHAUTEUR;
    ui::TEllipsisLabel* LabelTAILLE;

    // Fills the window for a picture and the file it came from: the view
    // shows a copy of the picture, width and height are the picture's, name,
    // folder, format, size and date are the file's. The format keeps its
    // previous text when the extension is not in the format table; the date
    // shows DateUnknown when the file cannot be read (it may have been
    // removed since it was opened, or no file was ever opened).
    void Fill(const TPicture& picture, const std::string& fileName);

    // A right click anywhere closes the window.
    void PopupMenu1Popup();

    static const char* const DateUnknown;
};

}  // namespace vx
