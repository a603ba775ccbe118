#include "app/Principal.h"

#include <sys/stat.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QActionGroup>
#include <QFileInfo>
#include <QShortcut>
#include <QTimer>

#include "app/Credits.h"
#include "app/Forms.h"
#include "app/Informations.h"
#include "formats/Registry.h"
#include "app/Propos.h"
#include "batch/Multiplier.h"
#include "convert/Distance.h"
#include "convert/Engine.h"
#include "convert/JpegOutput.h"
#include "convert/OutputFile.h"
#include "convert/Pipeline.h"
#include "convert/Presets.h"
#include "convert/TargetSize.h"
#include "platform/ScopeExit.h"
#include "platform/FileInfo.h"
#include "platform/PictureFormats.h"
#include "print/ImpressionImage.h"
#include "toolkit/Application.h"
#include "toolkit/Busy.h"
#include "toolkit/Clipboard.h"
#include "toolkit/DragDrop.h"

namespace vx {

const char* const TPrincipalForm::QuitQuestion = "Voulez-vous vraiment quitter le programme ?           ";
const char* const TPrincipalForm::PrintQuestion = "Voulez-vous vraiment imprimer cette image ?            ";
const char* const TPrincipalForm::ReplaceQuestion = "Remplacer l'image d'origine ?";
const char* const TPrincipalForm::PastedPictureName = "image.jpg";
const char* const TPrincipalForm::SaveMaxSizeCommand = "Enregistrer sous une taille maximale...";
const char* const TPrincipalForm::MaxSizeTitle = "Taille maximale";
const char* const TPrincipalForm::MaxSizeKey = "main/maxSizeKo";
const char* const TPrincipalForm::KeepMetadataKey = "main/keepMetadata";
const char* const TPrincipalForm::KeepMetadataCommand = "Conserver les métadonnées";
const char* const TPrincipalForm::SmallestCommand = "Fichier le plus petit";
const char* const TPrincipalForm::SmallestKey = "main/smallestFile";
const char* const TPrincipalForm::PresetsCommand = "Préréglages";
const char* const TPrincipalForm::NoPresetCommand = "Aucun";
const char* const TPrincipalForm::MaxSizeLabel = "Taille maximale du fichier, en Ko (1 Ko = 1000 octets) :";
const char* const TPrincipalForm::CompareCommand = "Comparer l'image et le JPEG...";
const char* const TPrincipalForm::SaveMaxDistanceCommand = "Enregistrer sous une différence maximale...";
const char* const TPrincipalForm::MaxDistanceTitle = "Différence maximale";
const char* const TPrincipalForm::MaxDistanceLabel =
    "Différence perçue maximale, en dixièmes (20 pour 2,0) :\n"
    "moins de 10 : indiscernable, moins de 20 : difficile à voir,\n"
    "plus de 30 : visible côte à côte.";
const char* const TPrincipalForm::ShowDistanceOption = "Afficher la différence perçue sous le résultat";
const char* const TPrincipalForm::ShowDistanceKey = "main/showDistance";
const char* const TPrincipalForm::MaxDistanceKey = "main/maxDistanceTenths";

namespace {

const QColor kBackground(102, 94, 85);
const QColor kBanner(77, 77, 57);
const QColor kCreditText(255, 255, 232);
const QColor kCreditHover(255, 255, 128);

// Gives the Qt resource path of a drawing: "open" becomes ":/art/open.svg".
QString Art(const char* name) { return QStringLiteral(":/art/") + QString::fromUtf8(name) + ".svg"; }

// The engine's target messages begin in lower case (the command line puts
// them after a file name); the window shows them as a sentence of their own.
[[noreturn]] void ThrowAsSentence(const std::exception& e) {
    std::string text = e.what();
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    throw Exception(text);
}

// The patterns of "Toutes les images": the twelve endings of the dialog's
// own list, then every other ending the format registry reads (.jpeg, .tiff,
// the added formats...), in the registry's order, each once.
std::string AllPicturesPatterns() {
    std::vector<std::string> endings = {"bmp", "emf", "gif", "jpg", "pcd", "pcx",
                                        "png", "psd", "psp", "tga", "tif", "wmf"};
    for (const TFileFormat& f : FileFormats())
        if (!f.Extension.empty() && std::find(endings.begin(), endings.end(), f.Extension) == endings.end())
            endings.push_back(f.Extension);
    std::string patterns;
    for (const std::string& e : endings) patterns += (patterns.empty() ? "*." : ";*.") + e;
    return patterns;
}

std::vector<ui::TDialogFilter> OpenFilters() {
    return {
        {" Toutes les images (*.*)", AllPicturesPatterns()},
        {" Images Bitmaps (*.BMP)", "*.bmp"},
        {" Images Enhanced Metafiles (*.EMF)", "*.emf"},
        {" Images Compuserve Graphical (*.GIF)", "*.gif"},
        {" Images File Interchange Format (*.JPG)", "*.jpg"},
        {" Images Kodak Photo CD (*.PCD)", "*.pcd"},
        {" Images Paintbrush (*.PCX)", "*.pcx"},
        {" Images Portable Network Graphic (*.PNG)", "*.png"},
        {" Images Adobe Photoshop (*.PSD)", "*.psd"},
        {" Images Paintshop (*.PSP)", "*.psp"},
        {" Images Truevision (*.TGA)", "*.tga"},
        {" Images Tagged Image Files (*.TIF)", "*.tif"},
        {" Windows Metafiles (*.WMF)", "*.wmf"},
        // The formats read through their reference libraries, named as the
        // format registry describes them.
        {" Images HEIF (*.HEIC;*.HEIF;*.HIF)", "*.heic;*.heif;*.hif"},
        {" Images AVIF (*.AVIF)", "*.avif"},
        {" Images WebP (*.WEBP)", "*.webp"},
        {" Images JPEG XL (*.JXL)", "*.jxl"},
        {" Fichiers RAW (*.DNG;*.CR2;*.CR3;*.NEF;*.ARW;*.ORF;*.RW2;*.RAF;*.PEF;*.SRW)",
         "*.dng;*.cr2;*.cr3;*.nef;*.arw;*.orf;*.rw2;*.raf;*.pef;*.srw"},
        {" Images JPEG 2000 (*.JP2;*.J2K;*.J2C;*.JPF;*.JPX)", "*.jp2;*.j2k;*.j2c;*.jpf;*.jpx"},
        // Further endings of formats read above.
        {" Fichier image JPEG (*.JPE;*.JFIF)", "*.jpe;*.jfif"},
        {" Images JPEG multi-images (la première) (*.MPO)", "*.mpo"},
        {" Images PNG animées (l'image par défaut) (*.APNG)", "*.apng"},
        {" Images Netpbm (*.PNM)", "*.pnm"},
        {" Images Netpbm PAM (*.PAM)", "*.pam"},
        {" Curseurs (*.CUR)", "*.cur"},
    };
}

// Tests for a graphic object, not for pixels. RequestResultSize asks Empty() as well, because a
// graphic can be present and still hold nothing.
bool HasPicture(const TPicture& p) { return p.Graphic() != nullptr; }

// True when both names reach the same existing file: symbolic links are
// followed, and hard links share their device and inode.
bool SameFile(const std::string& a, const std::string& b) {
    // With no file opened, ChooseSaveFile passes an empty name here, and the answer is no without
    // touching the disk.
    if (a.empty() || b.empty()) return false;
    struct stat sa {}, sb {};
    // A name that does not exist yet makes stat fail, so saving under a new name counts as a
    // different file and asks nothing.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    // Inode numbers are unique only within one device, so both values have to match.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

TPrincipalForm::TPrincipalForm(QWidget* parent)
    : ui::TForm(parent, 770, 568, kBackground),
      OpenDialog1(ui::TPictureDialog::TKind::Open, this),
      SaveDialog1(ui::TPictureDialog::TKind::Save, this) {
    ui::InitResources();
    SetCenterOnEveryShow(false);
    QWidget* c = Client();
    const QFont arial19 = ui::FontPx("Arial", 19);

    // Banner across the foot of the window, under the slider panel.
    Label5 = new QLabel(c);
    Label5->setGeometry(0, 418, 770, 150);
    Label5->setAutoFillBackground(true);
    {
        QPalette pal = Label5->palette();
        pal.setColor(QPalette::Window, kBanner);
        Label5->setPalette(pal);
    }
    Image11 = new ui::TImage(c, QRect(16, 452, 177, 33), Art("bar-left"));
    Image12 = new ui::TImage(c, QRect(577, 452, 177, 33), Art("bar-right"));
    Image3 = new ui::TImage(c, QRect(152, 428, 465, 78), Art("title"));
    Image21 = new ui::TImage(c, QRect(48, 452, 32, 32), Art("badge-bmp"));
    Image19 = new ui::TImage(c, QRect(88, 452, 32, 32), Art("badge-gif"));
    Image13 = new ui::TImage(c, QRect(128, 452, 32, 32), Art("badge-png"));
    Image15 = new ui::TImage(c, QRect(48, 489, 32, 32), Art("badge-tif"));
    Image16 = new ui::TImage(c, QRect(88, 489, 32, 32), Art("badge-pcx"));
    Image27 = new ui::TImage(c, QRect(128, 489, 32, 32), Art("badge-psd"));
    Image30 = new ui::TImage(c, QRect(625, 448, 80, 80), Art("badge-jpg-large"));
    Label38 = ui::MakeLabel(c, QString::fromUtf8(credits::CreditLine()), QRect(128, 512, 513, 25),
                            Qt::AlignHCenter | Qt::AlignTop, arial19, kCreditText);
    const QString email = QString::fromStdString(credits::Email());
    AsUrlLabel3 = new ui::TAsUrlLabel(c, email, QUrl(QStringLiteral("mailto:") + email), QRect(271, 534, 227, 22));
    AsUrlLabel3->setFont(arial19);
    AsUrlLabel3->SetColors(kCreditText, kCreditHover);
    // No address configured: no link at all.
    AsUrlLabel3->setVisible(!email.isEmpty());

    // Panes.
    Image1 = new TImageColorizer(c);
    Image1->setGeometry(40, 16, 321, 321);
    Image1->SetCenter(true);
    Image1->SetProportional(true);
    Image1->SetStretch(false);
    Image1->SetEffects(TEffectSettings{});
    Image1->OnClick = [this] { Image29Click(); };
    Image2 = new TImageAdapter(c);
    Image2->setGeometry(409, 16, 321, 321);
    Image2->SetCenter(true);
    Image2->SetProportional(true);
    Image2->SetStretch(false);
    // Between the right pane and the slider panel, in the banner's text
    // colour on the window's background.
    LabelRESULT = ui::MakeLabel(c, QString(), QRect(409, 338, 321, 13), Qt::AlignHCenter | Qt::AlignTop,
                                ui::FontPt("MS Sans Serif", 8), kCreditText);
    ResultEstimate = new TResultEstimate(this);
    ResultEstimate->OnResult = [this](const std::string& text) {
        sizeText_ = text;
        distanceText_.clear();
        ShowResult();
    };
    ResultEstimate->OnDistance = [this](const std::string& text, double distance) {
        distanceText_ = text;
        LabelRESULT->setToolTip(distance >= 0 ? QString::fromStdString(text + " : " + DistanceVerdict(distance) +
                                                                       " (moins de 1 : indiscernable, moins de 2 : "
                                                                       "difficile à voir, plus de 3 : visible côte à côte)")
                                              : QString());
        ShowResult();
    };

    // Icon buttons.
    struct Button {
        ui::TImage** field;
        int x, y;
        const char* art;
        const char* hint;
        void (TPrincipalForm::*handler)();
    };
    const Button buttons[] = {
        {&Image8, 369, 26, "open", " Ouvrir ", &TPrincipalForm::Image8Click},
        {&Image20, 369, 64, "convert", " Convertir ", &TPrincipalForm::Image20Click},
        {&Image23, 369, 102, "save", " Enregistrer ", &TPrincipalForm::Image23Click},
        {&Image29, 369, 140, "inform", " Informer ", &TPrincipalForm::Image29Click},
        {&Image25, 369, 178, "multiply", " Multiplier ", &TPrincipalForm::Image25Click},
        {&Image33, 369, 216, "help", "", &TPrincipalForm::Image33Click},
        {&Image18, 369, 254, "about", " A propos ", &TPrincipalForm::Image18Click},
        {&Image24, 369, 292, "quit", " Quitter ", &TPrincipalForm::PopupMenu1Popup},
        {&Image6, 4, 64, "erase", " Effacer ", &TPrincipalForm::Image6Click},
        {&Image31, 4, 102, "restore", " Restaurer ", &TPrincipalForm::Image31Click},
        {&Image4, 4, 140, "cut", " Couper ", &TPrincipalForm::Image4Click},
        {&Image32, 4, 178, "copy", " Copier ", &TPrincipalForm::Image32Click},
        {&Image5, 4, 216, "paste", " Coller ", &TPrincipalForm::Image5Click},
        {&Image14, 4, 254, "print", " Imprimer ", &TPrincipalForm::Image14Click},
        {&Image17, 734, 64, "erase", " Effacer ", &TPrincipalForm::Image17Click},
        {&Image26, 734, 102, "recover", " Récupérer ", &TPrincipalForm::Image26Click},
        {&Image7, 734, 140, "cut", " Couper ", &TPrincipalForm::Image7Click},
        {&Image9, 734, 178, "copy", " Copier ", &TPrincipalForm::Image9Click},
        {&Image10, 734, 216, "paste", " Coller ", &TPrincipalForm::Image10Click},
        {&Image22, 734, 254, "print", " Imprimer ", &TPrincipalForm::Image22Click},
    };
    for (const Button& b : buttons) {
        auto* image = new ui::TImage(c, QRect(b.x, b.y, 32, 32), Art(b.art));
        image->SetHint(QString::fromUtf8(b.hint));
        const auto handler = b.handler;
        image->SetOnClick([this, handler] { (this->*handler)(); });
        *b.field = image;
    }
    // At the foot of the right column, beside the quit button's row.
    Plus = new ui::TPlusButton(c, QPoint(740, 298));
    Plus->AddCommand(QString::fromUtf8(SaveMaxSizeCommand), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
                     [this] { SaveMaxSizeClick(); });
    Plus->AddCommand(QString::fromUtf8(SaveMaxDistanceCommand), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
                     [this] { SaveMaxDistanceClick(); });
    Plus->AddCommand(QString::fromUtf8(CompareCommand), QKeySequence(Qt::CTRL | Qt::Key_D), [this] { CompareClick(); });
    Plus->AddOption(ShowDistanceKey, QString::fromUtf8(ShowDistanceOption), false, [this](bool on) {
        ResultEstimate->MeasureDistance = on;
        RequestResultSize();
    });
    ResultEstimate->MeasureDistance = Plus->Option(ShowDistanceKey);
    maxDistanceTenths_ = std::clamp(ui::TAdditionSettings::Int(MaxDistanceKey, maxDistanceTenths_), 1, 1000);
    maxSizeKo_ = std::clamp(ui::TAdditionSettings::Int(MaxSizeKey, maxSizeKo_), 1, 1000000);
    // Save copies the opened file's EXIF, IPTC and XMP when checked.
    keepMetadataAction_ = Plus->AddOption(KeepMetadataKey, QString::fromUtf8(KeepMetadataCommand), false,
                                          [this](bool on) { keepMetadata_ = on; });
    keepMetadata_ = keepMetadataAction_->isChecked();
    Plus->AddOption(SmallestKey, QString::fromUtf8(SmallestCommand), false);
    presetsMenu_ = Plus->Menu()->addMenu(QString::fromUtf8(PresetsCommand));
    connect(presetsMenu_, &QMenu::aboutToShow, this, [this] { ui::Guarded([this] { FillPresetsMenu(); }); });
    FillPresetsMenu();
    // Under the Plus icon: the preset Save will use, empty without one.
    LabelPRESET = ui::MakeLabel(c, QString(), QRect(550, 321, 210, 13), Qt::AlignRight | Qt::AlignTop,
                                ui::FontPt("MS Sans Serif", 8), kCreditText);

    // Slider panel, above the banner.
    Panel1 = new ui::TPanel(c, QRect(-3, 352, 777, 73), ui::ButtonFace());
    Panel1->setFocusPolicy(Qt::NoFocus);
    const QFont small = ui::FontPt("MS Sans Serif", 8);
    const QColor black(0, 0, 0);
    Label1 = ui::MakeLabel(Panel1, QStringLiteral("Compression"), QRect(22, 8, 60, 13), Qt::AlignLeft | Qt::AlignTop,
                           small, black);
    LabelCOMPRESSION = ui::MakeLabel(Panel1, QStringLiteral("80 %"), QRect(190, 8, 60, 13),
                                     Qt::AlignRight | Qt::AlignTop, small, black);
    Label3 = ui::MakeLabel(Panel1, QStringLiteral("Résolution"), QRect(274, 8, 71, 13), Qt::AlignLeft | Qt::AlignTop,
                           small, black);
    LabelRESOLUTION = ui::MakeLabel(Panel1, QStringLiteral("200 DPI"), QRect(384, 8, 118, 13),
                                    Qt::AlignRight | Qt::AlignTop, small, black);
    LabelSCALE = ui::MakeLabel(Panel1, QStringLiteral("Réduction 100 %"), QRect(526, 8, 87, 13),
                               Qt::AlignLeft | Qt::AlignTop, small, black);
    LabelREDUCTION = ui::MakeLabel(Panel1, QString(), QRect(612, 8, 141, 13), Qt::AlignRight | Qt::AlignTop, small,
                                   black);

    auto makeSlider = [&](int left, int max, int ticks, int labels, int initial) {
        auto* s = new ui::TExTrackBar(Panel1, QRect(left, 22, 249, 41));
        s->SetRange(0, max);
        s->SetLineSize(10);
        s->SetPageSize(2);
        s->SetFrequency(ticks);
        s->SetLabelInterval(labels);
        s->SetPosition(initial);
        return s;
    };
    TrackBarCOMPRESS = makeSlider(12, 100, 10, 10, 80);
    TrackBarRESOLUTION = makeSlider(264, 1200, 100, 200, 200);
    TrackBarSCALE = makeSlider(516, 100, 5, 10, 100);
    TrackBarCOMPRESS->OnChange = [this] {
        TrackBarCOMPRESSChange();
        UpdateCompare();
    };
    TrackBarRESOLUTION->OnChange = [this] { TrackBarRESOLUTIONChange(); };
    TrackBarSCALE->OnChange = [this] {
        TrackBarSCALEChange();
        UpdateCompare();
    };
    // The result's size follows the quality and the reduction once they settle.
    TrackBarCOMPRESS->OnSettle = [this] { RequestResultSize(); };
    TrackBarSCALE->OnSettle = [this] { RequestResultSize(); };
    TrackBarCOMPRESS->OnEnter = [this] { TrackBarCOMPRESSEnter(); };
    TrackBarRESOLUTION->OnEnter = [this] { TrackBarRESOLUTIONEnter(); };
    TrackBarSCALE->OnEnter = [this] { TrackBarSCALEEnter(); };
    // Tab order: quality, reduction, resolution.
    QWidget::setTabOrder(TrackBarCOMPRESS, TrackBarSCALE);
    QWidget::setTabOrder(TrackBarSCALE, TrackBarRESOLUTION);

    // Dialogs.
    OpenDialog1.Title = " Ouvrir l' image ";
    OpenDialog1.Filters = OpenFilters();
    OpenDialog1.DefaultExt = ".jpg";
    OpenDialog1.InitialDir = ui::DefaultPictureFolder();
    SaveDialog1.Filters = {{" Images File Interchange Format (*.JPG)", "*.jpg"}};
    SaveDialog1.DefaultExt = ".jpg";
    SaveDialog1.OverwritePrompt = false;

    HHComp1 = new ui::THelpViewer(this);
    // The keyboard: F1 for help, and a shortcut for each command the help's
    // main-window page lists.
    struct Key {
        QKeySequence keys;
        void (TPrincipalForm::*handler)();
    };
    const Key keys[] = {
        {QKeySequence(Qt::Key_F1), &TPrincipalForm::HelpKey},
        {QKeySequence(Qt::CTRL | Qt::Key_O), &TPrincipalForm::Image8Click},
        {QKeySequence(Qt::CTRL | Qt::Key_S), &TPrincipalForm::Image23Click},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), &TPrincipalForm::SaveMaxSizeClick},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), &TPrincipalForm::SaveMaxDistanceClick},
        {QKeySequence(Qt::CTRL | Qt::Key_D), &TPrincipalForm::CompareClick},
        {QKeySequence(Qt::CTRL | Qt::Key_Return), &TPrincipalForm::Image20Click},
        {QKeySequence(Qt::CTRL | Qt::Key_Enter), &TPrincipalForm::Image20Click},  // keypad
        {QKeySequence(Qt::CTRL | Qt::Key_C), &TPrincipalForm::CopyFocusedPane},
        {QKeySequence(Qt::CTRL | Qt::Key_X), &TPrincipalForm::CutFocusedPane},
        {QKeySequence(Qt::CTRL | Qt::Key_V), &TPrincipalForm::PasteFocusedPane},
        {QKeySequence(Qt::CTRL | Qt::Key_P), &TPrincipalForm::PrintFocusedPane},
        {QKeySequence(Qt::CTRL | Qt::Key_I), &TPrincipalForm::Image29Click},
        {QKeySequence(Qt::CTRL | Qt::Key_B), &TPrincipalForm::Image25Click},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), &TPrincipalForm::PopupMenu1Popup},
    };
    for (const Key& k : keys) {
        auto* shortcut = new QShortcut(k.keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        const auto handler = k.handler;
        connect(shortcut, &QShortcut::activated, this, [this, handler] { ui::Guarded([this, handler] { (this->*handler)(); }); });
    }
    // The panes take the focus by a click or Tab, so the clipboard and
    // print keys can reach the right one.
    Image1->setFocusPolicy(Qt::StrongFocus);
    Image2->setFocusPolicy(Qt::StrongFocus);
    Image1->installEventFilter(this);
    Image2->installEventFilter(this);
    setAcceptDrops(true);

    OnPopup = [this] { PopupMenu1Popup(); };
    OnShow = [this] { FormShow(); };
    FormCreate();
}

