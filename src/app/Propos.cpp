#include "app/Propos.h"

#include "app/Credits.h"

namespace vx {

TProposForm::TProposForm(QWidget* parent) : ui::TForm(parent, 401, 236, QColor(102, 94, 85)) {
    QWidget* c = Client();
    const QColor white(255, 255, 255);
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignTop;

    Image1 = new ui::TImage(c, QRect(56, 0, 289, 105), QStringLiteral(":/art/about-background.svg"));
    Label6 = ui::MakeLabel(c, QString::fromUtf8(credits::CreditFirstHalf()), QRect(56, 16, 289, 22), centred,
                           ui::FontPx("Arial", 16, true), white);
    Label5 = ui::MakeLabel(c, QString::fromUtf8(credits::AuthorName()), QRect(56, 44, 289, 22), centred,
                           ui::FontPx("Arial", 21), QColor(255, 248, 179));
    Label2 = ui::MakeLabel(c, QString::fromUtf8(credits::Profession()), QRect(56, 68, 289, 22), centred,
                           ui::FontPx("Arial", 16), white);
    QStringList lines;
    for (const std::string& line : credits::Qualifications()) lines << QString::fromStdString(line);
    TextFader1 = new ui::TTextFader(c, QRect(26, 88, 349, 25), lines);
    TextFader1->setFont(ui::FontPx("Arial", 13));
    TextFader1->SetTextColor(white);
    LabelBorder1 = new ui::TLabelBorder(c, QRect(-28, 120, 457, 56), QColor(77, 77, 57), white);
    Image3 = new ui::TImage(c, QRect(48, 118, 306, 53), QStringLiteral(":/art/title-small.svg"));

    const QFont bold16 = ui::FontPx("Arial", 16, true);
    const QFont link16 = ui::FontPx("Arial", 16);
    Label4 = ui::MakeLabel(c, QStringLiteral("Site Web :"), QRect(60, 184, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                           bold16, white);
    Label4->adjustSize();
    AsUrlLabel3 = new ui::TAsUrlLabel(c, QString::fromStdString(credits::WebsiteShown()),
                                      QUrl(QString::fromStdString(credits::WebsiteUrl())), QRect(143, 184, 206, 18));
    Label1 = ui::MakeLabel(c, QStringLiteral("E mail :"), QRect(74, 204, 0, 0), Qt::AlignLeft | Qt::AlignTop, bold16,
                           white);
    Label1->adjustSize();
    const QString email = QString::fromStdString(credits::Email());
    AsUrlLabel2 = new ui::TAsUrlLabel(c, email, QUrl(QStringLiteral("mailto:") + email), QRect(135, 204, 200, 18));
    for (ui::TAsUrlLabel* link : {AsUrlLabel3, AsUrlLabel2}) {
        link->setFont(link16);
        link->SetColors(white, QColor(255, 209, 87));
        link->SetUnderlineOnHover(true);
        link->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // An address that was not configured is not shown, nor its caption.
    Label4->setVisible(!credits::WebsiteUrl().empty());
    AsUrlLabel3->setVisible(!credits::WebsiteUrl().empty());
    Label1->setVisible(!email.isEmpty());
    AsUrlLabel2->setVisible(!email.isEmpty());
    OnPopup = [this] { PopupMenu1Popup(); };
    SetEscapeCloses(true);
}

void TProposForm::PopupMenu1Popup() { Close(); }

}  // namespace vx
