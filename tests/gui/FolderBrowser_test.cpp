// The folder browser driven as a user drives it: names typed into its line
// and Enter, a folder appearing behind its back, and the answers it may give.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

#include "GuiFixture.h"
#include "batch/Multiplier.h"
#include "convert/BatchRun.h"

namespace {

using vxtest::ScopedEnv;

QFileDialog* OpenBrowser() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Types text into the browser's name line and presses Enter; a box the
// browser raises over itself is closed.
void TypeAndEnter(QFileDialog* dialog, const QString& text) {
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTimer::singleShot(300, dialog, [dialog] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != dialog) modal->close();
    });
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();
}

class FolderBrowserTest : public vxtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        vx::SetFolderBrowserAnswer({});
        ::mkdir(dir.File("t").c_str(), 0777);
    }
};

// One user session: each step types a name and presses Enter, optionally
// after creating a folder from outside; the browser must stay open until a
// name leads to an existing folder, and then answer exactly that folder.
struct Step {
    const char* typed;
    const char* createBefore;  // relative to home, or null
};
struct Session {
    const char* what;
    std::vector<Step> steps;
    const char* answer;  // relative to home; null: the browser is still open after the steps
};

TEST_F(FolderBrowserTest, TypedNamesLeadToTheFolderTyped) {
    const Session sessions[] = {
        {"missing folder, created, typed with a slash",
         {{"~/t/nd1", nullptr}, {"~/t/nd1/", "t/nd1"}},
         "t/nd1"},
        {"missing folder, then its parent",
         {{"~/t/nd2", nullptr}, {"~/t/nd2/", nullptr}, {"~/t/", nullptr}},
         "t"},
        {"missing folder stays open", {{"~/t/nd3", nullptr}, {"~/t/nd3/", nullptr}}, nullptr},
        {"absolute name", {{"@/t", nullptr}}, "t"},
        {"relative to the folder shown (home)", {{"t", nullptr}}, "t"},
        {"dots", {{"~/t/../t/./", nullptr}}, "t"},
    };
    for (const Session& s : sessions) {
        SCOPED_TRACE(s.what);
        ScopedEnv home("HOME", dir.Path());
        bool stillOpen = false;
        QTimer::singleShot(100, [&] {
            QFileDialog* d = OpenBrowser();
            ASSERT_NE(d, nullptr);
            for (const Step& step : s.steps) {
                if (step.createBefore) ::mkdir(dir.File(step.createBefore).c_str(), 0777);
                QString typed = QString::fromUtf8(step.typed);
                typed.replace('@', QString::fromStdString(dir.Path()));
                TypeAndEnter(d, typed);
                if (!d->isVisible()) break;
            }
            stillOpen = d->isVisible();
            if (stillOpen) d->reject();
        });
        const std::string chosen = vx::BrowseForFolder("Sélectionner le répertoire de destination");
        if (s.answer) {
            EXPECT_FALSE(stillOpen);
            EXPECT_EQ(chosen, dir.File(s.answer));
        } else {
            EXPECT_TRUE(stillOpen);
            EXPECT_EQ(chosen, "");
        }
    }
}

TEST(FolderBrowserRule, ResolveTypedFolder) {
    const struct {
        const char* typed;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"  ", ""},
        {"~", "/home/u"},
        {"~/", "/home/u"},
        {"~/t/nd1/", "/home/u/t/nd1"},
        {"photos", "/shown/photos"},
        {"../x", "/x"},
        {"/abs//dir/", "/abs/dir"},
        {"/", "/"},
        {"~user", "/shown/~user"},  // not the home of another user: a plain name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(vx::ResolveTypedFolder(c.typed, "/shown", "/home/u"), c.expected);
    }
}

TEST_F(FolderBrowserTest, AnswersThatAreNoFolderAreRefused) {
    vxtest::WriteText(dir.File("file.txt"), "x");
    const std::string answers[] = {"", "relative/dir", "t", dir.File("missing"), dir.File("file.txt")};
    for (const std::string& a : answers) {
        SCOPED_TRACE(a);
        vx::SetFolderBrowserAnswer([&](const std::string&) { return a; });
        EXPECT_EQ(vx::BrowseForFolder("x"), "");
    }
    vx::SetFolderBrowserAnswer([&](const std::string&) { return dir.File("t"); });
    EXPECT_EQ(vx::BrowseForFolder("x"), dir.File("t"));
    vx::SetFolderBrowserAnswer({});
}

// Whatever the folder fields hold, a run writes only into an absolute
// folder: a relative destination is refused as not valid, nothing is
// created in the program's current folder.
TEST_F(FolderBrowserTest, ARunWritesOnlyIntoAnAbsoluteFolder) {
    vx::TMultiplierForm& f = *vx::MultipleForm;
    vxtest::WritePatternBmp(dir.File("t/a.bmp"), 8, 8);
    vx::SetFolderBrowserAnswer([&](const std::string&) { return dir.File("t"); });
    f.Image3->Click();
    f.WaitForThumbnails();
    EXPECT_EQ(f.EPathDestination->text().toStdString(), dir.File("t/vignettes"));
    // A relative source given as a dropped or chosen folder is ignored.
    f.OpenSourceFolder("t");
    EXPECT_EQ(f.EPathSource->text().toStdString(), dir.File("t"));

    const std::string cwd = QDir::currentPath().toStdString();
    QDir::setCurrent(QString::fromStdString(dir.Path()));
    f.EPathDestination->setText("relative");
    answer = vx::ui::mrYes;
    f.Image18->Click();
    QDir::setCurrent(QString::fromStdString(cwd));
    EXPECT_EQ(questions, (std::vector<std::string>{vx::batchmsg::ConfirmRun, vx::batchmsg::InvalidDestination}));
    EXPECT_FALSE(vxtest::FileExists(dir.File("relative")));
    EXPECT_FALSE(vxtest::FileExists(dir.File("a.jpg")));
    vx::SetFolderBrowserAnswer({});
}

}  // namespace