TPrincipalForm::~TPrincipalForm() {
    // The help viewer's windows close with the main window.
    if (HHComp1) HHComp1->CloseAll();
}

void TPrincipalForm::FormCreate() {
    // Qt widgets paint double-buffered already; nothing else to prepare.
}

// Gives the focus to the panel rather than to a pane. RightPaneFocused is then false, so the
// clipboard and print keys start out acting on the left picture.
void TPrincipalForm::FormShow() { Panel1->setFocus(); }

int TPrincipalForm::ShowCenteredMessage(const std::string& text, ui::TMsgDlgType kind, int buttons) {
    return ui::ShowCenteredMessage(this, text, kind, buttons);
}

// --- Quit and help -----------------------------------------------------------

void TPrincipalForm::PopupMenu1Popup() {
    // An answer other than Yes keeps the program running.
    if (ShowCenteredMessage(QuitQuestion, ui::TMsgDlgType::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes)
        return;
    // Set before quit(), so the flag already holds when the event loop is told to end.
    terminateRequested_ = true;
    QCoreApplication::quit();
}

void TPrincipalForm::Image33Click() { HHComp1->ShowIndex(); }

void TPrincipalForm::HelpKey() {
    // Every control of the program has help context 0.
    HHComp1->ShowContext(0);
}

// --- Sliders -------------------------------------------------------------------

void TPrincipalForm::TrackBarCOMPRESSChange() {
    LabelCOMPRESSION->setText(QString::number(TrackBarCOMPRESS->Position()) + " %");
}

void TPrincipalForm::TrackBarRESOLUTIONChange() {
    LabelRESOLUTION->setText(QString::number(TrackBarRESOLUTION->Position()) + " DPI");
}

// The percentage is updated in any case, while the size in pixels needs a picture to work from.
// With an empty left pane the size label keeps its previous text.
void TPrincipalForm::TrackBarSCALEChange() {
    LabelSCALE->setText(QStringLiteral("Réduction ") + QString::number(TrackBarSCALE->Position()) + " %");
    const TPicture& working = Image1->PictureWorking();
    if (HasPicture(working))
        LabelREDUCTION->setText(
            QString::fromStdString(TargetSizeLabel(working.Width(), working.Height(), TrackBarSCALE->Position())));
}

// This handler and the next two hand the focus on to the panel, so a slider does not keep it and
// the clipboard and print keys go to the left picture again.
void TPrincipalForm::TrackBarCOMPRESSEnter() { Panel1->setFocus(); }
void TPrincipalForm::TrackBarRESOLUTIONEnter() { Panel1->setFocus(); }
void TPrincipalForm::TrackBarSCALEEnter() { Panel1->setFocus(); }

// Puts the sliders back to the constructor's start values; a change to those values has to be made
// in both places. The pictures are left alone.
void TPrincipalForm::Image31Click() {
    TrackBarSCALE->SetPosition(100);
    TrackBarCOMPRESS->SetPosition(80);
    TrackBarRESOLUTION->SetPosition(200);
}

// --- Picture commands ------------------------------------------------------------

void TPrincipalForm::Image8Click() {
    if (!OpenDialog1.Execute()) return;
    LoadChosenFile();
}

void TPrincipalForm::OpenFile(const std::string& fileName) {
    // The name is made absolute because it is used again long after loading, to suggest a folder
    // for saving, to recognise the opened file and to fill the information window. Storing it in
    // the dialog gives both ways of opening a file the same path through LoadChosenFile.
    OpenDialog1.FileName = QFileInfo(QString::fromStdString(fileName)).absoluteFilePath().toStdString();
    LoadChosenFile();
}

void TPrincipalForm::LoadChosenFile() {
    ui::TBusyCursor busy(this);
    TPicture& original = Image1->PictureOriginal();
    original.Assign(static_cast<const TGraphic*>(nullptr));
    sourceBytes_ = 0;
    RequestResultSize();
    try {
        // A file whose contents are another format than its ending is read
        // by that format's reader; the information line says so, and says
        // when the picture's file was cut short.
        const TOpenedPicture opened = OpenPictureFile(original, OpenDialog1.FileName);
        sourceBytes_ = std::uint64_t(std::max<std::int64_t>(0, FileSizeOf(OpenDialog1.FileName)));
        const TPicture& working = Image1->PictureWorking();
        LabelREDUCTION->setText(QStringLiteral("%1 x %2 pixels").arg(working.Width()).arg(working.Height()));
        Image2->Picture().Assign(static_cast<const TGraphic*>(nullptr));
        ConversionGone();
        TrackBarSCALE->SetPosition(100);
        std::string notes;
        for (const std::string& w : opened.Warnings(ExtractFileName(OpenDialog1.FileName)))
            notes += (notes.empty() ? "" : " ; ") + w;
        if (!notes.empty()) LabelRESULT->setText(QString::fromStdString(notes));
    } catch (const EInvalidGraphic&) {
        // Not a picture, or no reader for its extension: the pane stays empty.
        original.Assign(static_cast<const TGraphic*>(nullptr));
        return;
    }
    Panel1->setFocus();
}

// False also when neither pane has the focus, so the four commands below fall back to the left
// pane.
bool TPrincipalForm::RightPaneFocused() const { return Image2->hasFocus(); }

void TPrincipalForm::CopyFocusedPane() { RightPaneFocused() ? Image9Click() : Image32Click(); }
void TPrincipalForm::CutFocusedPane() { RightPaneFocused() ? Image7Click() : Image4Click(); }
void TPrincipalForm::PasteFocusedPane() { RightPaneFocused() ? Image10Click() : Image5Click(); }
void TPrincipalForm::PrintFocusedPane() { RightPaneFocused() ? Image22Click() : Image14Click(); }

void TPrincipalForm::dragEnterEvent(QDragEnterEvent* event) {
    // Qt sends the drop only if the drag was accepted on entry, so a drag without a usable file is
    // refused here already.
    if (!ui::DroppedFile(event->mimeData()).empty()) event->acceptProposedAction();
    else event->ignore();
}

void TPrincipalForm::dropEvent(QDropEvent* event) {
    const std::string file = ui::DroppedFile(event->mimeData());
    if (file.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    activateWindow();
    // The event is answered before the file is read, so the result of loading has no effect on the
    // drop itself. Guarded keeps a loading error from passing through Qt's event delivery.
    ui::Guarded([&] { OpenFile(file); });
}

void ShowMainWindow(TPrincipalForm& form, const std::string& fileName) {
    form.show();
    if (fileName.empty()) return;
    // Relative to the folder the program was started in, whatever happens
    // to the current folder before the window shows.
    const std::string path = QFileInfo(QString::fromStdString(fileName)).absoluteFilePath().toStdString();
    // The zero delay puts the loading off until the event loop runs, after show() has returned.
    // The path is captured by value because this function has ended by then, and a form destroyed
    // in the meantime cancels the call.
    QTimer::singleShot(0, &form, [&form, path] { ui::Guarded([&] { form.OpenFile(path); }); });
}

// Empties the left pane only. The conversion on the right stays, with its size text cleared
// because there is nothing left to estimate from.
void TPrincipalForm::Image6Click() {
    Image1->SetPictureOriginal(nullptr);
    sourceBytes_ = 0;
    RequestResultSize();
}

void TPrincipalForm::Image17Click() {
    Image2->Picture().Assign(static_cast<const TGraphic*>(nullptr));
    ConversionGone();
}

void TPrincipalForm::Image32Click() { ui::CopyGraphicToClipboard(Image1->PictureWorking().Graphic()); }

// Copying comes first, as the picture is gone after the next statement.
void TPrincipalForm::Image4Click() {
    Image32Click();
    Image1->PictureOriginal().Assign(static_cast<const TGraphic*>(nullptr));
    sourceBytes_ = 0;
    RequestResultSize();
}

void TPrincipalForm::Image5Click() {
    TPicture& original = Image1->PictureOriginal();
    original.Assign(static_cast<const TGraphic*>(nullptr));
    // A pasted picture has no file to compare the result with.
    sourceBytes_ = 0;
    // Clears the size text while the pane is empty. The second request at the end matters when a
    // conversion is still shown on the right: the estimate then starts again from the pasted
    // picture.
    RequestResultSize();
    if (!ui::ClipboardHasBitmap()) return;
    // Decoded first: a picture the program refuses leaves the pane empty and
    // the error box says why.
    ui::TBusyCursor busy(this);
    // Decoded into a local bitmap before the pane's own bitmap is touched, so an exception here
    // leaves the pane empty rather than half filled.
    const TBitmap pasted = ui::ClipboardPicture();
    ui::LoadPastedBitmap(original.Bitmap(), pasted);
    RequestResultSize();
}

void TPrincipalForm::Image9Click() { ui::CopyGraphicToClipboard(Image2->Picture().Graphic()); }

void TPrincipalForm::Image7Click() {
    Image9Click();
    Image2->Picture().Assign(static_cast<const TGraphic*>(nullptr));
    ConversionGone();
}

void TPrincipalForm::Image10Click() {
    TPicture& right = Image2->Picture();
    right.Assign(static_cast<const TGraphic*>(nullptr));
    // What gets pasted on the right did not come from the sliders, so it counts as no conversion
    // and gets no size estimate.
    ConversionGone();
    if (!ui::ClipboardHasBitmap()) return;
    ui::TBusyCursor busy(this);
    const TBitmap pasted = ui::ClipboardPicture();
    ui::LoadPastedBitmap(right.Bitmap(), pasted);
}

// Puts the working picture on the right as it is, without reduction or compression. It is no
// conversion either, so the size text is cleared.
void TPrincipalForm::Image26Click() {
    Image2->Picture().Assign(Image1->PictureWorking().Graphic());
    ConversionGone();
}

// --- Conversion --------------------------------------------------------------------

void TPrincipalForm::Image20Click() {
    const TGraphic* working = Image1->PictureWorking().Graphic();
    if (!working) return;
    ui::TBusyCursor busy(this);
    // The picture Save would encode, scaled by the same run; the JPEG object
    // takes it over and is encoded only when shown or saved.
    const int quality = TrackBarCOMPRESS->Position();
    TPipeline pipeline;
    pipeline.Source = TPictureSource::FromPicture(*working);
    pipeline.Output.Resize.Mode = TResizeMode::Percent;
    pipeline.Output.Resize.Percent = TrackBarSCALE->Position();
    pipeline.Output.Quality = quality;
    auto jpeg = std::make_unique<TJPEGImage>();
    pipeline.ScaledOnly = [&](TBitmap&& scaled) {
        jpeg->TakeBitmap(std::move(scaled));
        jpeg->SetCompressionQuality(quality);
        jpeg->SetGrayscale(false);
    };
    RunPipeline(pipeline);
    Image2->Picture().Assign(jpeg->Empty() ? nullptr : static_cast<const TGraphic*>(jpeg.get()));
    conversionShown_ = !jpeg->Empty();
    RequestResultSize();
}

TJpegEncoder TPrincipalForm::SaveEncoder() const {
    return Plus->Option(SmallestKey) ? TJpegEncoder::Smallest : TJpegEncoder::Standard;
}

bool TPrincipalForm::ChooseSaveFile() {
    const std::string& opened = OpenDialog1.FileName;
    if (opened.empty()) {
        // No file was opened (a pasted picture): a name starting with a dot
        // would be a hidden file here, so the picture gets a name of its own
        // in the user's pictures folder.
        SaveDialog1.InitialDir = ui::UserPicturesFolder();
        SaveDialog1.FileName = PastedPictureName;
    } else {
        SaveDialog1.InitialDir = ExtractFileDir(opened);
        SaveDialog1.FileName = ChangeFileExt(ExtractFileName(opened), ".jpg");
    }
    if (!SaveDialog1.Execute()) return false;
    // The opened picture itself (a .jpg whose suggested name is its own) is
    // replaced only when the user says so.
    return !SameFile(SaveDialog1.FileName, opened) ||
           ui::ShowCenteredMessage(this, ReplaceQuestion, ui::TMsgDlgType::mtConfirmation, ui::mbYes | ui::mbNo,
                                   ui::mbNo) == ui::mrYes;
}

void TPrincipalForm::Image23Click() {
    const TGraphic* working = Image1->PictureWorking().Graphic();
    if (!working) return;
    if (!ChooseSaveFile()) return;
    if (!presetName_.empty()) {
        if (const auto* bitmap = dynamic_cast<const TBitmap*>(working)) {
            SaveWithPreset(*bitmap);
            return;
        }
    }
    ui::TBusyCursor busy(this);
    const int percent = TrackBarSCALE->Position();
    const int quality = TrackBarCOMPRESS->Position();
    // When the write fails, the label gives what Save would have written.
    TScopeExit estimateInstead([this] { RequestResultSize(); });
    // The right pane shows the new conversion even when the write then fails;
    // a failure (or a reduction that leaves no pixels) leaves no file behind.
    // The opened file's profile sets the colours; its metadata is copied
    // when the user keeps it; the encoder is the Plus menu's.
    TSaveMetadata metadata;
    metadata.Source = working->Metadata;
    metadata.Keep = keepMetadata_;
    metadata.Encoder = SaveEncoder();
    SaveConvertedJpeg(*working, percent, quality, TrackBarRESOLUTION->Position(), SaveDialog1.FileName,
                      [this](const TJPEGImage& jpeg) {
                          Image2->Picture().Assign(jpeg.Empty() ? nullptr : static_cast<const TGraphic*>(&jpeg));
                          conversionShown_ = !jpeg.Empty();
                          ResultEstimate->Cancel();
                      },
                      metadata);
    estimateInstead.Dismiss();
    // The file as written.
    LabelRESULT->setText(QString::fromStdString(
        ResultSizeText(std::uint64_t(std::max<std::int64_t>(0, FileSizeOf(SaveDialog1.FileName))), sourceBytes_)));
}

// --- Presets ------------------------------------------------------------------------

void TPrincipalForm::FillPresetsMenu() {
    presetsMenu_->clear();
    auto* group = new QActionGroup(presetsMenu_);
    auto add = [&](const std::string& name, const QString& text, const QString& tip) {
        QAction* action = presetsMenu_->addAction(text);
        action->setCheckable(true);
        action->setChecked(name == presetName_);
        action->setData(QString::fromStdString(name));
        action->setToolTip(tip);
        action->setStatusTip(tip);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, name] { ui::Guarded([&] { ChoosePreset(name); }); });
    };
    add(std::string(), QString::fromUtf8(NoPresetCommand), QString());
    presetsMenu_->addSeparator();
    for (const TPreset& p : LoadPresets()) {
        QString text = QString::fromStdString(p.Name);
        if (!p.Description.empty()) text += QStringLiteral(" – ") + QString::fromStdString(p.Description);
        // An ampersand of a name or description is text, not a shortcut mark.
        text.replace('&', QStringLiteral("&&"));
        add(p.Name, text, QString::fromStdString(p.Options));
    }
    presetsMenu_->setToolTipsVisible(true);
}

