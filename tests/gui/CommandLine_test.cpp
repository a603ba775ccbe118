// The desktop program's command line: the file opened at start-up, --help
// and --version on the terminal, and usage errors.
#include <unistd.h>

#include <QDir>

#include "app/CommandLine.h"
#include "gui/GuiFixture.h"

namespace vxtest {
namespace {

using vx::TCommandLine;
using Action = TCommandLine::TAction;

TEST(CommandLine, ParsesTheFileAndTheOptions) {
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {{}, Action::Run, "", ""},
        {{"photo.jpg"}, Action::Run, "photo.jpg", ""},
        {{"--help"}, Action::Help, "", ""},
        {{"-h", "photo.jpg"}, Action::Help, "", ""},
        {{"photo.jpg", "--version"}, Action::Version, "", ""},
        {{"-V"}, Action::Version, "", ""},
        {{"--", "-photo.jpg"}, Action::Run, "-photo.jpg", ""},
        {{"--", "--help"}, Action::Run, "--help", ""},  // a file named --help
        {{"-"}, Action::Run, "-", ""},
        {{"--bogus"}, Action::UsageError, "", "option inconnue : --bogus"},
        {{"a.jpg", "b.jpg"}, Action::UsageError, "", "un seul fichier à la fois (b.jpg)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TCommandLine cmd = vx::ParseCommandLine(c.args);
        EXPECT_EQ(cmd.Action, c.action);
        EXPECT_EQ(cmd.File, c.file);
        EXPECT_EQ(cmd.Error, c.error);
    }
}

// "veloximag FILE" (Open with..., the desktop entry's %f): the file opens as
// the open command opens it, once the window is on the screen; a relative
// name is taken from the current folder.
TEST_F(GuiTest, TheFileOnTheCommandLineOpensAtStartUp) {
    WritePatternBmp(dir.File("start.bmp"), 48, 36);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path())));
    vx::ShowMainWindow(Main(), "start.bmp");
    QDir::setCurrent(before);
    EXPECT_TRUE(Main().isVisible());
    EXPECT_TRUE(Main().Image1->PictureWorking().Empty());  // not before the window shows
    QApplication::processEvents();
    EXPECT_EQ(Main().Image1->PictureWorking().Width(), 48);
    EXPECT_EQ(Main().OpenDialog1.FileName, dir.File("start.bmp"));
    EXPECT_EQ(Main().LabelREDUCTION->text(), "48 x 36 pixels");
    EXPECT_TRUE(dialogsShown.empty());

    // A file that is not a picture leaves the pane empty, as Open does.
    Main().hide();
    WriteText(dir.File("notes.txt"), "text");
    vx::ShowMainWindow(Main(), dir.File("notes.txt"));
    QApplication::processEvents();
    EXPECT_TRUE(Main().Image1->PictureWorking().Empty());
    EXPECT_TRUE(errors.empty());
    Main().hide();
}

// The real program on the terminal: --help and --version need no display.
TEST(CommandLine, TheProgramAnswersOnTheTerminal) {
    const std::vector<std::string> noDisplay = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                                "-u", "QT_QPA_PLATFORM", VX_GUI_PATH};
    auto run = [&](std::vector<std::string> argv, std::string* out, std::string* err) {
        out->clear();
        err->clear();
        return RunProgram(argv, out, err);
    };
    std::string out, err;
    std::vector<std::string> argv = noDisplay;
    argv.push_back("--version");
    EXPECT_EQ(run(argv, &out, &err), 0) << err;
    EXPECT_EQ(out, std::string("veloximag ") + VELOXIMAG_VERSION + "\n");
    EXPECT_EQ(std::string(VELOXIMAG_VERSION), "1.2.0");

    argv = noDisplay;
    argv.push_back("--help");
    EXPECT_EQ(run(argv, &out, &err), 0) << err;
    EXPECT_EQ(out.rfind("Utilisation : veloximag [OPTION] [FICHIER]\n", 0), 0u) << out;

    // A usage error: exit status 2 and one line on stderr naming the option.
    EXPECT_EQ(run({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", VX_GUI_PATH, "--bogus"}, &out, &err), 2);
    EXPECT_NE(err.find("veloximag : option inconnue : --bogus"), std::string::npos) << err;

    // Asked for Wayland where no compositor answers: a message, not Qt's abort.
    TempDir runtime;
    EXPECT_EQ(run({"/usr/bin/env", "-u", "DISPLAY", "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-9",
                   "XDG_RUNTIME_DIR=" + runtime.Path(), VX_GUI_PATH},
                  &out, &err),
              1);
    EXPECT_NE(err.find("aucun compositeur Wayland ne répond sur « " + runtime.File("wayland-9") + " »"),
              std::string::npos)
        << err;

    // Without a display and without --help, the program says what to do.
    argv = noDisplay;
    argv.push_back("photo.jpg");
    EXPECT_EQ(run(argv, &out, &err), 1);
    EXPECT_NE(err.find("aucun affichage graphique"), std::string::npos) << err;
}

}  // namespace
}  // namespace vxtest
