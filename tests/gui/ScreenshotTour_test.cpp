// Not a test: the screenshots of the documentation (tools/screenshots.sh runs
// it under a virtual X server). Disabled in ordinary runs.
#include <QApplication>
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <sys/stat.h>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "batch/Multiplier.h"
#include "convert/BatchRun.h"
#include "gui/GuiFixture.h"
#include "platform/Jpeg.h"
#include "toolkit/Application.h"
#include "toolkit/MessageBox.h"
#include "toolkit/PictureDialogs.h"

namespace vxtest {
namespace {

void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Captures the screen area of a window (outer frame) with ImageMagick's
// import, in the screen's device pixels.
void Shoot(QWidget* w, const std::string& file) {
    Settle(400);
    const qreal s = w->devicePixelRatioF();
    const QRect f = w->frameGeometry();
    const QRect r(qRound(f.x() * s), qRound(f.y() * s), qRound(f.width() * s), qRound(f.height() * s));
    const std::string crop = std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
                             std::to_string(r.x()) + "+" + std::to_string(r.y());
    EXPECT_EQ(RunProgram({"/usr/bin/import", "-window", "root", "-crop", crop, "+repage", file}), 0) << file;
}

// A landscape: sky, sun, hills, a lake.
vx::TBitmap Landscape(int w, int h) {
    vx::TBitmap b(w, h, vx::TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const double fy = double(y) / h;
            double r = 90 + 120 * fy, g = 150 + 80 * fy, bl = 235 - 20 * fy;  // sky
            const double sun = std::hypot(x - w * 0.72, y - h * 0.25);
            if (sun < h * 0.08) r = 255, g = 236, bl = 150;
            else if (sun < h * 0.16) r += 40 * (1 - sun / (h * 0.16)), g += 30 * (1 - sun / (h * 0.16));
            const double hill1 = h * (0.55 + 0.07 * std::sin(x * 6.0 / w) + 0.03 * std::sin(x * 23.0 / w));
            const double hill2 = h * (0.66 + 0.05 * std::sin(x * 4.0 / w + 2));
            if (y > hill1) r = 70 + 30 * fy, g = 120 + 20 * std::sin(x * 0.05), bl = 70;
            if (y > hill2) r = 50 + 40 * fy, g = 100 + 40 * fy, bl = 45;
            if (y > h * 0.82) {  // lake mirroring the sky
                const double ripple = 8 * std::sin(x * 0.15 + y * 0.9);
                r = 70 + ripple, g = 120 + ripple, bl = 170 + ripple;
            }
            row[3 * x] = std::uint8_t(std::clamp(bl, 0.0, 255.0));
            row[3 * x + 1] = std::uint8_t(std::clamp(g, 0.0, 255.0));
            row[3 * x + 2] = std::uint8_t(std::clamp(r, 0.0, 255.0));
        }
    }
    return b;
}

TEST_F(GuiTest, DISABLED_ScreenshotTour) {
    const char* out = std::getenv("VX_SHOT_DIR");
    ASSERT_NE(out, nullptr) << "VX_SHOT_DIR names the folder of the screenshots";
    const std::string shots = out;
    vx::ui::SetErrorSink({});
    vx::TPrincipalForm& m = Main();
    const std::string picture = dir.File("Paysage.bmp");
    Landscape(800, 600).SaveToFile(picture);
    OpenThroughDialog(picture);
    m.TrackBarSCALE->SetPosition(40);
    m.TrackBarCOMPRESS->SetPosition(75);
    m.Image20->Click();
    m.show();
    m.activateWindow();
    Shoot(&m, shots + "/main.png");

    vx::InformationForm->Fill(m.Image1->PictureWorking(), picture);
    vx::InformationForm->show();
    Shoot(vx::InformationForm, shots + "/information.png");
    vx::InformationForm->hide();

    vx::ProposForm->show();
    // Wait for a line fully shown: the end of a cross-fade.
    QElapsedTimer wait;
    wait.start();
    while (vx::ProposForm->TextFader1->FadePercent() == 0 && wait.elapsed() < 3000) Settle(10);
    while (vx::ProposForm->TextFader1->FadePercent() != 0 && wait.elapsed() < 6000) Settle(10);
    Shoot(vx::ProposForm, shots + "/about.png");
    vx::ProposForm->hide();

    // The confirmation box and the open dialog, shown for real.
    vx::ui::SetMessageAnswer({});
    QTimer::singleShot(300, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                Shoot(box, shots + "/quit-question.png");
                box->reject();
            }
    });
    m.ShowCenteredMessage(vx::TPrincipalForm::QuitQuestion, vx::ui::TMsgDlgType::mtConfirmation,
                          vx::ui::mbYes | vx::ui::mbNo);
    vx::ui::SetDialogHook({});
    m.OpenDialog1.InitialDir = dir.Path();
    QTimer::singleShot(600, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                Settle(500);
                // Select the picture in the list as a click does.
                if (auto* view = d->findChild<QAbstractItemView*>("treeView")) {
                    view->setFocus();
                    const QModelIndex first = view->model()->index(0, 0, view->rootIndex());
                    view->setCurrentIndex(first);
                }
                Settle(500);
                Shoot(d, shots + "/open-dialog.png");
                d->reject();
            }
    });
    m.OpenDialog1.FileName.clear();
    m.OpenDialog1.Execute();

    // The confirmation before Save replaces the opened picture.
    QTimer::singleShot(300, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                Shoot(box, shots + "/replace-question.png");
                box->reject();
            }
    });
    vx::ui::ShowCenteredMessage(&m, vx::TPrincipalForm::ReplaceQuestion, vx::ui::TMsgDlgType::mtConfirmation,
                                vx::ui::mbYes | vx::ui::mbNo, vx::ui::mbNo);

    // The help: the main window's page with the buttons' pictures.
    m.HelpKey();
    m.HHComp1->resize(620, 980);
    m.HHComp1->move(600, 20);
    Shoot(m.HHComp1, shots + "/help.png");
}

