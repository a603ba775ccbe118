// The main window: layout, slider labels, focus, quit, help and the print routing.
#include <set>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QFileInfo>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <map>
#include <QUrl>

#include "batch/Multiplier.h"
#include "gui/GuiFixture.h"
#include "platform/PictureFormats.h"
#include "toolkit/Application.h"

namespace vxtest {
namespace {

using vx::ui::TImage;

TEST_F(GuiTest, LayoutOfTheMainWindow) {
    vx::TPrincipalForm& m = Main();
    EXPECT_EQ(m.Client()->size(), QSize(770, 568));
    EXPECT_TRUE(m.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(m.palette().color(QPalette::Window), QColor(102, 94, 85));
    EXPECT_EQ(m.Image1->geometry(), QRect(40, 16, 321, 321));
    EXPECT_EQ(m.Image2->geometry(), QRect(409, 16, 321, 321));
    EXPECT_TRUE(m.Image1->Center() && m.Image1->Proportional() && !m.Image1->Stretch());
    EXPECT_TRUE(m.Image2->Center() && m.Image2->Proportional() && !m.Image2->Stretch());
    EXPECT_EQ(m.Panel1->geometry(), QRect(-3, 352, 777, 73));
    EXPECT_EQ(m.Label5->geometry(), QRect(0, 418, 770, 150));

    struct ButtonCase {
        TImage* button;
        QPoint pos;
        const char* hint;
    };
    const ButtonCase buttons[] = {
        {m.Image8, {369, 26}, " Ouvrir "},      {m.Image20, {369, 64}, " Convertir "},
        {m.Image23, {369, 102}, " Enregistrer "}, {m.Image29, {369, 140}, " Informer "},
        {m.Image25, {369, 178}, " Multiplier "}, {m.Image33, {369, 216}, ""},
        {m.Image18, {369, 254}, " A propos "},   {m.Image24, {369, 292}, " Quitter "},
        {m.Image6, {4, 64}, " Effacer "},        {m.Image31, {4, 102}, " Restaurer "},
        {m.Image4, {4, 140}, " Couper "},        {m.Image32, {4, 178}, " Copier "},
        {m.Image5, {4, 216}, " Coller "},        {m.Image14, {4, 254}, " Imprimer "},
        {m.Image17, {734, 64}, " Effacer "},     {m.Image26, {734, 102}, " Récupérer "},
        {m.Image7, {734, 140}, " Couper "},      {m.Image9, {734, 178}, " Copier "},
        {m.Image10, {734, 216}, " Coller "},     {m.Image22, {734, 254}, " Imprimer "},
    };
    for (const ButtonCase& b : buttons) {
        SCOPED_TRACE(b.hint);
        EXPECT_EQ(b.button->geometry(), QRect(b.pos, QSize(32, 32)));
        EXPECT_EQ(b.button->Hint(), QString::fromUtf8(b.hint));
        EXPECT_TRUE(b.button->toolTip().isEmpty());
        EXPECT_EQ(b.button->cursor().shape(), Qt::PointingHandCursor);
    }

    struct SliderCase {
        vx::ui::TExTrackBar* slider;
        QRect bounds;
        int max, ticks, labels, initial;
    };
    const SliderCase sliders[] = {
        {m.TrackBarCOMPRESS, {12, 22, 249, 41}, 100, 10, 10, 80},
        {m.TrackBarRESOLUTION, {264, 22, 249, 41}, 1200, 100, 200, 200},
        {m.TrackBarSCALE, {516, 22, 249, 41}, 100, 5, 10, 100},
    };
    for (const SliderCase& s : sliders) {
        SCOPED_TRACE(s.max);
        EXPECT_EQ(s.slider->geometry(), s.bounds);
        EXPECT_EQ(s.slider->minimum(), 0);
        EXPECT_EQ(s.slider->maximum(), s.max);
        EXPECT_EQ(s.slider->singleStep(), 10);
        EXPECT_EQ(s.slider->pageStep(), 2);
        EXPECT_EQ(s.slider->Frequency(), s.ticks);
        EXPECT_EQ(s.slider->LabelInterval(), s.labels);
        EXPECT_EQ(s.slider->Position(), s.initial);
    }
    EXPECT_EQ(m.TrackBarRESOLUTION->LabelledPositions(), (std::vector<int>{0, 200, 400, 600, 800, 1000, 1200}));
    // Tab order: quality, reduction, resolution.
    EXPECT_EQ(m.TrackBarCOMPRESS->nextInFocusChain(), m.TrackBarSCALE);
    EXPECT_EQ(m.TrackBarSCALE->nextInFocusChain(), m.TrackBarRESOLUTION);

    EXPECT_EQ(m.Label1->text(), "Compression");
    EXPECT_EQ(m.LabelCOMPRESSION->text(), "80 %");
    EXPECT_EQ(m.Label3->text(), "Résolution");
    EXPECT_EQ(m.LabelRESOLUTION->text(), "200 DPI");
    EXPECT_EQ(m.LabelSCALE->text(), "Réduction 100 %");
    EXPECT_EQ(m.LabelREDUCTION->text(), "");
    EXPECT_EQ(m.OpenDialog1.Title, " Ouvrir l' image ");
    ASSERT_EQ(m.OpenDialog1.Filters.size(), 25u);
    EXPECT_EQ(m.OpenDialog1.Filters[0].Description, " Toutes les images (*.*)");
    // "Toutes les images": the twelve endings of the list first, then every
    // other ending the program opens, each once.
    const std::string all = m.OpenDialog1.Filters[0].Patterns;
    EXPECT_EQ(all.rfind("*.bmp;*.emf;*.gif;*.jpg;*.pcd;*.pcx;*.png;*.psd;*.psp;*.tga;*.tif;*.wmf;", 0), 0u) << all;
    std::set<std::string> listed;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find(';', at), all.size());
        EXPECT_TRUE(listed.insert(all.substr(at, end - at)).second) << all.substr(at, end - at) << " twice";
        at = end + 1;
    }
    for (const vx::TFileFormat& f : vx::FileFormats()) {
        if (f.Extension.empty()) continue;
        EXPECT_EQ(listed.count("*." + f.Extension), 1u) << f.Extension;
    }
    for (const char* e : {"*.jpeg", "*.jpe", "*.jfif", "*.tiff", "*.heic", "*.webp", "*.jxl", "*.ppm"}) {
        if (!vx::FindReaderByExtension(std::string(e).substr(2))) continue;
        EXPECT_EQ(listed.count(e), 1u) << e;
    }
    EXPECT_EQ(m.OpenDialog1.Filters[12].Patterns, "*.wmf");
    // After the thirteen entries, one per format read through its library,
    // named by the format registry's description of its extensions.
    const struct {
        const char* description;
        const char* patterns;
    } added[] = {
        {" Images HEIF (*.HEIC;*.HEIF;*.HIF)", "*.heic;*.heif;*.hif"},
        {" Images AVIF (*.AVIF)", "*.avif"},
        {" Images WebP (*.WEBP)", "*.webp"},
        {" Images JPEG XL (*.JXL)", "*.jxl"},
        {" Fichiers RAW (*.DNG;*.CR2;*.CR3;*.NEF;*.ARW;*.ORF;*.RW2;*.RAF;*.PEF;*.SRW)",
         "*.dng;*.cr2;*.cr3;*.nef;*.arw;*.orf;*.rw2;*.raf;*.pef;*.srw"},
        {" Images JPEG 2000 (*.JP2;*.J2K;*.J2C;*.JPF;*.JPX)", "*.jp2;*.j2k;*.j2c;*.jpf;*.jpx"},
        // Further endings of formats read by the other readers.
        {" Fichier image JPEG (*.JPE;*.JFIF)", "*.jpe;*.jfif"},
        {" Images JPEG multi-images (la première) (*.MPO)", "*.mpo"},
        {" Images PNG animées (l'image par défaut) (*.APNG)", "*.apng"},
        {" Images Netpbm (*.PNM)", "*.pnm"},
        {" Images Netpbm PAM (*.PAM)", "*.pam"},
        {" Curseurs (*.CUR)", "*.cur"},
    };
    for (std::size_t i = 0; i < std::size(added); ++i) {
        const vx::ui::TDialogFilter& f = m.OpenDialog1.Filters[13 + i];
        SCOPED_TRACE(f.Description);
        EXPECT_EQ(f.Description, added[i].description);
        EXPECT_EQ(f.Patterns, added[i].patterns);
        // Every extension of the entry has the entry's description in the
        // registry.
        for (const QString& pattern : QString::fromStdString(f.Patterns).split(';')) {
            const std::string ext = pattern.mid(2).toStdString();
            std::string description;
            for (const vx::TFileFormat& format : vx::FileFormats())
                if (format.Extension == ext) description = format.Description;
            EXPECT_EQ(f.Description, " " + description + " (*." + QString::fromStdString(f.Patterns)
                                                                        .remove("*.")
                                                                        .toUpper()
                                                                        .replace(';', ";*.")
                                                                        .toStdString() +
                                         ")")
                << ext;
        }
    }
    EXPECT_EQ(m.OpenDialog1.DefaultExt, ".jpg");
    EXPECT_EQ(vx::ui::TPictureDialog::Placement(QRect(100, 200, 774, 572)), QPoint(151, 240));
}

TEST_F(GuiTest, SliderLabelsFollowTheirSliders) {
    vx::TPrincipalForm& m = Main();
    m.TrackBarCOMPRESS->SetPosition(35);
    m.TrackBarRESOLUTION->SetPosition(1200);
    EXPECT_EQ(m.LabelCOMPRESSION->text(), "35 %");
    EXPECT_EQ(m.LabelRESOLUTION->text(), "1200 DPI");

    // Without a picture the target size keeps its text.
    m.TrackBarSCALE->SetPosition(50);
    EXPECT_EQ(m.LabelSCALE->text(), "Réduction 50 %");
    EXPECT_EQ(m.LabelREDUCTION->text(), "");

    OpenThroughDialog(WritePatternBmp(dir.File("p.bmp"), 640, 480));
    EXPECT_EQ(m.LabelREDUCTION->text(), "640 x 480 pixels");
    m.TrackBarSCALE->SetPosition(4);
    EXPECT_EQ(m.LabelREDUCTION->text(), "25 x 19 pixels");  // both sides scaled independently

    // Restore: each slider that moves updates its labels; one already in place changes nothing.
    m.LabelRESOLUTION->setText("unchanged");
    m.TrackBarRESOLUTION->SetPosition(200);
    m.LabelRESOLUTION->setText("unchanged");
    m.Image31->Click();
    EXPECT_EQ(m.LabelSCALE->text(), "Réduction 100 %");
    EXPECT_EQ(m.LabelREDUCTION->text(), "640 x 480 pixels");
    EXPECT_EQ(m.LabelCOMPRESSION->text(), "80 %");
    EXPECT_EQ(m.LabelRESOLUTION->text(), "unchanged");
}

TEST_F(GuiTest, SlidersHandTheFocusToThePanel) {
    vx::TPrincipalForm& m = Main();
    m.show();
    QApplication::setActiveWindow(&m);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), m.Panel1);
    for (vx::ui::TExTrackBar* s : {m.TrackBarCOMPRESS, m.TrackBarRESOLUTION, m.TrackBarSCALE}) {
        s->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), m.Panel1);
    }
    m.hide();
}