void TPrincipalForm::ChoosePreset(const std::string& name) {
    // The entries show the choice in force, also when this one is refused.
    TScopeExit showChoice([this] {
        for (QAction* action : presetsMenu_->actions())
            if (action->isCheckable()) action->setChecked(action->data().toString().toStdString() == presetName_);
    });
    if (name.empty()) {
        presetName_.clear();
        preset_ = TPresetSettings{};
        TrackBarSCALE->setEnabled(true);
        LabelPRESET->clear();
        LabelPRESET->setToolTip(QString());
    } else {
        const std::vector<TPreset> presets = LoadPresets();
        const auto it = std::find_if(presets.begin(), presets.end(), [&](const TPreset& p) { return p.Name == name; });
        if (it == presets.end()) throw Exception("Préréglage inconnu : " + name);
        TPresetSettings settings = InterpretPreset(*it);
        // The sliders take the values the preset names. Without a quality,
        // a size or distance target searches up to 100, as on the command
        // line; a resize other than a percentage replaces the reduction
        // slider, which waits at 100 until the preset is left.
        const TJpegOutputOptions& o = settings.Output;
        if (settings.Quality >= 0) TrackBarCOMPRESS->SetPosition(settings.Quality);
        else if (o.MaxBytes > 0 || o.MaxDistance > 0) TrackBarCOMPRESS->SetPosition(100);
        if (settings.Dpi >= 0) TrackBarRESOLUTION->SetPosition(settings.Dpi);
        const bool ownResize = o.Resize.Mode != TResizeMode::Percent;
        if (settings.Given.count("reduction")) TrackBarSCALE->SetPosition(o.Resize.Percent);
        else if (ownResize) TrackBarSCALE->SetPosition(100);
        TrackBarSCALE->setEnabled(!ownResize);
        presetName_ = it->Name;
        preset_ = std::move(settings);
        LabelPRESET->setText(QString::fromUtf8("Préréglage : ") + QString::fromStdString(presetName_));
        QString tip = QString::fromStdString(it->Description.empty() ? it->Options : it->Description);
        if (!preset_.Ignored.empty()) {
            std::string ignored;
            for (const std::string& w : preset_.Ignored) ignored += (ignored.empty() ? "" : " ") + w;
            tip += QString::fromUtf8("\nSans effet dans cette fenêtre : ") + QString::fromStdString(ignored);
        }
        LabelPRESET->setToolTip(tip);
    }
    RequestResultSize();
}

