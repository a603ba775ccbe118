// The picture panes: painting through the destination rectangle, unsmoothed,
// and the display setters.
#include <QImage>
#include <cmath>

#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "gui/GuiFixture.h"
#include "toolkit/Application.h"

namespace vxtest {
namespace {

TEST(PictureView, PaintsTheCoreScalingWithoutSmoothing) {
    App();
    QWidget host;
    host.setStyleSheet("background: rgb(102, 94, 85)");
    vx::TImageAdapter view(&host);
    view.setGeometry(0, 0, 321, 321);
    // Red even columns, blue odd ones: the colour-on-colour shrink by two
    // keeps only the red ones; any smoothing would mix in blue.
    vx::TBitmap stripes(642, 40, vx::TPixelFormat::pf24bit);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 642; ++x) stripes.SetPixelColor(x, y, x % 2 ? vx::clBlue : vx::clRed);
    view.Picture().Assign(&static_cast<const vx::TGraphic&>(stripes));
    EXPECT_EQ(view.DestinationRect(), vx::TRect(0, 150, 321, 170));

    const QImage shot = view.grab().toImage();
    for (int x = 0; x < 321; x += 7) {
        SCOPED_TRACE(x);
        EXPECT_EQ(QColor(shot.pixel(x, 160)), QColor(255, 0, 0));
    }
    // Outside the rectangle the pane paints nothing.
    EXPECT_NE(QColor(shot.pixel(160, 10)), QColor(255, 0, 0));
}

// On a screen scaled by 1.5 or 2 the pane paints the picture at device
// pixels: the same 642-column stripes in the 321-pixel pane at a scale of 2
// show every column, red and blue alternating, rather than one column out
// of two doubled; at 1.5 each device pixel takes the source column the
// core's colour-on-colour rule gives it.
TEST(PictureView, PaintsAtDevicePixelsOnScaledScreens) {
    App();
    QWidget host;
    vx::TImageAdapter view(&host);
    view.setGeometry(0, 0, 321, 321);
    vx::TBitmap stripes(642, 40, vx::TPixelFormat::pf24bit);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 642; ++x) stripes.SetPixelColor(x, y, x % 2 ? vx::clBlue : vx::clRed);
    view.Picture().Assign(&static_cast<const vx::TGraphic&>(stripes));
    for (const qreal scale : {2.0, 1.5}) {
        SCOPED_TRACE(scale);
        const int side = int(std::ceil(321 * scale));
        QImage shot(side, side, QImage::Format_RGB32);
        shot.setDevicePixelRatio(scale);
        shot.fill(Qt::black);
        view.render(&shot);
        // The picture covers device columns 0 .. 642 * scale / 2 of row 160 * scale.
        const int y = int(160 * scale);
        const int width = qRound(321 * scale);
        for (int x = 0; x < width; ++x) {
            // Device column x shows source column floor(x * 642 / width).
            const int source = int(std::floor(double(x) * 642 / width));
            const QColor expected = source % 2 ? QColor(0, 0, 255) : QColor(255, 0, 0);
            ASSERT_EQ(QColor(shot.pixel(x, y)), expected) << "device column " << x;
        }
    }
}

TEST(PictureView, SettersActOnlyOnChangesAndKeepZoomsEven) {
    App();
    vx::TImageAdapter view(nullptr);
    EXPECT_TRUE(view.Center());
    EXPECT_TRUE(view.Proportional());
    EXPECT_FALSE(view.Stretch());
    EXPECT_EQ(view.size(), QSize(105, 105));
    view.SetZoomX(200);
    EXPECT_EQ(view.ZoomY(), 200);
    view.SetZoomEven(false);
    view.SetZoomY(150);
    EXPECT_EQ(view.ZoomX(), 200);
    view.SetZoomEven(true);
    EXPECT_EQ(view.ZoomY(), 200);

    vx::TImageColorizer colorizer(nullptr);
    EXPECT_FALSE(colorizer.Center());
    EXPECT_FALSE(colorizer.Proportional());
    EXPECT_EQ(colorizer.Effects(), vx::TEffectSettings{});
}

TEST(PictureView, ColorizerEmptiesBothPicturesOnNull) {
    App();
    vx::TImageColorizer pane(nullptr);
    const vx::TBitmap pattern = PatternBitmap(9, 5);
    pane.PictureOriginal().Assign(&static_cast<const vx::TGraphic&>(pattern));
    ASSERT_FALSE(pane.PictureWorking().Empty());
    EXPECT_EQ(Pixels(dynamic_cast<const vx::TBitmap&>(*pane.PictureWorking().Graphic())), Pixels(pattern));
    pane.SetPictureOriginal(nullptr);
    EXPECT_TRUE(pane.PictureOriginal().Empty());
    EXPECT_TRUE(pane.PictureWorking().Empty());
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

TEST(ErrorBox, ShowsTheMessageAndNothingForTheSilentAbort) {
    App();
    std::vector<std::string> shown;
    vx::ui::SetErrorSink([&](const std::string& m) { shown.push_back(m); });
    vx::ui::Guarded([] { throw vx::EAbort(); });
    EXPECT_TRUE(shown.empty());
    vx::ui::Guarded([] { throw vx::EFOpenError("/nulle/part.jpg"); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Impossible d'ouvrir le fichier /nulle/part.jpg");
    vx::ui::SetErrorSink({});
}

}  // namespace
}  // namespace vxtest