// Shoots the first visible top-level widget of class T once it is up, then
// closes it with close().
template <class T>
void ShootWhenShown(int ms, const std::string& file, std::function<void(T*)> close) {
    QTimer::singleShot(ms, [file, close] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<T*>(w); box && box->isVisible()) {
                Shoot(box, file);
                close(box);
                return;
            }
    });
}

// The result's size under the right pane, the Save button's menu with its
// size box and the message when no quality fits, and a picture of each
// format read through its library.
TEST_F(GuiTest, DISABLED_ScreenshotTourResultAndFormats) {
    const char* out = std::getenv("VX_SHOT_DIR");
    ASSERT_NE(out, nullptr) << "VX_SHOT_DIR names the folder of the screenshots";
    const std::string shots = out;
    vx::ui::SetErrorSink({});
    vx::TPrincipalForm& m = Main();
    // A photo as a camera gives it: a JPEG of good quality.
    const std::string picture = dir.File("Paysage.jpg");
    WriteFileBytes(picture, vx::EncodeJpeg(Landscape(800, 600), 95));
    OpenThroughDialog(picture);
    m.TrackBarSCALE->SetPosition(60);
    m.Image20->Click();
    m.TrackBarCOMPRESS->SetPosition(70);
    m.show();
    m.activateWindow();
    Shoot(&m, shots + "/result-size.png");

    // The window's "Plus" menu, as a click on its icon opens it.
    m.Plus->Click();
    Shoot(&m, shots + "/save-max-size-menu.png");
    m.Plus->Menu()->hide();

    // The size box, shown for real, then the message when even the lowest
    // quality does not fit.
    vx::ui::SetNumberAnswer({});
    ShootWhenShown<QInputDialog>(400, shots + "/save-max-size-box.png", [](QInputDialog* d) {
        d->setIntValue(1);
        d->accept();
    });
    dialogAnswers.push_back(dir.File("Sortie.jpg"));
    ShootWhenShown<QMessageBox>(1200, shots + "/save-max-size-error.png", [](QMessageBox* b) { b->accept(); });
    vx::ui::Guarded([&] { m.SaveMaxSizeClick(); });
    Settle(200);

    // Each format read through its library, made by the format's own
    // encoder from the same landscape and opened as Open does; the four
    // windows side by side in one picture.
    const std::string png = dir.File("Paysage.png");
    ASSERT_EQ(RunProgram({"/usr/bin/convert", picture, png}), 0);
    const std::vector<std::vector<std::string>> encoders = {
        {"/usr/bin/heif-enc", "-q", "70", png, "-o", dir.File("Paysage.heic")},
        {"/usr/bin/heif-enc", "--avif", "-q", "70", png, "-o", dir.File("Paysage.avif")},
        {"/usr/bin/cwebp", "-quiet", "-q", "80", png, "-o", dir.File("Paysage.webp")},
        {"/usr/bin/cjxl", "--quiet", png, dir.File("Paysage.jxl")},
    };
    std::vector<std::string> windows;
    for (const auto& encoder : encoders) {
        const std::string& file = encoder[encoder.size() - 1];
        ASSERT_EQ(RunProgram(encoder), 0) << file;
        OpenThroughDialog(file);
        ASSERT_TRUE(errors.empty()) << errors[0];
        m.Image20->Click();
        windows.push_back(file + ".png");
        Shoot(&m, windows.back());
    }
    ASSERT_EQ(RunProgram({"/usr/bin/montage", windows[0], windows[1], windows[2], windows[3], "-tile", "2x2",
                          "-geometry", "+4+4", "-resize", "60%", shots + "/new-formats.png"}),
              0);
}