TEST_F(GuiTest, QuitAsksAndOnlyYesTerminates) {
    vx::TPrincipalForm& m = Main();
    OpenThroughDialog(WritePatternBmp(dir.File("p.bmp"), 20, 10));
    answer = vx::ui::mrNo;
    m.Image24->Click();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Voulez-vous vraiment quitter le programme ?           ");
    EXPECT_FALSE(m.TerminateRequested());
    EXPECT_FALSE(m.Image1->PictureWorking().Empty());

    // A right click on a pane, a slider label or the banner asks the same question.
    for (QWidget* target : {static_cast<QWidget*>(m.Image2), static_cast<QWidget*>(m.LabelSCALE),
                            static_cast<QWidget*>(m.Label5)}) {
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(target, &e);
    }
    EXPECT_EQ(questions.size(), 4u);
    EXPECT_FALSE(m.TerminateRequested());

    // A real left click on the quit button, answered Yes.
    answer = vx::ui::mrYes;
    const QPointF at(16, 16);
    QMouseEvent press(QEvent::MouseButtonPress, at, m.Image24->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, m.Image24->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(m.Image24, &press);
    QApplication::sendEvent(m.Image24, &release);
    EXPECT_EQ(questions.size(), 5u);
    EXPECT_TRUE(m.TerminateRequested());
}

TEST_F(GuiTest, PrintAsksFirstAndNeverForAnEmptyPane) {
    vx::TPrincipalForm& m = Main();
    m.Image14->Click();
    m.Image22->Click();
    EXPECT_TRUE(questions.empty());

    OpenThroughDialog(WritePatternBmp(dir.File("p.bmp"), 20, 10));
    answer = vx::ui::mrNo;
    m.Image14->Click();
    m.Image26->Click();  // something in the right pane too
    answer = vx::ui::mrYes;
    m.Image22->Click();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0], "Voulez-vous vraiment imprimer cette image ?            ");
    EXPECT_EQ(questions[1], questions[0]);
    EXPECT_TRUE(errors.empty());
    // Only the answer Yes printed, one page, on the test program's PDF printer.
    ASSERT_EQ(printed.size(), 1u);
    std::string info;
    ASSERT_EQ(RunProgram({"/usr/bin/pdfinfo", printed[0]}, &info), 0);
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
}

