#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <QImage>
#include <QScrollBar>
#include <sys/stat.h>

#include "batch/Multiplier.h"
#include "convert/BatchRun.h"
#include "convert/Thumbnails.h"
#include "gui/GuiFixture.h"
#include "platform/FileInfo.h"
#include "platform/Jpeg.h"

namespace vxtest {
namespace {

using BatchWindowTest = BatchGuiTest;

// With one colour over the whole picture, a single pixel of a tile tells whether it belongs to the
// scaled picture or to the ground around it.
vx::TBitmap Solid(int w, int h, vx::TColor c) {
    vx::TBitmap b(w, h, vx::TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixelColor(x, y, c);
    return b;
}

TEST_F(BatchWindowTest, LayoutAndInitialState) {
    vx::TMultiplierForm& f = Batch();
    EXPECT_EQ(f.Client()->size(), QSize(684, 452));
    EXPECT_EQ(f.ScrollBox1->geometry(), QRect(8, 8, 308, 353));
    EXPECT_EQ(f.ScrollBox1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(f.Image1->geometry(), QRect(367, 8, 308, 351));
    EXPECT_TRUE(f.Image1->Center());
    EXPECT_TRUE(f.Image1->Proportional());
    const std::pair<vx::ui::TImage*, const char*> buttons[] = {
        {f.Image3, " Ouvrir "}, {f.Image20, " Sélectionner  "}, {f.Image18, " Enregistrer "},
        {f.Image29, " Informer "}, {f.Image8, " Effacer "}};
    // The five buttons stand in one column, 32 pixels high with 6 between them, so their tops are
    // 92, 130, 168, 206 and 244.
    int top = 92;
    for (auto [b, hint] : buttons) {
        SCOPED_TRACE(hint);
        EXPECT_EQ(b->geometry(), QRect(326, top, 32, 32));
        EXPECT_EQ(b->Hint().toStdString(), hint);
        top += 38;
    }
    EXPECT_EQ(f.Panel1->geometry(), QRect(0, 368, 684, 73));
    EXPECT_EQ(f.Label3->text().toStdString(), "Pourcentage de compression");
    EXPECT_EQ(f.LabelSCALER->text().toStdString(), "Pourcentage de réduction 100 %");
    EXPECT_EQ(f.LabelCOMPRESS->text().toStdString(), "80 %");
    EXPECT_TRUE(f.LabelREDUCTION->text().isEmpty());
    for (auto* s : {f.TrackBarCOMPRESS, f.TrackBarSCALE}) {
        EXPECT_EQ(s->minimum(), 0);
        EXPECT_EQ(s->maximum(), 100);
        EXPECT_EQ(s->Frequency(), 5);
        EXPECT_EQ(s->LabelInterval(), 10);
        EXPECT_EQ(s->singleStep(), 10);
    }
    EXPECT_EQ(f.TrackBarCOMPRESS->Position(), 80);
    EXPECT_EQ(f.TrackBarSCALE->Position(), 100);
    // The batch state lies beyond the right edge of the client area.
    EXPECT_GE(f.EPathSource->x(), 684);
    EXPECT_GE(f.EPathDestination->x(), 684);
    EXPECT_GE(f.LVStatus->x(), 684);
    EXPECT_TRUE(f.EPathSource->isReadOnly());
    EXPECT_EQ(f.LVStatus->columnCount(), 2);
    EXPECT_EQ(f.LVStatus->headerItem()->text(1).toStdString(), "Fichier");
    EXPECT_EQ(f.LVStatus->columnWidth(0), 29);
    EXPECT_EQ(f.LVStatus->columnWidth(1), 488);
}

TEST_F(BatchWindowTest, FolderBrowserCentresOnTheWorkAreaWithoutItsOrigin) {
    // Half the dialog is taken from half the area, each half rounded down: 640 - 300 = 340 and 512
    // - 200 = 312. Halving the difference 1024 - 401 = 623 would give 311 instead.
    EXPECT_EQ(vx::CenteredBrowserOrigin(QRect(0, 0, 1280, 1024), QSize(600, 401)), QPoint(340, 312));
    // A work area that does not start at 0 shifts the dialog by that amount.
    EXPECT_EQ(vx::CenteredBrowserOrigin(QRect(100, 50, 1180, 974), QSize(600, 400)), QPoint(290, 287));
    // A dialog larger than the area gets a negative origin and is not clamped: 150 - 250 = -100
    // and 100 - 150 = -50.
    EXPECT_EQ(vx::CenteredBrowserOrigin(QRect(0, 0, 300, 200), QSize(501, 301)), QPoint(-100, -50));
}

TEST_F(BatchWindowTest, OpeningAFolderBuildsTheGrid) {
    for (int i = 0; i < 9; ++i) Solid(100, 100, vx::clRed).SaveToFile(dir.File("p" + std::to_string(i) + ".bmp"));
    WriteFileBytes(dir.File("x.pc"), {1, 2, 3});
    WriteFileBytes(dir.File("photo.jpeg"), {1});
    // A directory whose name ends like a picture's. The nine bitmaps, x.pc and photo.jpeg already
    // make up the 11 entries expected below, so the scan has to leave it out.
    ASSERT_EQ(::mkdir(dir.File("sub.bmp").c_str(), 0777), 0);

    vx::TMultiplierForm& f = Batch();
    folders.push_back("");  // cancelled: nothing changes
    f.Image3->Click();
    EXPECT_TRUE(f.EPathSource->text().isEmpty());

    OpenFolder(dir.Path());
    EXPECT_EQ(titles.back(), "Sélectionner le répertoire d' origine");
    EXPECT_EQ(f.EPathSource->text().toStdString(), dir.Path());
    EXPECT_EQ(f.EPathDestination->text().toStdString(), dir.Path() + "/vignettes");
    // photo.jpeg is listed too: the scan lists every ending the batch run converts.
    ASSERT_EQ(f.ScanPaths.size(), 11u);
    ASSERT_EQ(f.Thumbnails.size(), 11u);
    for (std::size_t i = 0; i < f.Thumbnails.size(); ++i) {
        SCOPED_TRACE(i);
        vx::TThumbnailTile* t = f.Thumbnails[i];
        EXPECT_EQ(t->Tag(), int(i));
        // Four tiles to a row, 70 pixels apart and 3 in from the edge. Tile 5 is in column 1 of
        // row 1, at (73, 73).
        EXPECT_EQ(t->geometry(), QRect(70 * int(i % 4) + 3, 70 * int(i / 4) + 3, 67, 67));
        // Files are recognised by path, so the loop does not depend on the order in which the scan
        // lists them.
        const bool unreadable = f.ScanPaths[i] == dir.File("x.pc") || f.ScanPaths[i] == dir.File("photo.jpeg");
        const vx::TBitmap& b = t->Bitmap();
        // Stops here if the tile has no picture of the right width, since the pixel checks below
        // read up to column 65.
        ASSERT_EQ(b.Width(), 67);
        // The colour value holds red in its low byte, then green, then blue, so it is taken apart
        // before the comparison with a QColor.
        EXPECT_EQ(QColor::fromRgb(int(b.GetPixelColor(0, 0) & 0xFF), int((b.GetPixelColor(0, 0) >> 8) & 0xFF),
                                  int(b.GetPixelColor(0, 0) >> 16)),
                  vx::TMultiplierForm::TileFrameColour());
        if (!unreadable) {
            EXPECT_EQ(b.GetPixelColor(1, 1), vx::clRed);  // 65 x 65 at (1, 1)
            // The opposite corner of the picture area. Columns and rows 0 and 66 of the 67 pixel
            // tile are left for the frame.
            EXPECT_EQ(b.GetPixelColor(65, 65), vx::clRed);
        } else {
            // "FEHLER" in red in the middle of the tile.
            int red = 0;
            // Counts strongly red pixels in the middle of the tile. The low limit of 10 proves
            // that text is there without depending on how a font draws it.
            for (int y = 20; y < 47; ++y)
                for (int x = 5; x < 62; ++x) red += vx::GetRValue(b.GetPixelColor(x, y)) > 150 ? 1 : 0;
            EXPECT_GT(red, 10);
        }
    }
    // 11 tiles need three rows of 70 pixels.
    EXPECT_EQ(f.ScrollBox1->widget()->height(), 210);

    // A second folder replaces the tiles and clears the preview.
    TempDir other;
    Solid(300, 100, vx::clBlue).SaveToFile(other.File("wide.bmp"));
    // A preview has to be loaded first, otherwise finding it empty after the second folder would
    // prove nothing.
    f.Thumbnails[0]->OnMouseDown(f.Thumbnails[0], Qt::LeftButton);
    ASSERT_NE(f.Image1->Picture().Graphic(), nullptr);
    OpenFolder(other.Path());
    EXPECT_EQ(f.Thumbnails.size(), 1u);
    EXPECT_EQ(f.Image1->Picture().Graphic(), nullptr);
    EXPECT_EQ(f.Thumbnails[0]->geometry(), QRect(3, 3, 67, 67));
    // The 300 x 100 picture is fitted to 65 pixels wide and thus about 22 high. Centred in the
    // tile it begins at row 23, and row 22 still shows the ground.
    EXPECT_EQ(f.Thumbnails[0]->Bitmap().GetPixelColor(1, 23), vx::clBlue);
    EXPECT_EQ(f.Thumbnails[0]->Bitmap().GetPixelColor(1, 22), vx::RGBColor(77, 77, 57));
}

TEST_F(BatchWindowTest, TilesAreLaidOutAtOnceAndFilledWhileTheWindowRuns) {
    for (int i = 0; i < 6; ++i) Solid(400, 300, vx::clRed).SaveToFile(dir.File("r" + std::to_string(i) + ".bmp"));
    TempDir other;
    for (int i = 0; i < 2; ++i) Solid(30, 30, vx::clBlue).SaveToFile(other.File("b" + std::to_string(i) + ".bmp"));
    vx::TMultiplierForm& f = Batch();

    // The button returns with the grid in place and no picture drawn yet:
    // the pictures arrive through the event loop.
    folders.push_back(dir.Path());
    f.Image3->Click();
    ASSERT_EQ(f.Thumbnails.size(), 6u);
    // Each tile counts as pending until its picture has been delivered.
    EXPECT_EQ(f.ThumbnailsPending(), 6);
    for (vx::TThumbnailTile* t : f.Thumbnails) EXPECT_TRUE(t->Bitmap().Empty());
    EXPECT_EQ(f.cursor().shape(), Qt::BusyCursor);
    f.WaitForThumbnails();
    EXPECT_EQ(f.ThumbnailsPending(), 0);
    // 400 x 300 fitted to 65 wide is about 49 high, which leaves 8 free rows above it, so the red
    // begins at row 9.
    for (vx::TThumbnailTile* t : f.Thumbnails) EXPECT_EQ(t->Bitmap().GetPixelColor(1, 9), vx::clRed);
    EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);

    // A new folder chosen while the first one is still being drawn: the
    // first folder's pictures never reach the new tiles.
    folders.push_back(dir.Path());
    f.Image3->Click();
    // Makes sure the first folder is still being drawn. Without pending pictures the change of
    // folder below would test nothing.
    ASSERT_GT(f.ThumbnailsPending(), 0);
    OpenFolder(other.Path());
    ASSERT_EQ(f.Thumbnails.size(), 2u);
    QElapsedTimer settle;
    // Keeps the event loop running for 200 ms after the new tiles are filled, so that a late red
    // picture from the first folder would have time to arrive and show up below.
    settle.start();
    while (settle.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // A 30 x 30 picture reaches the corner of the picture area as well, so small pictures do not
    // sit in the tile at their own size.
    for (vx::TThumbnailTile* t : f.Thumbnails) EXPECT_EQ(t->Bitmap().GetPixelColor(1, 1), vx::clBlue);

    // Erase while pictures are on their way leaves no tile and nothing pending.
    folders.push_back(dir.Path());
    f.Image3->Click();
    f.Image8->Click();
    EXPECT_TRUE(f.Thumbnails.empty());
    EXPECT_EQ(f.ThumbnailsPending(), 0);
    // Lets deliveries that may still be queued run after their tiles are gone.
    QApplication::processEvents();
}

TEST_F(BatchWindowTest, AFolderDroppedOnTheWindowBecomesTheSource) {
    Solid(20, 20, vx::clRed).SaveToFile(dir.File("a.bmp"));
    vx::TMultiplierForm& f = Batch();
    // Returns a new object that the caller owns. The drag and drop events only point to it, so it
    // has to outlive them.
    auto drag = [](const std::string& path) {
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        return mime;
    };
    // A file is not a folder: refused.
    std::unique_ptr<QMimeData> file(drag(dir.File("a.bmp")));
    QDragEnterEvent enterFile(QPoint(10, 10), Qt::CopyAction, file.get(), Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the event before it returns, so the acceptance can be read on the next
    // line.
    QApplication::sendEvent(&f, &enterFile);
    EXPECT_FALSE(enterFile.isAccepted());

    std::unique_ptr<QMimeData> folder(drag(dir.Path()));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, folder.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The drop is sent by hand after the accepted enter event, as Qt would do in a real drag, and
    // it carries the same data.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, folder.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &drop);
    f.WaitForThumbnails();
    EXPECT_EQ(f.EPathSource->text().toStdString(), dir.Path());
    EXPECT_EQ(f.EPathDestination->text().toStdString(), dir.Path() + "/vignettes");
    ASSERT_EQ(f.Thumbnails.size(), 1u);
    EXPECT_EQ(f.Thumbnails[0]->Bitmap().GetPixelColor(1, 1), vx::clRed);
    EXPECT_TRUE(titles.empty());  // no folder browser
}

TEST_F(BatchWindowTest, ManyPicturesScrollVertically) {
    for (int i = 0; i < 23; ++i) Solid(8, 8, vx::clLime).SaveToFile(dir.File("p" + std::to_string(i) + ".bmp"));
    vx::TMultiplierForm& f = Batch();
    // The window has to be on screen, because the scroll bar's isVisible() is false whenever its
    // window is hidden.
    f.show();
    OpenFolder(dir.Path());
    QApplication::processEvents();
    // 23 tiles fill five rows of four and put three in a sixth. The 420 pixels are more than the
    // 353 of the scroll box, so it has to scroll.
    EXPECT_EQ(f.ScrollBox1->widget()->height(), 6 * 70);
    EXPECT_GT(f.ScrollBox1->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(f.ScrollBox1->horizontalScrollBar()->isVisible());
    f.hide();
}

TEST_F(BatchWindowTest, ThumbnailClickPreviewsAndFillsTheInformationWindow) {
    WritePatternBmp(dir.File("photo.bmp"), 640, 480);
    vxtest::WriteFileBytes(dir.File("bad.bmp"), {'B', 'M', 0});
    vx::TMultiplierForm& f = Batch();
    OpenFolder(dir.Path());
    ASSERT_EQ(f.Thumbnails.size(), 2u);
    // The scan order is not assumed: whichever tile is not photo.bmp is the damaged one.
    vx::TThumbnailTile* photo = f.ScanPaths[0] == dir.File("photo.bmp") ? f.Thumbnails[0] : f.Thumbnails[1];
    vx::TThumbnailTile* bad = photo == f.Thumbnails[0] ? f.Thumbnails[1] : f.Thumbnails[0];

    // Other buttons do nothing.
    photo->OnMouseDown(photo, Qt::RightButton);
    EXPECT_EQ(f.Image1->Picture().Graphic(), nullptr);

    // Moves the slider away from 100 so that the reset by the click can be seen.
    f.TrackBarSCALE->SetPosition(50);
    photo->OnMouseDown(photo, Qt::LeftButton);
    ASSERT_NE(f.Image1->Picture().Graphic(), nullptr);
    EXPECT_EQ(f.TrackBarSCALE->Position(), 100);
    EXPECT_EQ(f.LabelREDUCTION->text().toStdString(), "640 x 480 pixels");
    EXPECT_EQ(f.LabelSCALER->text().toStdString(), "Pourcentage de réduction 100 %");
    vx::TInformationForm& info = *vx::InformationForm;
    EXPECT_EQ(info.LabelNOM->text().toStdString(), "photo.bmp");
    EXPECT_EQ(info.LabelREPERTOIRE->text().toStdString(), dir.Path());
    EXPECT_EQ(info.LabelLARGEUR->text().toStdString(), "640 pixels");
    EXPECT_EQ(info.LabelHAUTEUR->text().toStdString(), "480 pixels");
    EXPECT_EQ(info.LabelTAILLE->text().toStdString(), std::to_string(vx::FileSizeOf(dir.File("photo.bmp"))) + " octets");

    // 33 % of 640 x 480 is 211.2 x 158.4, shown in whole pixels.
    f.TrackBarSCALE->SetPosition(33);
    EXPECT_EQ(f.LabelREDUCTION->text().toStdString(), "211 x 158 pixels");
    f.TrackBarCOMPRESS->SetPosition(45);
    EXPECT_EQ(f.LabelCOMPRESS->text().toStdString(), "45 %");

    // An unreadable file empties the preview silently.
    bad->OnMouseDown(bad, Qt::LeftButton);
    EXPECT_EQ(f.Image1->Picture().Graphic(), nullptr);
    EXPECT_TRUE(errors.empty());
    // The slider stays at 33, so the reset to 100 belongs to a picture that loads and not to the
    // click itself.
    EXPECT_EQ(f.TrackBarSCALE->Position(), 33);

    // Erase keeps the folders and the scan; Informer then does nothing.
    photo->OnMouseDown(photo, Qt::LeftButton);
    f.Image8->Click();
    EXPECT_TRUE(f.Thumbnails.empty());
    EXPECT_EQ(f.Image1->Picture().Graphic(), nullptr);
    EXPECT_TRUE(f.LabelREDUCTION->text().isEmpty());
    EXPECT_EQ(f.ScanPaths.size(), 2u);
    EXPECT_EQ(f.EPathSource->text().toStdString(), dir.Path());
    f.Image29->Click();  // would block in a modal window if it showed one
    // The information window keeps the facts of the last picture after the erase.
    EXPECT_EQ(info.LabelNOM->text().toStdString(), "photo.bmp");
}

TEST_F(BatchWindowTest, RightClickOnATileClosesTheWindow) {
    WritePatternBmp(dir.File("a.bmp"), 20, 20);
    vx::TMultiplierForm& f = Batch();
    OpenFolder(dir.Path());
    f.show();
    QApplication::processEvents();
    ASSERT_TRUE(f.isVisible());
    vx::TThumbnailTile* tile = f.Thumbnails.at(0);
    // A context menu event is separate from a mouse press. The press handler ignores the right
    // button, while this event closes the window.
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5), tile->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(tile, &ev);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.Image1->Picture().Graphic(), nullptr);
}

TEST_F(BatchWindowTest, DestinationChoiceAndTheRun) {
    WritePatternBmp(dir.File("a.bmp"), 64, 48);
    vxtest::WriteFileBytes(dir.File("b.bmp"), {'B', 'M', 0});
    vxtest::WriteFileBytes(dir.File("c.jpeg"), {1});
    vx::TMultiplierForm& f = Batch();
    OpenFolder(dir.Path());

    folders.push_back("");
    f.Image20->Click();
    EXPECT_EQ(titles.back(), "Sélectionner le répertoire de destination");
    EXPECT_EQ(f.EPathDestination->text().toStdString(), dir.Path() + "/vignettes");

    // Refused: nothing converted, the status list emptied.
    answer = vx::ui::mrNo;
    f.Image18->Click();
    EXPECT_EQ(questions.back(), vx::batchmsg::ConfirmRun);
    EXPECT_FALSE(FileExists(dir.File("vignettes")));

    const std::string out = dir.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    folders.push_back(out);
    f.Image20->Click();
    EXPECT_EQ(f.EPathDestination->text().toStdString(), out);
    f.TrackBarSCALE->SetPosition(50);
    f.TrackBarCOMPRESS->SetPosition(60);
    answer = vx::ui::mrYes;
    questions.clear();
    f.Image18->Click();
    EXPECT_TRUE(errors.empty());
    // b.bmp is unreadable; c.jpeg is not one of the six endings: no row.
    EXPECT_EQ(questions, (std::vector<std::string>{vx::batchmsg::ConfirmRun, vx::batchmsg::UnknownFormat}));
    EXPECT_EQ(ListDir(out), (std::vector<std::string>{"a.jpg"}));
    ASSERT_EQ(f.LVStatus->topLevelItemCount(), 2);
    std::vector<std::string> rows;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(f.LVStatus->topLevelItem(i)->text(0).isEmpty());
        rows.push_back(f.LVStatus->topLevelItem(i)->text(1).toStdString());
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"a.bmp", "b.bmp"}));
    EXPECT_TRUE(f.LVStatus->topLevelItem(1)->isSelected());
    vx::TBitmap src = vxtest::PatternBitmap(64, 48);
    EXPECT_EQ(ReadFileBytes(out + "/a.jpg"), vx::EncodeBatchPicture(src, 0.5, 60));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // An error ends the run in the error box.
    ASSERT_EQ(::mkdir(dir.File("folder.bmp").c_str(), 0777), 0);
    f.Image18->Click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("folder.bmp"), std::string::npos) << errors[0];
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A missing source folder.
    f.EPathSource->setText(QString::fromStdString(dir.File("gone")));
    questions.clear();
    f.Image18->Click();
    EXPECT_EQ(questions, (std::vector<std::string>{vx::batchmsg::ConfirmRun, vx::batchmsg::InvalidSource}));
}

}  // namespace
}  // namespace vxtest

