/*
 * Lays out a picture above a panel of captioned facts, and fills both for a given picture and file
 * name. The constructor builds the labels from one table and gives them placeholder texts. Fill
 * then replaces those texts, taking the dimensions from the picture in memory and the rest from
 * the file name or the disk.
 */
#include "app/Informations.h"

#include "platform/FileInfo.h"
#include "toolkit/Controls.h"

namespace vx {

const char* const TInformationForm::DateUnknown = "Inconnue";

TInformationForm::TInformationForm(QWidget* parent) : ui::TForm(parent, 313, 452, QColor(77, 77, 57)) {
    QWidget* c = Client();
    Image1 = new TImageAdapter(c);
    Image1->setGeometry(8, 8, 297, 297);
    Image1->SetCenter(true);
    Image1->SetProportional(true);
    Image1->SetStretch(false);
    Panel1 = new ui::TPanel(c, QRect(0, 313, 315, 129), ui::ButtonFace());

    const QFont font = ui::FontPt("MS Sans Serif", 8);
    const QColor black(0, 0, 0);
    struct Row {
        QLabel** caption;
        ui::TEllipsisLabel** value;
        int top;
        const char* captionText;
        int valueLeft, valueWidth;
        const char* initial;
    };
    // Each row holds the addresses of two label fields, so the loop sets the members themselves.
    // Left plus width comes to 304 in each row (56 + 248, 191 + 113), which lines the values up on
    // one right edge; keep that sum when a caption needs more room.
    const Row rows[] = {
        {&Label15, &LabelNOM, 8, "Nom", 56, 248, "Nom"},
        {&Label3, &LabelREPERTOIRE, 24, "Répertoire", 63, 241, "Répertoire"},
        {&Label16, &LabelFORMAT, 40, "Format", 73, 231, "Format"},
        {&Label17, &LabelDATE, 56, "Date de modification", 191, 113, "Date"},
        {&Label18, &LabelLARGEUR, 72, "Largeur", 175, 129, "Largeur"},
        {&Label20, &LabelHAUTEUR, 88, "Hauteur", 175, 129, "Hauteur"},
        {&Label21, &LabelTAILLE, 104, "Taille", 151, 153, "Taille"},
    };
    for (const Row& r : rows) {
        const QString captionText = QString::fromUtf8(r.captionText);
        // The caption is measured in the font it is drawn with, plus 2 pixels of slack.
        const int captionWidth = QFontMetrics(font).horizontalAdvance(captionText) + 2;
        *r.caption = ui::MakeLabel(Panel1, captionText, QRect(8, r.top, captionWidth, 17),
                                   Qt::AlignLeft | Qt::AlignTop, font, black);
        // Long names and folders end with "..." rather than being cut.
        *r.value = ui::MakeEllipsisLabel(Panel1, QString::fromUtf8(r.initial),
                                         QRect(r.valueLeft, r.top, r.valueWidth, 17), Qt::AlignRight | Qt::AlignTop,
                                         font, black);
    }
    OnPopup = [this] { PopupMenu1Popup(); };
}

void TInformationForm::Fill(const TPicture& picture, const std::string& fileName) {
    Image1->SetPicture(&picture);
    LabelNOM->setText(QString::fromStdString(ExtractFileName(fileName)));
    LabelREPERTOIRE->setText(QString::fromStdString(ExtractFileDir(fileName)));
    LabelHAUTEUR->setText(QString::number(picture.Height()) + " pixels");
    LabelLARGEUR->setText(QString::number(picture.Width()) + " pixels");
    LabelTAILLE->setText(QString::number(FileSizeOf(fileName)) + " octets");
    const std::string format = FormatCaption(ExtractFileExt(fileName));
    if (!format.empty()) LabelFORMAT->setText(QString::fromStdString(format));
    // The date comes last, so the other facts are already in place if it cannot be had.
    // EConvertError is the one failure turned into a text here; other exceptions go on to the
    // caller.
    try {
        LabelDATE->setText(QString::fromStdString(ShortDateString(FileDateOf(fileName))));
    } catch (const EConvertError&) {
        LabelDATE->setText(QString::fromUtf8(DateUnknown));
    }
}

void TInformationForm::PopupMenu1Popup() { Close(); }

}  // namespace vx
