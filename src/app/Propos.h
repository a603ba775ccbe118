// The about window: title artwork, the author's credits, a line cycling
// through the author's qualifications, and two contact links.
#pragma once

#include <QLabel>

#include "toolkit/AsUrlLabel.h"
#include "toolkit/Controls.h"
#include "toolkit/Form.h"
#include "toolkit/LabelBorder.h"
#include "toolkit/TextFader.h"

namespace vx {

class TProposForm : public ui::TForm {
    Q_OBJECT
public:
    explicit TProposForm(QWidget* parent);

    ui::TImage* Image1;
    QLabel* Label6;
    QLabel* Label5;
    QLabel* Label2;
    ui::TTextFader* TextFader1;
    ui::TLabelBorder* LabelBorder1;
    ui::TImage* Image3;
    QLabel* Label4;
    ui::TAsUrlLabel* AsUrlLabel3;
    QLabel* Label1;
    ui::TAsUrlLabel* AsUrlLabel2;

    // A right click anywhere, the title artwork included, closes the window.
    void PopupMenu1Popup();
};

}  // namespace vx
