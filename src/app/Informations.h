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
    // folder, format, size and date are the file's (the format by
    // FormatText); the date
    // shows DateUnknown when the file cannot be read (it may have been
    // removed since it was opened, or no file was ever opened).
    void Fill(const TPicture& picture, const std::string& fileName);

    // A right click anywhere closes the window.
    void PopupMenu1Popup();

    // The format row of a file: the format table's text for its extension;
    // else, for another case or another ending of a format the table names
    // (photo.Jpg, a.jpeg, a.tiff), that format's text; else the format
    // registry's description of the extension; a name without an extension
    // is described by the format its first bytes show. FormatUnknown when
    // nothing reads it.
    static std::string FormatText(const std::string& fileName);

    static const char* const DateUnknown;
    static const char* const FormatUnknown;
};

}  // namespace vx