TJpegOutputOptions TPrincipalForm::PresetOutputOptions(const TBitmap& working) const {
    const TPresetSettings& s = preset_;
    TJpegOutputOptions options = s.Output;
    options.Quality = TrackBarCOMPRESS->Position();
    options.Dpi = TrackBarRESOLUTION->Position();
    if (TrackBarSCALE->isEnabled()) {
        options.Resize.Mode = TResizeMode::Percent;
        options.Resize.Percent = TrackBarSCALE->Position();
    }
    // What the preset leaves open is the menu's: the metadata and the encoder.
    if (!s.Given.count("keep-metadata") && !s.Given.count("strip-gps") && !s.Given.count("icc"))
        options.Metadata.Exif = options.Metadata.Xmp = options.Metadata.Iptc = keepMetadata_;
    options.Metadata.PixelsUpright = working.Metadata.OrientationApplied;
    if (!s.Given.count("encoder")) options.Encoder = SaveEncoder();
    return options;
}

void TPrincipalForm::SaveWithPreset(const TBitmap& working) {
    ui::TBusyCursor busy(this);
    SaveThroughPipeline(working, PresetOutputOptions(working));
}

void TPrincipalForm::SaveThroughPipeline(const TBitmap& working, const TJpegOutputOptions& options) {
    TPipeline pipeline;
    pipeline.Source = TPictureSource::FromPicture(working);
    pipeline.Source.Metadata = working.Metadata;
    pipeline.Output = options;
    // As Save: the right pane shows the new conversion before anything is
    // written, also when no quality fits.
    ResultEstimate->Cancel();
    TScopeExit estimateInstead([this] { RequestResultSize(); });
    pipeline.Scaled = [&](const TBitmap& scaled) {
        TJPEGImage shown;
        shown.Assign(&scaled);
        shown.SetCompressionQuality(options.Quality);
        shown.SetEncoder(options.Encoder);
        Image2->Picture().Assign(shown.Empty() ? nullptr : static_cast<const TGraphic*>(&shown));
        conversionShown_ = !shown.Empty();
    };
    // A search keeps the highest quality that fits, or raises the engine's
    // message with the smallest size or distance it reached, shown here as
    // a sentence of its own.
    TJpegOutput out;
    try {
        out = RunPipeline(pipeline);
    } catch (const ETargetSizeError& e) {
        ThrowAsSentence(e);
    } catch (const ETargetDistanceError& e) {
        ThrowAsSentence(e);
    }
    WriteOutputFile(SaveDialog1.FileName, out.Bytes.data(), out.Bytes.size());
    estimateInstead.Dismiss();
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(Image2->Picture().Graphic())) jpeg->SetCompressionQuality(out.Quality);
    LabelRESULT->setText(QString::fromStdString(ResultSizeText(out.Bytes.size(), sourceBytes_)));
}

