// The compare window: both views stay on the same picture pixel through
// zooms and pans, what each view paints is its own picture's pixel there,
// and the main window opens it and keeps it following the sliders.
#include <QElapsedTimer>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <cstdlib>

#include "app/Compare.h"
#include "app/ResultSize.h"
#include "convert/Distance.h"
#include "gui/GuiFixture.h"
#include "platform/Jpeg.h"

namespace vxtest {
namespace {

template <class Done>
void ProcessUntil(Done done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void Wheel(QWidget* on, QPoint at, int delta) {
    QWheelEvent e(QPointF(at), QPointF(on->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(on, &e);
}

void Drag(QWidget* on, QPoint from, QPoint to) {
    QTest::mousePress(on, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(on->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(on, &move);
    QTest::mouseRelease(on, Qt::LeftButton, Qt::NoModifier, to);
}

struct Action {
    enum Kind { Fit, Actual, WheelRight, WheelLeft, DragLeft, DragRight, KeyIn, KeyOut, KeyPan } kind;
    QPoint at{}, to{};
    int delta = 0;
};

// Every pixel of a picture of w x h differs from its neighbours, so a view
// off by one pixel shows the wrong colour.
vx::TBitmap Checked(int w, int h) {
    vx::TBitmap b(w, h, vx::TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = std::uint8_t(x * 37 + y * 11);
            row[3 * x + 1] = std::uint8_t(x * 5 + y * 53);
            row[3 * x + 2] = std::uint8_t((x ^ y) * 29);
        }
    }
    return b;
}

TEST_F(GuiTest, CompareViewsZoomAndPanTogether) {
    vx::TCompareForm form;
    form.resize(900, 560);
    form.show();
    form.Request(Checked(300, 200), 100, 90, 200);
    ProcessUntil([&] { return !form.Pending() && !form.Measuring(); });
    ASSERT_FALSE(form.Pending());
    ASSERT_EQ(form.Jpeg.size(), QSize(300, 200));
    ASSERT_EQ(form.LeftPane->size(), form.RightPane->size());
    EXPECT_EQ(form.ResultLabel->text().left(11), QStringLiteral("Résultat : "));
    EXPECT_TRUE(form.DistanceLabel->text().startsWith(QStringLiteral("Différence perçue : "))) << form.DistanceLabel->text().toStdString();
    const QSize v = form.ViewSize();
    const QPoint mid(v.width() / 2, v.height() / 2), corner(v.width() / 5, v.height() / 3);

    const struct {
        const char* name;
        std::vector<Action> actions;
        double zoom;  // expected afterwards, 0: not checked
    } cases[] = {
        {"fit", {{Action::Fit}}, 0},
        {"1:1", {{Action::Actual}}, 1},
        {"wheel in twice on the right view, off centre", {{Action::Actual}, {Action::WheelRight, corner, {}, 120}, {Action::WheelRight, corner, {}, 120}}, 2},
        {"wheel out on the left view", {{Action::Actual}, {Action::WheelLeft, corner, {}, -120}}, 2.0 / 3},
        {"400 % then drag the left view", {{Action::Actual}, {Action::KeyIn}, {Action::KeyIn}, {Action::KeyIn}, {Action::DragLeft, mid, mid + QPoint(37, -21)}}, 3},
        {"800 % at most", {{Action::Actual}, {Action::KeyIn}, {Action::KeyIn}, {Action::KeyIn}, {Action::KeyIn}, {Action::KeyIn}, {Action::KeyIn}}, 8},
        {"12.5 % at least", {{Action::Actual}, {Action::KeyOut}, {Action::KeyOut}, {Action::KeyOut}, {Action::KeyOut}, {Action::KeyOut}, {Action::KeyOut}, {Action::KeyOut}}, 0.125},
        {"drag the right view, then the arrows", {{Action::Actual}, {Action::KeyIn}, {Action::DragRight, corner, corner + QPoint(-50, 30)}, {Action::KeyPan}}, 1.5},
    };
    int colourChecks = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Action& a : c.actions) {
            QPointF before;
            QWidget* on = a.kind == Action::WheelLeft || a.kind == Action::DragLeft ? form.LeftPane : form.RightPane;
            before = static_cast<vx::TComparePane*>(on)->SourceAt(a.at);
            switch (a.kind) {
            case Action::Fit: form.FitButton->click(); break;
            case Action::Actual: form.ActualButton->click(); break;
            case Action::WheelRight:
            case Action::WheelLeft: Wheel(on, a.at, a.delta); break;
            case Action::DragLeft:
            case Action::DragRight: Drag(on, a.at, a.to); break;
            case Action::KeyIn: QTest::keyClick(&form, Qt::Key_Plus); break;
            case Action::KeyOut: QTest::keyClick(&form, Qt::Key_Minus); break;
            case Action::KeyPan: QTest::keyClick(&form, Qt::Key_Right); break;
            }
            if (a.kind == Action::WheelRight || a.kind == Action::WheelLeft) {
                // The pixel under the pointer stays under it (within the
                // view pixel the picture's corner is rounded to).
                const QPointF after = static_cast<vx::TComparePane*>(on)->SourceAt(a.at);
                EXPECT_LE(std::abs(after.x() - before.x()), 0.5 / form.Geometry.Zoom + 1e-9);
                EXPECT_LE(std::abs(after.y() - before.y()), 0.5 / form.Geometry.Zoom + 1e-9);
            }
            if (a.kind == Action::DragLeft || a.kind == Action::DragRight) {
                // The pixel under the press follows the pointer.
                const QPointF after = static_cast<vx::TComparePane*>(on)->SourceAt(a.to);
                EXPECT_LE(std::abs(after.x() - before.x()), 0.5 / form.Geometry.Zoom + 1e-9);
                EXPECT_LE(std::abs(after.y() - before.y()), 0.5 / form.Geometry.Zoom + 1e-9);
            }
        }
        if (c.zoom > 0) {
            EXPECT_NEAR(form.Geometry.Zoom, c.zoom, 1e-9);
        }
        QApplication::processEvents();
        const QImage left = form.LeftPane->grab().toImage(), right = form.RightPane->grab().toImage();
        // Points away from the captions; both views on the same picture
        // pixel, each painting its own picture's colour there when the
        // zoom shows whole pixels.
        for (const QPoint p : {mid, corner, QPoint(v.width() - 30, v.height() - 25), QPoint(40, v.height() / 2 + 7)}) {
            const QPointF a = form.LeftPane->SourceAt(p), b = form.RightPane->SourceAt(p);
            EXPECT_EQ(a, b);
            // The picture pixel under the view pixel's centre; not on a
            // pixel's edge, where rounding may pick either side.
            const QPointF centre = form.RightPane->SourceAt(QPointF(p) + QPointF(0.5, 0.5));
            const QPoint px(int(std::floor(centre.x())), int(std::floor(centre.y())));
            if (form.Geometry.Zoom < 1 || !form.Jpeg.rect().contains(px)) continue;
            const double fx = centre.x() - px.x(), fy = centre.y() - px.y();
            if (fx < 0.01 || fx > 0.99 || fy < 0.01 || fy > 0.99) continue;
            EXPECT_EQ(left.pixel(p), form.Original.pixel(px)) << p.x() << "," << p.y();
            EXPECT_EQ(right.pixel(p), form.Jpeg.pixel(px)) << p.x() << "," << p.y();
            ++colourChecks;
        }
    }
    EXPECT_GE(colourChecks, 10);  // the colour checks did run
}

TEST_F(GuiTest, TheNewestRequestWinsAndTheSplitViewShowsBoth) {
    vx::TCompareForm form;
    form.resize(700, 400);
    form.show();
    // Three requests in a row: only the last is encoded and shown.
    form.Request(Checked(64, 48), 100, 10, 200);
    form.Request(Checked(64, 48), 50, 10, 200);
    form.Request(Checked(120, 80), 100, 95, 200);
    ProcessUntil([&] { return !form.Pending() && !form.Measuring(); });
    ASSERT_EQ(form.Jpeg.size(), QSize(120, 80));
    form.SplitBox->setChecked(true);
    EXPECT_FALSE(form.LeftPane->isVisible());
    form.ActualButton->click();
    QApplication::processEvents();
    const QImage view = form.RightPane->grab().toImage();
    const QSize v = form.ViewSize();
    // Left of the line the picture, right of it the JPEG, at the same geometry.
    for (const QPoint p : {QPoint(v.width() / 2 - 20, v.height() / 2 + 10), QPoint(v.width() / 2 + 20, v.height() / 2 + 10)}) {
        const QPointF s = form.RightPane->SourceAt(QPointF(p) + QPointF(0.5, 0.5));
        const QPoint px(int(std::floor(s.x())), int(std::floor(s.y())));
        const QImage& expected = p.x() < v.width() / 2 ? form.Original : form.Jpeg;
        EXPECT_EQ(view.pixel(p), expected.pixel(px)) << p.x();
    }
    // The heat map changes the picture where the file differs.
    form.HeatBox->setChecked(true);
    EXPECT_FALSE(form.Heat.isNull());
}

// Above the preview's size, a reduced preview comes first over the same
// geometry, drawn where the whole picture will be, then the whole picture's
// JPEG takes its place at the same zoom.
TEST_F(GuiTest, ALargePictureShowsAReducedPreviewThenTheWholeJpeg) {
    const int w = 2600, h = 1800;
    ASSERT_GT((long long)w * h, vx::TCompareForm::kPreviewPixels);
    vx::TBitmap big(w, h, vx::TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = big.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2;
            row[3 * x] = std::uint8_t(right ? 60 : 20 + y / 20);
            row[3 * x + 1] = std::uint8_t(right ? 200 : 40);
            row[3 * x + 2] = std::uint8_t(right ? 230 : 90);
        }
    }
    vx::TCompareForm form;
    form.resize(900, 560);
    form.show();
    QTest::qWait(20);  // laid out before the first picture comes
    struct TShown {
        bool preview, jpegNull;
        double scale;
        vx::TCompareGeometry geometry;
        QSize viewSize;
        QImage view;
    };
    std::vector<TShown> shown;
    form.OnShown = [&] {
        shown.push_back({form.Preview(), form.Jpeg.isNull(), form.JpegLevels.empty() ? 0 : form.JpegLevels.front().Scale,
                         form.Geometry, form.ViewSize(), form.RightPane->grab().toImage()});
    };
    form.Source = [&] { return &big; };
    form.Request(100, 80, 200);
    ProcessUntil([&] { return !form.Pending() && !form.Measuring(); });
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].preview);
    EXPECT_TRUE(shown[0].jpegNull);
    EXPECT_LT(shown[0].scale, 0.75);
    EXPECT_FALSE(shown[1].preview);
    EXPECT_FALSE(shown[1].jpegNull);
    EXPECT_EQ(form.Jpeg.size(), QSize(w, h));
    // Both over the whole picture's size, at fit; both halves where the
    // geometry puts them, in nearly the whole picture's colours.
    for (const TShown& s : shown) {
        EXPECT_EQ(QSize(s.geometry.PictureWidth, s.geometry.PictureHeight), QSize(w, h));
        vx::TCompareGeometry fit = s.geometry;
        fit.Fit(s.viewSize);
        EXPECT_DOUBLE_EQ(s.geometry.Zoom, fit.Zoom);
    }
    for (const QPointF at : {QPointF(w / 4.0, h / 2.0), QPointF(3 * w / 4.0, h / 2.0)}) {
        const auto colour = [&](const TShown& s) { return s.view.pixelColor(s.geometry.ViewAt(at, s.viewSize).toPoint()); };
        const QColor a = colour(shown[0]), b = colour(shown[1]);
        EXPECT_NEAR(a.red(), b.red(), 12) << at.x();
        EXPECT_NEAR(a.green(), b.green(), 12) << at.x();
        EXPECT_NEAR(a.blue(), b.blue(), 12) << at.x();
        EXPECT_EQ(b.green() > 150, at.x() > w / 2.0) << at.x();
    }
}

TEST_F(GuiTest, TheMainWindowOpensTheCompareViewAndItFollowsTheSliders) {
    vx::TPrincipalForm& m = Main();
    m.show();
    TempDir dir;
    Checked(200, 150).SaveToFile(dir.File("in.bmp"));
    m.OpenFile(dir.File("in.bmp"));
    ASSERT_EQ(m.Image1->PictureWorking().Width(), 200);
    // A double-click on the right pane opens it with the sliders of now.
    QTest::mouseDClick(m.Image2, Qt::LeftButton);
    ASSERT_NE(m.Compare, nullptr);
    EXPECT_TRUE(m.Compare->isVisible());
    ProcessUntil([&] { return !m.Compare->Pending(); });
    EXPECT_EQ(m.Compare->Jpeg.size(), QSize(200, 150));
    m.TrackBarSCALE->SetPosition(50);
    EXPECT_TRUE(m.Compare->Pending());
    ProcessUntil([&] { return !m.Compare->Pending(); });
    EXPECT_EQ(m.Compare->Jpeg.size(), QSize(100, 75));
    m.Compare->close();
}

// The save under a maximum difference writes the lowest quality within it,
// up to the slider's; the label then gives the difference, and the Plus
// menu's option adds it after every Convert.
TEST_F(GuiTest, SaveUnderAMaximumDifferenceAndTheFigureUnderTheResult) {
    vx::TPrincipalForm& m = Main();
    OpenThroughDialog(std::string(VX_TEST_DATA) + "/distance/reference.ppm");
    const auto* working = dynamic_cast<const vx::TBitmap*>(m.Image1->PictureWorking().Graphic());
    ASSERT_NE(working, nullptr);
    const vx::TBitmap picture = *working;
    ASSERT_EQ(picture.Width(), 96);
    m.TrackBarCOMPRESS->SetPosition(95);
    numberAnswers.push_back(30);  // 3,0
    const std::string saved = dir.File("d3.jpg");
    dialogAnswers.push_back(saved);
    m.SaveMaxDistanceClick();
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(numbersAsked.back(), vx::TPrincipalForm::MaxDistanceLabel);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(saved);
    const vx::TDistanceMeter meter(picture);
    const double d = meter.Measure(bytes).Distance;
    EXPECT_LE(d, 3.0);
    EXPECT_LT(bytes.size(), vx::SavedJpegBytes(picture, 100, 95, 200).size());
    EXPECT_NE(m.LabelRESULT->text().toStdString().find(vx::DistanceText(d, false)), std::string::npos)
        << m.LabelRESULT->text().toStdString();

    // Too strict for the slider's quality: the message, no file.
    m.TrackBarCOMPRESS->SetPosition(20);
    numberAnswers.push_back(1);
    const std::string none = dir.File("none.jpg");
    dialogAnswers.push_back(none);
    m.Plus->Menu()->actions().at(1)->trigger();  // through the Plus menu, whose errors go to the box
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Différence maximale impossible à atteindre : 0,1 demandée, mais la qualité 20", 0), 0u)
        << errors[0];
    EXPECT_FALSE(FileExists(none));

    // The option: after Convert the size, then the difference beside it.
    QAction* option = m.Plus->Menu()->actions().at(3);
    option->setChecked(true);
    m.Image20Click();
    ProcessUntil([&] { return m.LabelRESULT->text().contains(QStringLiteral("Différence perçue")); });
    EXPECT_TRUE(m.LabelRESULT->text().contains(QStringLiteral("Différence perçue : "))) << m.LabelRESULT->text().toStdString();
    EXPECT_FALSE(m.LabelRESULT->toolTip().isEmpty());
    option->setChecked(false);
}

// Not a test: the compare window's screenshots for the documentation
// (tools/screenshots.sh runs it under a virtual X server with a window
// manager). A photo-like picture at quality 60: at fit side by side, at
// 100 % with the split line, at 400 % with the split line and the map.
TEST_F(GuiTest, DISABLED_ScreenshotCompare) {
    const char* out = std::getenv("VX_SHOT_DIR");
    ASSERT_NE(out, nullptr) << "VX_SHOT_DIR names the folder of the screenshots";
    const std::string shots = out;
    vx::TPrincipalForm& m = Main();
    vx::TBitmap b(1600, 1000, vx::TPixelFormat::pf24bit);
    std::uint32_t state = 7;
    for (int y = 0; y < b.Height(); ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            state = state * 1664525u + 1013904223u;
            const int n = int(state >> 28) - 8;
            const double fy = double(y) / b.Height();
            double r = 90 + 120 * fy, g = 150 + 80 * fy, bl = 235 - 20 * fy;
            const double hill = b.Height() * (0.5 + 0.08 * std::sin(x * 0.006) + 0.02 * std::sin(x * 0.05));
            if (y > hill) r = 70 + 40 * std::sin(x * 0.3) * std::sin(y * 0.2), g = 120 + 30 * std::sin(x * 0.07 + y * 0.11), bl = 60;
            if (std::hypot(x - 1150.0, y - 240.0) < 90) r = 255, g = 235, bl = 150;
            row[3 * x] = std::uint8_t(std::clamp(bl + n, 0.0, 255.0));
            row[3 * x + 1] = std::uint8_t(std::clamp(g + n, 0.0, 255.0));
            row[3 * x + 2] = std::uint8_t(std::clamp(r + n, 0.0, 255.0));
        }
    }
    const std::string picture = dir.File("Paysage.bmp");
    b.SaveToFile(picture);
    m.show();
    m.OpenFile(picture);
    m.TrackBarCOMPRESS->SetPosition(60);
    m.CompareClick();
    ASSERT_NE(m.Compare, nullptr);
    m.Compare->resize(1200, 760);
    m.Compare->move(20, 20);
    ProcessUntil([&] { return !m.Compare->Pending() && !m.Compare->Measuring(); });
    auto shoot = [&](const std::string& name) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 20);
        const QRect f = m.Compare->frameGeometry();
        const std::string crop = std::to_string(f.width()) + "x" + std::to_string(f.height()) + "+" +
                                 std::to_string(f.x()) + "+" + std::to_string(f.y());
        EXPECT_EQ(RunProgram({"/usr/bin/import", "-window", "root", "-crop", crop, "+repage", shots + "/" + name}), 0);
    };
    m.Compare->FitViews();
    shoot("compare-fit.png");
    m.Compare->SplitBox->setChecked(true);
    m.Compare->ActualSize();
    shoot("compare-100-split.png");
    m.Compare->StepZoom(3);  // 150, 200, 300... to 400 %
    while (m.Compare->Geometry.Zoom < 4) m.Compare->StepZoom(1);
    m.Compare->HeatBox->setChecked(true);
    shoot("compare-400-split-heat.png");
    m.Compare->close();
}

}  // namespace
}  // namespace vxtest
