// What the windows offer beyond their own buttons and the mends around them:
// the "Plus" menus and the settings file, the progress of a batch run, the
// default button of the questions that replace files, the mouse wheel over
// the sliders and Escape in the windows that only show something.
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWheelEvent>
#include <sys/stat.h>

#include "app/Credits.h"
#include "batch/Multiplier.h"
#include "convert/BatchRun.h"
#include "gui/GuiFixture.h"
#include "platform/Jpeg.h"
#include "toolkit/Additions.h"

namespace vxtest {
namespace {

void PressEscape(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

class AdditionsTest : public BatchGuiTest {
protected:
    std::string SettingsText() {
        QFile f(QString::fromStdString(vx::ui::TAdditionSettings::FilePath()));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll().toStdString();
    }
};

// One icon per window, its hint shown, over no other control.
TEST_F(AdditionsTest, EachWindowHasOnePlusIconInFreeSpace) {
    struct Window {
        const char* name;
        QWidget* client;
        vx::ui::TPlusButton* plus;
    };
    const Window windows[] = {{"main", Main().Client(), Main().Plus}, {"batch", Batch().Client(), Batch().Plus}};
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(w.client->findChildren<vx::ui::TPlusButton*>().size(), 1);
        EXPECT_EQ(w.plus->toolTip(), "Plus");
        EXPECT_EQ(w.plus->Hint(), " Plus ");
        EXPECT_TRUE(w.client->rect().contains(w.plus->geometry()));
        for (QWidget* other : w.client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (other == w.plus || other->isHidden()) continue;
            EXPECT_FALSE(other->geometry().intersects(w.plus->geometry()))
                << other->metaObject()->className() << " " << other->objectName().toStdString();
        }
    }
}

// The other-formats option: off at first, remembered in the settings file
// across windows, which holds nothing else the windows keep.
TEST_F(AdditionsTest, TheBatchOptionIsRememberedAndIsTheOnlySetting) {
    vx::TMultiplierForm* f = &Batch();
    ASSERT_EQ(f->Plus->Menu()->actions().size(), 1);
    QAction* option = f->Plus->Menu()->actions()[0];
    EXPECT_EQ(option->text(), QString::fromUtf8(vx::TMultiplierForm::AllFormatsCommand));
    EXPECT_TRUE(option->isCheckable());
    EXPECT_FALSE(option->isChecked());
    EXPECT_FALSE(f->Plus->Option(vx::TMultiplierForm::AllFormatsKey));

    f->TrackBarCOMPRESS->SetPosition(55);
    Main().TrackBarRESOLUTION->SetPosition(300);
    option->trigger();
    EXPECT_TRUE(f->Plus->Option(vx::TMultiplierForm::AllFormatsKey));
    const std::string text = SettingsText();
    EXPECT_NE(text.find("allFormats=true"), std::string::npos) << text;
    EXPECT_EQ(text.find("55"), std::string::npos) << text;
    EXPECT_EQ(text.find("300"), std::string::npos) << text;

    // A new start of the program (its windows made again) finds it checked.
    vx::DestroyForms();
    vx::CreateForms();
    f = &Batch();
    EXPECT_TRUE(f->Plus->Menu()->actions()[0]->isChecked());
    f->Plus->Menu()->actions()[0]->trigger();
    vx::DestroyForms();
    vx::CreateForms();
    EXPECT_FALSE(Batch().Plus->Option(vx::TMultiplierForm::AllFormatsKey));
}

TEST_F(AdditionsTest, SettingsFileFollowsXdgConfigHome) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/somewhere/conf");
        EXPECT_EQ(vx::ui::TAdditionSettings::FilePath(), "/somewhere/conf/veloximag/veloximag.ini");
    }
    ScopedEnv home("HOME", "/home/u");
    for (const char* value : {"", "relative/conf"}) {
        ScopedEnv xdg("XDG_CONFIG_HOME", value);
        EXPECT_EQ(vx::ui::TAdditionSettings::FilePath(), "/home/u/.config/veloximag/veloximag.ini") << value;
    }
}