// Not a test: the screenshot of the batch window for the documentation.
// Run under a virtual X server:
//   xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb VX_SHOT_DIR=$PWD/docs/screenshots
//     build/bin/vx_gui_tests --gtest_also_run_disabled_tests --gtest_filter='*BatchScreenshot*'
//   (one command line)
// The main window opens the batch window with its " Multiplier " button; the
// window shows the thumbnails of a folder of pictures made by ImageMagick,
// previews one and converts the folder; the screen is captured with import.
namespace vxtest {
namespace {

// Processes events for at least the given time, so windows can paint and queued work can finish,
// which a plain sleep would prevent.
void SettleFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST_F(BatchWindowTest, DISABLED_BatchScreenshot) {
    const char* out = std::getenv("VX_SHOT_DIR");
    ASSERT_NE(out, nullptr) << "VX_SHOT_DIR names the folder of the screenshots";
    const std::string shots = out;
    // A folder of pictures in the six formats of the run, and one damaged file.
    const std::string folder = dir.File("Vacances");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    const char* recipes[][2] = {
        {"plasma:orange-navy", "plage.jpg"},   {"plasma:green-yellow", "prairie.png"},
        {"gradient:skyblue-white", "ciel.bmp"}, {"plasma:fractal", "fractale.gif"},
        {"plasma:red-blue", "coucher.tga"},    {"plasma:wheat-sienna", "dunes.pcx"},
        {"plasma:teal-gray", "lac.jpg"},       {"plasma:pink-purple", "fleurs.png"},
        {"plasma:gray-white", "neige.bmp"},    {"plasma:gold-brown", "automne.jpg"},
    };
    int n = 0;
    for (auto& r : recipes) {
        // Pictures 1, 4 and 7 are upright and the others lie flat, so the tiles show both shapes.
        const std::string size = (n % 3 == 1) ? "480x640" : "800x533";
        // A fixed seed per picture, 40 to 49, makes the random plasma come out the same on each
        // run.
        ASSERT_EQ(RunProgram({"/usr/bin/convert", "-size", size, "-seed", std::to_string(40 + n), r[0], "-blur", "0x1",
                              folder + "/" + r[1]}),
                  0)
            << r[1];
        ++n;
    }
    // Begins like a PNG signature but breaks off after four bytes, so the ending and the start
    // look right and decoding fails.
    WriteFileBytes(folder + "/abime.png", {0x89, 'P', 'N', 'G', 1, 2, 3});

    answer = vx::ui::mrYes;
    vx::TMultiplierForm& f = Batch();
    vx::TPrincipalForm& m = Main();
    m.show();
    SettleFor(300);
    bool shot = false;
    // Scheduled before the click further down, because that click blocks in the modal window. The
    // steps run inside its event loop, and the references stay valid until it returns.
    QTimer::singleShot(400, [&] {
        OpenFolder(folder);
        SettleFor(200);
        vx::TThumbnailTile* tile = f.Thumbnails.at(0);
        // A tile's tag is its index in ScanPaths. The first tile is the fallback when no path
        // contains the name.
        for (vx::TThumbnailTile* t : f.Thumbnails)
            if (f.ScanPaths[std::size_t(t->Tag())].find("plage") != std::string::npos) tile = t;
        tile->OnMouseDown(tile, Qt::LeftButton);
        f.TrackBarSCALE->SetPosition(50);
        f.TrackBarCOMPRESS->SetPosition(75);
        // The damaged PNG stops the run where the enumeration meets it; the
        // screenshot shows the window after the run.
        f.Image18->Click();
        SettleFor(500);
        // The crop is the smallest rectangle around both windows with their frames, written as
        // width x height + x + y.
        EXPECT_EQ(RunProgram({"/usr/bin/import", "-window", "root", "-crop",
                              std::to_string(m.frameGeometry().united(f.frameGeometry()).width()) + "x" +
                                  std::to_string(m.frameGeometry().united(f.frameGeometry()).height()) + "+" +
                                  std::to_string(m.frameGeometry().united(f.frameGeometry()).x()) + "+" +
                                  std::to_string(m.frameGeometry().united(f.frameGeometry()).y()),
                              "+repage", shots + "/batch.png"}),
                  0);
        shot = true;
        // Ends the modal loop, so the click that opened the window can return.
        f.Close();
    });
    m.Image25->Click();  // the batch window, modal, from the main window
    EXPECT_TRUE(shot);
    std::printf("converted into %s: %zu files, %zu rows, errors: %s\n", f.EPathDestination->text().toUtf8().data(),
                ListDir(f.EPathDestination->text().toStdString()).size(), std::size_t(f.LVStatus->topLevelItemCount()),
                errors.empty() ? "none" : errors[0].c_str());
}

}  // namespace
}  // namespace vxtest

