#include "app/Informations.h"

#include "formats/ole/OleGraphic.h"
#include "platform/FileInfo.h"
#include "platform/PictureFormats.h"
#include "platform/Streams.h"
#include "toolkit/Controls.h"

namespace vx {

const char* const TInformationForm::DateUnknown = "Inconnue";
const char* const TInformationForm::FormatUnknown = "Inconnu";

namespace {

// The extension a file without one would be read as, from its first bytes;
// empty when they match no reader or the file cannot be read.
std::string SniffedExtension(const std::string& fileName) {
    try {
        TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
        const TOleSignature signature = ReadOleSignature(stream);
        const char* ext = SniffPictureExtension(signature.Bytes.data(), signature.Count);
        return ext ? ext : "";
    } catch (const Exception&) {
        return {};
    }
}

}  // namespace

std::string TInformationForm::FormatText(const std::string& fileName) {
    if (std::string text = FormatCaption(ExtractFileExt(fileName)); !text.empty()) return text;
    std::string ext = LowerCase(PictureExtension(fileName));
    if (ext.empty()) ext = LowerCase(SniffedExtension(fileName));
    if (ext.empty()) return FormatUnknown;
    if (std::string text = FormatCaption("." + ext); !text.empty()) return text;
    const TGraphicClass* reader = FindReaderByExtension(ext);
    if (!reader) return FormatUnknown;
    // Another ending of a format the table names (.jpeg, .tiff, .pcc): the
    // table's text for the ending read by the same reader.
    static const char* const tableEndings[] = {"bmp", "emf", "gif", "jpg", "pcd", "pcx", "png", "psd",
                                               "psp", "tga", "tif", "wmf", "heic", "avif", "webp", "jxl"};
    for (const char* e : tableEndings)
        if (FindReaderByExtension(e) == reader) return FormatCaption(std::string(".") + e);
    const std::vector<TFileFormat>& formats = FileFormats();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (it->Extension == ext && !it->Description.empty()) return it->Description;
    return FormatUnknown;
}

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
        const int captionWidth = QFontMetrics(font).horizontalAdvance(captionText) + 2;
        *r.caption = ui::MakeLabel(Panel1, captionText, QRect(8, r.top, captionWidth, 17),
                                   Qt::AlignLeft | Qt::AlignTop, font, black);
        // Long names and folders end with "..." rather than being cut.
        *r.value = ui::MakeEllipsisLabel(Panel1, QString::fromUtf8(r.initial),
                                         QRect(r.valueLeft, r.top, r.valueWidth, 17), Qt::AlignRight | Qt::AlignTop,
                                         font, black);
    }
    OnPopup = [this] { PopupMenu1Popup(); };
    SetEscapeCloses(true);
}

void TInformationForm::Fill(const TPicture& picture, const std::string& fileName) {
    Image1->SetPicture(&picture);
    LabelNOM->setText(QString::fromStdString(ExtractFileName(fileName)));
    LabelREPERTOIRE->setText(QString::fromStdString(ExtractFileDir(fileName)));
    LabelHAUTEUR->setText(QString::number(picture.Height()) + " pixels");
    LabelLARGEUR->setText(QString::number(picture.Width()) + " pixels");
    LabelTAILLE->setText(QString::number(FileSizeOf(fileName)) + " octets");
    LabelFORMAT->setText(QString::fromStdString(FormatText(fileName)));
    try {
        LabelDATE->setText(QString::fromStdString(ShortDateString(FileDateOf(fileName))));
    } catch (const EConvertError&) {
        LabelDATE->setText(QString::fromUtf8(DateUnknown));
    }
}

void TInformationForm::PopupMenu1Popup() { Close(); }

}  // namespace vx