// The batch window's progress strip: during a run, with the message of an
// unreadable file over the window (the strip names that file), and the
// outcome after the run; then the window's "Plus" menu.
TEST_F(GuiTest, DISABLED_ScreenshotProgressStrip) {
    const char* out = std::getenv("VX_SHOT_DIR");
    ASSERT_NE(out, nullptr) << "VX_SHOT_DIR names the folder of the screenshots";
    const std::string shots = out;
    vx::ui::SetErrorSink({});
    ScopedEnv home("HOME", dir.Path());
    const std::string folder = dir.File("Vacances");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    for (int i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/photo-%02d.bmp", i + 1);
        Landscape(1200 + 8 * i, 900).SaveToFile(folder + name);
    }
    WriteFileBytes(folder + "/photo-abimee.bmp", {'B', 'M', 0});
    vx::SetFolderBrowserAnswer([&](const std::string&) { return folder; });
    vx::TMultiplierForm& f = *vx::MultipleForm;
    bool during = false, message = false;
    vx::ui::SetMessageAnswer({});
    QTimer::singleShot(300, [&] {
        f.Image3->Click();
        f.WaitForThumbnails();
        f.TrackBarSCALE->SetPosition(25);
        // A moment of the run (from its tenth file on, with no box over the
        // window), then the box of the unreadable file.
        std::function<void()> watchStrip = [&] {
            const QString text = f.ProgressStrip->text();
            const int number = text.section(' ', 0, 0).toInt();
            if (f.Running() && number >= 10 && !QApplication::activeModalWidget()->inherits("QMessageBox")) {
                Shoot(&f, shots + "/batch-progress.png");
                during = true;
                return;
            }
            if (f.isVisible()) QTimer::singleShot(10, watchStrip);
        };
        QTimer::singleShot(10, watchStrip);
        std::function<void()> watchBox = [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    if (box->text().toStdString() == vx::batchmsg::ConfirmRun) {
                        for (QAbstractButton* b : box->buttons())
                            if (b->text() == "&Oui") b->click();
                    } else {
                        Shoot(&f, shots + "/batch-progress-message.png");
                        message = true;
                        box->accept();
                    }
                }
            if (f.isVisible()) QTimer::singleShot(150, watchBox);
        };
        QTimer::singleShot(150, watchBox);
        f.Image18->Click();
        Shoot(&f, shots + "/batch-progress-end.png");
        f.Plus->Click();
        Shoot(&f, shots + "/batch-plus-menu.png");
        f.Plus->Menu()->hide();
        f.Close();
    });
    Main().show();
    Main().Image25->Click();
    EXPECT_TRUE(during);
    EXPECT_TRUE(message);
    vx::SetFolderBrowserAnswer({});
}

// The main window on a screen scaled by two (QT_SCALE_FACTOR=2): the panes
// show the pictures at the screen's pixels.
TEST_F(GuiTest, DISABLED_ScreenshotAtScale2) {
    const char* out = std::getenv("VX_SHOT_DIR");
    ASSERT_NE(out, nullptr) << "VX_SHOT_DIR names the folder of the screenshots";
    vx::ui::SetErrorSink({});
    vx::TPrincipalForm& m = Main();
    const std::string picture = dir.File("Paysage.bmp");
    Landscape(1600, 1200).SaveToFile(picture);
    OpenThroughDialog(picture);
    m.TrackBarSCALE->SetPosition(40);
    m.Image20->Click();
    m.show();
    m.activateWindow();
    Shoot(&m, std::string(out) + "/main-scale2.png");
}

}  // namespace
}  // namespace vxtest