// Not a test: the folder browser shown for real under a virtual X server
// (same command line as the screenshot above, filter '*FolderBrowserShown*').
// It opens at the centre of the work area, and a cancel returns "".
namespace vxtest {
namespace {

TEST_F(BatchWindowTest, DISABLED_FolderBrowserShown) {
    const char* out = std::getenv("VX_SHOT_DIR");
    ASSERT_NE(out, nullptr);
    // Removes the scripted answer installed by SetUp, so that the real dialog opens.
    vx::SetFolderBrowserAnswer({});
    // Starting values that no found dialog would leave in place; if the timer finds none, the
    // checks at the end fail.
    QPoint at(-1, -1);
    QSize size;
    std::string caption;
    // Has to be scheduled before the browser is called, since that call blocks until the dialog is
    // closed.
    QTimer::singleShot(800, [&] {
        // The browser call does not hand out its dialog, so it is looked up among the visible
        // top-level windows.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                at = d->frameGeometry().topLeft();
                size = d->frameGeometry().size();
                caption = d->windowTitle().toStdString();
                const QRect r = d->frameGeometry();
                RunProgram({"/usr/bin/import", "-window", "root", "-crop",
                            std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) +
                                "+" + std::to_string(r.y()),
                            "+repage", std::string(out) + "/batch-folder.png"});
                // Cancels the dialog after it has been measured and captured, which lets the
                // blocked call return.
                d->reject();
            }
    });
    EXPECT_EQ(vx::BrowseForFolder(vx::batchmsg::ChooseSourceTitle), "");
    EXPECT_EQ(caption, vx::batchmsg::ChooseSourceTitle);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // The size includes the window frame, so the frame and not just the dialog's content is what
    // gets centred.
    EXPECT_EQ(at, vx::CenteredBrowserOrigin(work, size));
}

}  // namespace
}  // namespace vxtest
