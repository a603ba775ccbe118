// The main window: layout, slider labels, focus, quit, help and the print routing.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTimer>

#include "gui/GuiFixture.h"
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
    ASSERT_EQ(m.OpenDialog1.Filters.size(), 13u);
    EXPECT_EQ(m.OpenDialog1.Filters[0].Description, " Toutes les images (*.*)");
    EXPECT_EQ(m.OpenDialog1.Filters[12].Patterns, "*.wmf");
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