TEST_F(AdditionsTest, SettingsValuesThatCannotBeReadGiveTheDefault) {
    const std::string path = vx::ui::TAdditionSettings::FilePath();
    ::mkdir(dir.File("config").c_str(), 0777);
    ::mkdir(dir.File("config/veloximag").c_str(), 0777);
    WriteText(path, "[main]\nmaxSizeKo=abc\n[batch]\nallFormats=peut-etre\n");
    EXPECT_EQ(vx::ui::TAdditionSettings::Int("main/maxSizeKo", 200), 200);
    EXPECT_FALSE(vx::ui::TAdditionSettings::Bool("batch/allFormats", false));
    EXPECT_TRUE(vx::ui::TAdditionSettings::Bool("batch/allFormats", true));
    vx::ui::TAdditionSettings::SetInt("main/maxSizeKo", 350);
    EXPECT_EQ(vx::ui::TAdditionSettings::Int("main/maxSizeKo", 200), 350);
}

TEST(BatchProgressText, Texts) {
    const struct {
        int number, total;
        const char* file;
        const char* destination;
        const char* expected;
    } cases[] = {
        {12, 300, "photo.png", "/home/u/t/vignettes", "12 / 300 : photo.png -> ~/t/vignettes"},
        {1, 1, "a.bmp", "/home/u", "1 / 1 : a.bmp -> ~"},
        {1, 2, "a.bmp", "/home/user2/x", "1 / 2 : a.bmp -> /home/user2/x"},
        {2, 2, "b.gif", "/mnt/out", "2 / 2 : b.gif -> /mnt/out"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vx::BatchProgressText(c.number, c.total, c.file, c.destination, "/home/u"), c.expected);

    const struct {
        int converted, unreadable;
        bool stopped;
        const char* expected;
    } ends[] = {
        {300, 2, false, "300 images converties, 2 illisibles"},
        {1, 1, false, "1 image convertie, 1 illisible"},
        {0, 0, false, "0 image convertie, 0 illisible"},
        {4, 0, true, "Conversion arrêtée : 4 images converties, 0 illisible"},
    };
    for (const auto& e : ends) {
        vx::TBatchSummary s;
        s.Started = true;
        s.Converted = e.converted;
        s.Unreadable = e.unreadable;
        s.Stopped = e.stopped;
        EXPECT_EQ(vx::BatchSummaryText(s), e.expected);
    }
}

// While a run lasts the strip names the file being converted, so an error
// box belongs to the file it shows; the outcome stays until the next command.
TEST_F(AdditionsTest, TheStripShowsTheFileOfEachMessageThenTheOutcome) {
    ScopedEnv home("HOME", dir.Path());
    const std::string source = dir.File("t");
    ASSERT_EQ(::mkdir(source.c_str(), 0777), 0);
    WritePatternBmp(source + "/a.bmp", 16, 12);
    WriteFileBytes(source + "/b.bmp", {'B', 'M', 0});
    WritePatternBmp(source + "/c.bmp", 16, 12);
    vx::TMultiplierForm& f = Batch();
    OpenFolder(source);
    EXPECT_TRUE(f.ProgressStrip->isHidden());

    std::vector<std::string> stripAtMessage;
    std::vector<std::string> stripAtFile;
    vx::ui::SetMessageAnswer([&](const std::string& text) {
        questions.push_back(text);
        if (text == vx::batchmsg::UnknownFormat) stripAtMessage.push_back(f.ProgressStrip->text().toStdString());
        return vx::ui::mrYes;
    });
    f.Image18->Click();
    ASSERT_EQ(stripAtMessage.size(), 1u);
    EXPECT_NE(stripAtMessage[0].find(" / 3 : b.bmp -> ~/t/vignettes"), std::string::npos) << stripAtMessage[0];
    EXPECT_TRUE(f.ProgressStrip->isVisible() || !f.isVisible());
    EXPECT_EQ(f.ProgressStrip->text(), "2 images converties, 1 illisible");
    EXPECT_FALSE(f.ProgressStrip->isHidden());
    // The texts of the run itself are those it always had.
    EXPECT_EQ(questions, (std::vector<std::string>{vx::batchmsg::ConfirmRun, vx::batchmsg::UnknownFormat}));
    EXPECT_TRUE(errors.empty());

    // The sliders are no command; a button is.
    f.TrackBarSCALE->SetPosition(40);
    EXPECT_EQ(f.ProgressStrip->text(), "2 images converties, 1 illisible");
    f.Image8->Click();
    EXPECT_TRUE(f.ProgressStrip->isHidden());
    EXPECT_EQ(f.ProgressStrip->text(), "");
}

// An error that ends a run leaves the strip on the file it belongs to.
TEST_F(AdditionsTest, AnErrorThatEndsTheRunLeavesTheStripOnItsFile) {
    ASSERT_EQ(::mkdir(dir.File("dossier.bmp").c_str(), 0777), 0);
    vx::TMultiplierForm& f = Batch();
    OpenFolder(dir.Path());
    answer = vx::ui::mrYes;
    f.Image18->Click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(f.ProgressStrip->text().indexOf("1 / 1 : dossier.bmp -> "), -1) << f.ProgressStrip->text().toStdString();
    EXPECT_FALSE(f.Running());
}

// Escape during a run stops it after the file being converted; outside a
// run it does nothing to the batch window.
TEST_F(AdditionsTest, EscapeStopsTheRunAfterTheCurrentFile) {
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WriteFileBytes(dir.File(name), {'B', 'M', 0});
    vx::TMultiplierForm& f = Batch();
    OpenFolder(dir.Path());
    int messages = 0;
    std::string stripAfterEscape;
    vx::ui::SetMessageAnswer([&](const std::string& text) {
        if (text == vx::batchmsg::UnknownFormat && ++messages == 1) {
            PressEscape(&f);
            stripAfterEscape = f.ProgressStrip->text().toStdString();
        }
        return vx::ui::mrYes;
    });
    f.Image18->Click();
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(f.LVStatus->topLevelItemCount(), 1);
    EXPECT_NE(stripAfterEscape.find("1 / 3 : "), std::string::npos) << stripAfterEscape;
    EXPECT_NE(stripAfterEscape.find("(arrêt après ce fichier)"), std::string::npos) << stripAfterEscape;
    EXPECT_EQ(f.ProgressStrip->text(), "Conversion arrêtée : 0 image convertie, 1 illisible");
    EXPECT_FALSE(f.Running());

    // The next run goes to its end again.
    messages = 10;
    f.Image18->Click();
    EXPECT_EQ(f.LVStatus->topLevelItemCount(), 3);
    EXPECT_EQ(f.ProgressStrip->text(), "0 image convertie, 3 illisibles");
}

// Enter alone answers Non to a question that replaces files: the real box,
// its default button, and Enter pressed in it.
TEST_F(AdditionsTest, EnterAloneAnswersNoWhereFilesWouldBeReplaced) {
    vx::TPrincipalForm& m = Main();
    const std::string photo = dir.File("photo.jpg");
    const auto original = vx::EncodeJpeg(PatternBitmap(40, 30), 90);
    WriteFileBytes(photo, original);
    WritePatternBmp(dir.File("x.bmp"), 8, 8);
    OpenThroughDialog(photo);
    OpenFolder(dir.Path());

    struct Case {
        const char* what;
        const char* question;
        std::function<void()> ask;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"Save over the opened picture", vx::TPrincipalForm::ReplaceQuestion,
         [&] {
             dialogAnswers.push_back(photo);
             m.Image23->Click();
         },
         [&] { EXPECT_EQ(ReadFileBytes(photo), original); }},
        {"the batch run", vx::batchmsg::ConfirmRun, [&] { Batch().Image18->Click(); },
         [&] { EXPECT_FALSE(FileExists(dir.File("vignettes"))); }},
    };
    vx::ui::SetMessageAnswer({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string asked, defaultButton;
        QTimer::singleShot(100, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    asked = box->text().toStdString();
                    if (box->defaultButton()) defaultButton = box->defaultButton()->text().toStdString();
                    QTest::keyClick(box, Qt::Key_Return);
                }
        });
        c.ask();
        EXPECT_EQ(asked, c.question);
        EXPECT_EQ(defaultButton, "&Non");
        c.check();
    }
    EXPECT_TRUE(errors.empty());
}