void TPrincipalForm::SaveMaxSizeClick() {
    const auto* working = dynamic_cast<const TBitmap*>(Image1->PictureWorking().Graphic());
    if (!working) return;
    int ko = maxSizeKo_;
    if (!ui::AskNumber(this, MaxSizeTitle, MaxSizeLabel, 1, 1000000, ko)) return;
    maxSizeKo_ = ko;
    ui::TAdditionSettings::SetInt(MaxSizeKey, ko);
    if (!ChooseSaveFile()) return;
    ui::TBusyCursor busy(this);
    TJpegOutputOptions options = SaveOutputOptions(TrackBarSCALE->Position(), TrackBarCOMPRESS->Position(),
                                                   TrackBarRESOLUTION->Position(), std::uint64_t(ko) * 1000);
    // As Save: the colour rule, and the metadata when the user keeps it.
    options.Metadata.Exif = options.Metadata.Xmp = options.Metadata.Iptc = keepMetadata_;
    options.Metadata.PixelsUpright = working->Metadata.OrientationApplied;
    options.Encoder = SaveEncoder();
    SaveThroughPipeline(*working, options);
}

void TPrincipalForm::RequestResultSize() {
    const auto* working = dynamic_cast<const TBitmap*>(Image1->PictureWorking().Graphic());
    if (!conversionShown_ || !working || working->Empty()) {
        ResultEstimate->Cancel();
        LabelRESULT->clear();
        LabelRESULT->setToolTip(QString());
        sizeText_.clear();
        distanceText_.clear();
        return;
    }
    // With a preset, the size of the file its Save writes.
    if (!presetName_.empty()) {
        ResultEstimate->Request(*working, PresetOutputOptions(*working), sourceBytes_);
        return;
    }
    ResultEstimate->Request([this] { return dynamic_cast<const TBitmap*>(Image1->PictureWorking().Graphic()); },
                            TrackBarSCALE->Position(), TrackBarCOMPRESS->Position(), TrackBarRESOLUTION->Position(),
                            sourceBytes_);
}