TEST_F(GuiTest, HelpShowsTheIndexAndF1TheWindowsPage) {
    vx::TPrincipalForm& m = Main();
    m.Image33->Click();
    EXPECT_TRUE(m.HHComp1->isVisible());
    EXPECT_EQ(m.HHComp1->CurrentPage(), "index.html");
    m.HelpKey();
    EXPECT_EQ(m.HHComp1->CurrentPage(), "fenetre-principale.html");
    m.HHComp1->CloseAll();
    EXPECT_FALSE(m.HHComp1->isVisible());
}

TEST_F(GuiTest, AboutAndInformationWindowsCloseOnARightClick) {
    QTimer::singleShot(0, [] {
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
        QApplication::sendEvent(vx::ProposForm->Image3, &e);  // the title artwork too
    });
    Main().Image18->Click();
    EXPECT_FALSE(vx::ProposForm->isVisible());
    EXPECT_EQ(vx::ProposForm->Client()->size(), QSize(401, 236));
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// Each shortcut runs the command of its button: the table names the keys and
// what the command leaves behind.
TEST_F(GuiTest, ShortcutsRunTheirCommands) {
    vx::TPrincipalForm& m = Main();
    m.show();
    QApplication::setActiveWindow(&m);
    QApplication::processEvents();
    const std::string picture = WritePatternBmp(dir.File("p.bmp"), 64, 48);
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
        // The window manager gives the focus back to the main window when a
        // modal window closes; the offscreen platform needs telling.
        QApplication::setActiveWindow(&m);
        QTest::keyClick(&m, key, mods);
        QApplication::processEvents();
    };

    // Ctrl+O: the open dialog, then the picture in the left pane.
    dialogAnswers.push_back(picture);
    press(Qt::Key_O);
    ASSERT_EQ(dialogsShown.size(), 1u);
    EXPECT_EQ(dialogsShown[0].Title, " Ouvrir l' image ");
    EXPECT_EQ(m.Image1->PictureWorking().Width(), 64);

    // Ctrl+Entrée (main keyboard and keypad): the conversion in the right pane.
    m.TrackBarSCALE->SetPosition(50);
    press(Qt::Key_Return);
    EXPECT_EQ(m.Image2->Picture().Width(), 32);
    m.Image17->Click();
    press(Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(m.Image2->Picture().Width(), 32);

    // Ctrl+S: the save dialog, then the file.
    dialogAnswers.push_back(dir.File("out.jpg"));
    press(Qt::Key_S);
    ASSERT_EQ(dialogsShown.size(), 2u);
    EXPECT_EQ(dialogsShown[1].Kind, vx::ui::TPictureDialog::TKind::Save);
    EXPECT_TRUE(FileExists(dir.File("out.jpg")));
    // Ctrl+Maj+S: the size box, then the save dialog and the file.
    numberAnswers.push_back(500);
    dialogAnswers.push_back(dir.File("max.jpg"));
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(numbersAsked.size(), 1u);
    ASSERT_EQ(dialogsShown.size(), 3u);
    EXPECT_TRUE(FileExists(dir.File("max.jpg")));

    // Ctrl+C and Ctrl+X act on the left pane by default...
    QGuiApplication::clipboard()->clear();
    press(Qt::Key_C);
    EXPECT_EQ(QGuiApplication::clipboard()->image().width(), 64);
    press(Qt::Key_X);
    EXPECT_TRUE(m.Image1->PictureWorking().Empty());
    // ... and Ctrl+V pastes there.
    press(Qt::Key_V);
    EXPECT_EQ(m.Image1->PictureWorking().Width(), 64);

    // With the right pane focused, the same keys act on it.
    m.Image2->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(m.RightPaneFocused());
    press(Qt::Key_C);
    EXPECT_EQ(QGuiApplication::clipboard()->image().width(), 32);
    press(Qt::Key_X);
    EXPECT_TRUE(m.Image2->Picture().Empty());
    EXPECT_EQ(m.Image1->PictureWorking().Width(), 64);
    press(Qt::Key_V);
    EXPECT_EQ(m.Image2->Picture().Width(), 32);

    // Ctrl+P: the print question for the focused pane (answered No: nothing printed).
    answer = vx::ui::mrNo;
    press(Qt::Key_P);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], vx::TPrincipalForm::PrintQuestion);
    EXPECT_TRUE(printed.empty());

    // Ctrl+I and Ctrl+B: the information and batch windows, modal.
    // (Plain variables rather than a structured binding: clang 14 cannot
    // capture a binding in a lambda.)
    for (const auto& entry : {std::pair<Qt::Key, QWidget*>{Qt::Key_I, vx::InformationForm},
                              std::pair<Qt::Key, QWidget*>{Qt::Key_B, vx::MultipleForm}}) {
        const Qt::Key key = entry.first;
        QWidget* const window = entry.second;
        bool shown = false;
        QTimer::singleShot(0, [&shown, window] {
            shown = window->isVisible();
            static_cast<vx::ui::TForm*>(window)->Close();
        });
        press(key);
        EXPECT_TRUE(shown) << window->metaObject()->className();
    }

    // Ctrl+Q: the quit question; No keeps the program.
    press(Qt::Key_Q);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1], vx::TPrincipalForm::QuitQuestion);
    EXPECT_FALSE(m.TerminateRequested());
    answer = vx::ui::mrYes;
    press(Qt::Key_Q);
    EXPECT_TRUE(m.TerminateRequested());
    EXPECT_TRUE(errors.empty());
    m.hide();
}