// One wheel notch moves a slider to the next multiple of its line size, so
// positions a drag cannot land on are reached; the slider still does not
// keep the focus.
TEST_F(AdditionsTest, TheWheelMovesASliderOneStep) {
    vx::TPrincipalForm& m = Main();
    m.show();
    QApplication::setActiveWindow(&m);
    const struct {
        vx::ui::TExTrackBar* slider;
        int from;
        std::vector<int> deltas;  // wheel turns, 120 per notch
        int to;
    } cases[] = {
        {m.TrackBarRESOLUTION, 291, {120}, 300},  {m.TrackBarRESOLUTION, 296, {-120}, 290},
        {m.TrackBarRESOLUTION, 300, {120}, 310},  {m.TrackBarRESOLUTION, 300, {240}, 320},
        {m.TrackBarRESOLUTION, 1195, {120}, 1200}, {m.TrackBarRESOLUTION, 1200, {120}, 1200},
        {m.TrackBarCOMPRESS, 5, {-120}, 0},        {m.TrackBarCOMPRESS, 0, {-360}, 0},
        {m.TrackBarCOMPRESS, 85, {60, 60}, 90},    {m.TrackBarCOMPRESS, 85, {60}, 85},
        {m.TrackBarSCALE, 100, {-120, -120}, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        c.slider->SetPosition(c.from);
        const QPoint at(40, 10);
        for (int d : c.deltas) {
            QWheelEvent wheel(QPointF(at), QPointF(c.slider->mapToGlobal(at)), QPoint(), QPoint(0, d), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(c.slider, &wheel);
        }
        EXPECT_EQ(c.slider->Position(), c.to);
        EXPECT_NE(QApplication::focusWidget(), c.slider);
    }
    m.TrackBarRESOLUTION->SetPosition(291);
    QWheelEvent wheel(QPointF(40, 10), QPointF(m.TrackBarRESOLUTION->mapToGlobal(QPoint(40, 10))), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m.TrackBarRESOLUTION, &wheel);
    EXPECT_EQ(m.LabelRESOLUTION->text(), "300 DPI");
    m.hide();
}

// Escape closes the windows that only show something; the help too.
TEST_F(AdditionsTest, EscapeClosesTheInformationAboutAndHelpWindows) {
    vx::TPrincipalForm& m = Main();
    WritePatternBmp(dir.File("a.bmp"), 8, 8);
    OpenThroughDialog(dir.File("a.bmp"));
    const struct {
        const char* what;
        vx::ui::TForm* window;
        vx::ui::TImage* button;
    } modal[] = {{"information", vx::InformationForm, m.Image29}, {"about", vx::ProposForm, m.Image18}};
    for (const auto& w : modal) {
        SCOPED_TRACE(w.what);
        bool closedByEscape = false;
        QTimer::singleShot(50, [&] {
            PressEscape(w.window->Client());
            closedByEscape = !w.window->isVisible();
            if (!closedByEscape) w.window->Close();
        });
        w.button->Click();
        EXPECT_TRUE(closedByEscape);
    }
    m.HelpKey();
    ASSERT_TRUE(m.HHComp1->isVisible());
    QTest::keyClick(m.HHComp1->findChild<QTextBrowser*>(), Qt::Key_Escape);
    EXPECT_FALSE(m.HHComp1->isVisible());
}

// Without configured credits the windows name the program and show no
// address: no placeholder anywhere a user sees.
TEST_F(AdditionsTest, WithoutConfiguredCreditsNoAddressIsShown) {
    if (!vx::credits::Email().empty() || !vx::credits::WebsiteUrl().empty())
        GTEST_SKIP() << "this build has configured addresses";
    EXPECT_TRUE(Main().AsUrlLabel3->isHidden());
    EXPECT_TRUE(vx::ProposForm->AsUrlLabel2->isHidden());
    EXPECT_TRUE(vx::ProposForm->AsUrlLabel3->isHidden());
    EXPECT_TRUE(vx::ProposForm->Label1->isHidden());
    EXPECT_TRUE(vx::ProposForm->Label4->isHidden());
    EXPECT_NE(Main().Label38->text().indexOf("VELOXIMAG"), -1);
    EXPECT_NE(vx::ProposForm->Label5->text().indexOf("VELOXIMAG"), -1);
    for (vx::ui::TForm* form : std::initializer_list<vx::ui::TForm*>{&Main(), vx::ProposForm, vx::InformationForm,
                                                                       &Batch()})
        for (QLabel* label : form->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(form)) continue;
            EXPECT_EQ(label->text().indexOf("example", 0, Qt::CaseInsensitive), -1) << label->text().toStdString();
            EXPECT_EQ(label->text().indexOf("@"), -1) << label->text().toStdString();
        }
}

}  // namespace
}  // namespace vxtest