void TPrincipalForm::ShowResult() {
    if (distanceText_.empty() || sizeText_.empty()) {
        LabelRESULT->setText(QString::fromStdString(sizeText_));
        return;
    }
    QString text = QString::fromStdString(sizeText_ + " · " + distanceText_);
    // Too wide for the label: the share of the original goes first.
    if (LabelRESULT->fontMetrics().horizontalAdvance(text) > LabelRESULT->width()) {
        std::string size = sizeText_;
        const std::size_t paren = size.find(" (");
        if (paren != std::string::npos) size.erase(paren);
        text = QString::fromStdString(size + " · " + distanceText_);
    }
    LabelRESULT->setText(text);
}

bool TPrincipalForm::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == Image1 || watched == Image2) && event->type() == QEvent::MouseButtonDblClick) {
        ui::Guarded([this] { CompareClick(); });
        return true;
    }
    return ui::TForm::eventFilter(watched, event);
}

void TPrincipalForm::CompareClick() {
    const auto* working = dynamic_cast<const TBitmap*>(Image1->PictureWorking().Graphic());
    if (!working || working->Empty()) return;
    if (!Compare) {
        Compare = new TCompareForm(this);
        Compare->Source = [this] { return dynamic_cast<const TBitmap*>(Image1->PictureWorking().Graphic()); };
    }
    Compare->show();
    Compare->raise();
    Compare->activateWindow();
    UpdateCompare();
}