// A file dropped from a file manager opens as Open does; a folder does not.
TEST_F(GuiTest, AFileDroppedOnTheWindowOpens) {
    vx::TPrincipalForm& m = Main();
    const std::string picture = WritePatternBmp(dir.File("dropped.bmp"), 30, 20);
    m.TrackBarSCALE->SetPosition(40);
    m.Image2->Picture().Assign(m.Image1->PictureWorking().Graphic());
    auto drag = [](const std::string& path) {
        auto mime = std::make_unique<QMimeData>();
        mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        return mime;
    };
    const std::unique_ptr<QMimeData> folder = drag(dir.Path());
    QDragEnterEvent enterFolder(QPoint(5, 5), Qt::CopyAction, folder.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&m, &enterFolder);
    EXPECT_FALSE(enterFolder.isAccepted());

    const std::unique_ptr<QMimeData> file = drag(picture);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, file.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&m, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, file.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&m, &drop);
    EXPECT_EQ(m.Image1->PictureWorking().Width(), 30);
    EXPECT_EQ(m.OpenDialog1.FileName, picture);
    EXPECT_EQ(m.LabelREDUCTION->text(), "30 x 20 pixels");
    EXPECT_EQ(m.TrackBarSCALE->Position(), 100);
    EXPECT_TRUE(m.Image2->Picture().Empty());
    EXPECT_TRUE(dialogsShown.empty());
}

