// RAW and JPEG 2000 files in the desktop program: the open dialog's
// preview (a reduced decode, captioned with the full size) and a file
// dropped on the main window.
#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

#include "gui/GuiFixture.h"
#include "toolkit/PicturePreview.h"

namespace vxtest {
namespace {

std::string Fixture(const char* name) { return std::string(VX_TEST_DATA) + "/" + name; }

TEST_F(GuiTest, OpenDialogPreviewsRawAndJpeg2000FilesAtTheirFullSize) {
    App();
    struct Case {
        const char* file;
        const char* caption;
    };
    const Case cases[] = {
        {"raw/grbg-turned.dng", "64 x 96"},
        {"raw/rggb.dng", "96 x 64"},
        {"jpeg2000/tiled.jp2", "64 x 48"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const vx::ui::TPreviewResult r = vx::ui::RenderPreview(Fixture(c.file), QSize(176, 176), 1.0, Qt::white);
        EXPECT_TRUE(r.Readable);
        EXPECT_FALSE(r.Image.isNull());
        EXPECT_EQ(vx::ui::PreviewCaption(r).toStdString(), c.caption);
    }
}

TEST_F(GuiTest, RawAndJpeg2000FilesDroppedOnTheWindowOpen) {
    vx::TPrincipalForm& m = Main();
    const struct {
        const char* file;
        int width, height;
    } cases[] = {{"raw/bggr-turned.dng", 60, 80}, {"jpeg2000/alpha.jp2", 64, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto mime = std::make_unique<QMimeData>();
        mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(Fixture(c.file)))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&m, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&m, &drop);
        EXPECT_EQ(m.Image1->PictureWorking().Width(), c.width);
        EXPECT_EQ(m.Image1->PictureWorking().Height(), c.height);
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(dialogsShown.empty());
}

}  // namespace
}  // namespace vxtest