void TPrincipalForm::UpdateCompare() {
    if (!Compare || !Compare->isVisible()) return;
    const auto* working = dynamic_cast<const TBitmap*>(Image1->PictureWorking().Graphic());
    if (!working || working->Empty()) return;
    Compare->Request(TrackBarSCALE->Position(), TrackBarCOMPRESS->Position(), TrackBarRESOLUTION->Position());
}

void TPrincipalForm::SaveMaxDistanceClick() {
    const auto* working = dynamic_cast<const TBitmap*>(Image1->PictureWorking().Graphic());
    if (!working) return;
    int tenths = maxDistanceTenths_;
    if (!ui::AskNumber(this, MaxDistanceTitle, MaxDistanceLabel, 1, 1000, tenths)) return;
    maxDistanceTenths_ = tenths;
    ui::TAdditionSettings::SetInt(MaxDistanceKey, tenths);
    if (!ChooseSaveFile()) return;
    ui::TBusyCursor busy(this);
    TJpegOutputOptions options =
        SaveOutputOptions(TrackBarSCALE->Position(), TrackBarCOMPRESS->Position(), TrackBarRESOLUTION->Position());
    options.MaxDistance = tenths / 10.0;
    // The picture alone: neither the colour rule nor the metadata of Save.
    TPipeline pipeline;
    pipeline.Source = TPictureSource::FromPicture(*working);
    pipeline.Output = options;
    std::unique_ptr<TJPEGImage> shown;
    pipeline.Scaled = [&](const TBitmap& scaled) {
        ResultEstimate->Cancel();
        shown = std::make_unique<TJPEGImage>();
        shown->Assign(&scaled);
    };
    TScopeExit estimateInstead([this] { RequestResultSize(); });
    TJpegOutput out;
    try {
        out = RunPipeline(pipeline);
    } catch (const ETargetDistanceError& e) {
        ThrowAsSentence(e);
    }
    WriteOutputFile(SaveDialog1.FileName, out.Bytes.data(), out.Bytes.size());
    if (shown) {
        // The right pane shows the file written, at the quality found.
        shown->SetCompressionQuality(out.Quality);
        Image2->Picture().Assign(shown->Empty() ? nullptr : static_cast<const TGraphic*>(shown.get()));
        conversionShown_ = !shown->Empty();
    }
    estimateInstead.Dismiss();
    sizeText_ = ResultSizeText(out.Bytes.size(), sourceBytes_);
    distanceText_ = DistanceText(out.Distance, out.DistanceReduced) + ", qualité " + std::to_string(out.Quality);
    ShowResult();
}

