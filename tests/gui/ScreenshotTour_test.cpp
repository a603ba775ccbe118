// Not a test: the screenshots of the documentation (tools/screenshots.sh runs
// it under a virtual X server). Disabled in ordinary runs.
#include <QApplication>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <cmath>
#include <cstdlib>

#include "gui/GuiFixture.h"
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
    m.ShowCenteredMessage(vx::TPrincipalForm::ReplaceQuestion, vx::ui::TMsgDlgType::mtConfirmation,
                          vx::ui::mbYes | vx::ui::mbNo);

    // The help: the main window's page with the buttons' pictures.
    m.HelpKey();
    m.HHComp1->resize(620, 980);
    m.HHComp1->move(600, 20);
    Shoot(m.HHComp1, shots + "/help.png");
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