// Open reads a PNG saved as .jpg as the PNG it is and a JPEG cut inside its
// data as the part that decoded; the information line under the right pane
// names the file and says so. A file opened cleanly leaves the line empty.
TEST_F(GuiTest, OpenSaysWhenAFileIsMisnamedOrCutShort) {
    vx::TPrincipalForm& m = Main();
    const std::string data = VX_TEST_DATA;
    const struct {
        std::string file;
        int width;
        std::string line;
    } cases[] = {
        {data + "/endings/png-saved-as.jpg", 4, "png-saved-as.jpg est en réalité une image PNG"},
        {data + "/jpeg/cut.jpg", 64, "cut.jpg : fichier JPEG tronqué"},
        {data + "/jpeg/whole.jpg", 64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        OpenThroughDialog(c.file);
        EXPECT_EQ(m.Image1->PictureWorking().Width(), c.width);
        EXPECT_EQ(m.LabelRESULT->text().toStdString(), c.line);
    }
}

// The windows have no title bar: a left-button drag on the background or the
// banner moves them; a drag that starts on a pane does not.
TEST_F(GuiTest, ADragOnTheBackgroundMovesTheWindow) {
    vx::TPrincipalForm& m = Main();
    m.show();
    QApplication::processEvents();
    auto drag = [&](QWidget* from, QPoint delta) {
        const QPoint start(10, 10);
        const QPoint g = from->mapToGlobal(start);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(start), QPointF(g), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(from, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(start + delta), QPointF(g + delta), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(from, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(start + delta), QPointF(g + delta), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(from, &release);
    };
    for (QWidget* background : {m.Client(), static_cast<QWidget*>(m.Label5), static_cast<QWidget*>(m.Image3)}) {
        SCOPED_TRACE(background->metaObject()->className());
        const QPoint before = m.pos();
        drag(background, QPoint(25, 12));
        EXPECT_EQ(m.pos(), before + QPoint(25, 12));
    }
    const QPoint before = m.pos();
    drag(m.Image2, QPoint(25, 12));
    EXPECT_EQ(m.pos(), before);
    m.hide();
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// The help's main-window page shows the picture of each of the twenty
// buttons and of the "Plus" icon (the same artwork) and lists every shortcut.
TEST_F(GuiTest, TheHelpPageShowsEveryButtonAndShortcut) {
    vx::TPrincipalForm& m = Main();
    m.HelpKey();
    QTextBrowser* browser = m.HHComp1->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    const QString html = browser->toHtml();
    QTextDocument* doc = browser->document();
    std::map<QString, int> pictures;  // artwork name -> images of it on the page
    for (QTextBlock b = doc->begin(); b != doc->end(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextImageFormat f = it.fragment().charFormat().toImageFormat();
            if (!f.isValid()) continue;
            const QUrl url = doc->baseUrl().resolved(QUrl(f.name()));
            const QVariant image = doc->resource(QTextDocument::ImageResource, url);
            EXPECT_FALSE(qvariant_cast<QImage>(image).isNull()) << url.toString().toStdString();
            ++pictures[QFileInfo(url.path()).fileName()];
        }
    std::map<QString, int> buttons;
    for (vx::ui::TImage* b : {m.Image8, m.Image20, m.Image23, m.Image29, m.Image25, m.Image33, m.Image18,
                              m.Image24, m.Image6, m.Image31, m.Image4, m.Image32, m.Image5, m.Image14,
                              m.Image17, m.Image26, m.Image7, m.Image9, m.Image10, m.Image22,
                              static_cast<vx::ui::TImage*>(m.Plus)})
        ++buttons[QFileInfo(b->PictureResource()).fileName()];
    EXPECT_EQ(pictures, buttons);
    const QString text = doc->toPlainText();
    for (const char* keys : {"Ctrl+O", "Ctrl+Entrée", "Ctrl+S", "Ctrl+Maj+S", "Ctrl+C", "Ctrl+X", "Ctrl+V", "Ctrl+P",
                             "Ctrl+I", "Ctrl+B", "Ctrl+Q", "F1", "Échap"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(keys))) << keys;
    m.HHComp1->CloseAll();
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// A pane reached with Tab shows a dotted frame (the keys then act on it); a
// click gives it the focus without the frame; leaving it removes the frame.
TEST_F(GuiTest, APaneReachedByTabShowsItHasTheFocus) {
    vx::TPrincipalForm& m = Main();
    m.show();
    QApplication::setActiveWindow(&m);
    QApplication::processEvents();
    m.Image2->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(m.RightPaneFocused());
    EXPECT_TRUE(m.Image2->ShowsFocusFrame());
    m.Panel1->setFocus();
    EXPECT_FALSE(m.RightPaneFocused());
    EXPECT_FALSE(m.Image2->ShowsFocusFrame());
    m.Image2->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(m.RightPaneFocused());
    EXPECT_FALSE(m.Image2->ShowsFocusFrame());
    m.hide();
}

}  // namespace
}  // namespace vxtest