void TPrincipalForm::ConversionGone() {
    // The flag has to change before the request, which reads it to decide between estimating and
    // clearing.
    conversionShown_ = false;
    RequestResultSize();
}

// --- Other windows -------------------------------------------------------------------

void TPrincipalForm::Image29Click() {
    const TPicture& working = Image1->PictureWorking();
    if (!HasPicture(working) || !InformationForm) return;
    // Filled before it is shown, since a modal window holds up this handler until it closes.
    InformationForm->Fill(working, OpenDialog1.FileName);
    InformationForm->ShowModal();
}

void TPrincipalForm::Image25Click() {
    if (MultipleForm) MultipleForm->ShowModal();
}

void TPrincipalForm::Image18Click() {
    if (ProposForm) ProposForm->ShowModal();
}

// Takes two pictures because what is on show and what goes to paper can differ. The first decides
// whether there is anything to print, the second is handed to the report. An empty pane ends the
// command before the question is asked.
void TPrincipalForm::PrintPane(const TPicture& shown, const TPicture& printed) {
    if (!HasPicture(shown)) return;
    if (ShowCenteredMessage(PrintQuestion, ui::TMsgDlgType::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes)
        return;
    if (!ReportImageForm) return;
    ui::TBusyCursor busy(this);
    ReportImageForm->SetPicture(&printed);
    ReportImageForm->Print();
}

// The left pane prints the original rather than the working picture on show. The right pane has
// one picture and passes it twice.
void TPrincipalForm::Image14Click() { PrintPane(Image1->PictureWorking(), Image1->PictureOriginal()); }

void TPrincipalForm::Image22Click() { PrintPane(Image2->Picture(), Image2->Picture()); }

}  // namespace vx
