// The information window and its filling from the main window.
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "gui/GuiFixture.h"
#include "platform/FileInfo.h"
#include "platform/Jpeg.h"

namespace vxtest {
namespace {

// Opens the information window from the main window and closes it at once.
void ShowInformation(vx::TPrincipalForm& m) {
    QTimer::singleShot(0, [] { vx::InformationForm->Close(); });
    m.Image29->Click();
}

TEST_F(GuiTest, InformationShowsTheFileAndThePicture) {
    vx::TPrincipalForm& m = Main();
    vx::TInformationForm& info = *vx::InformationForm;
    EXPECT_EQ(info.Client()->size(), QSize(313, 452));
    EXPECT_EQ(info.LabelFORMAT->text(), "Format");
    EXPECT_EQ(info.LabelDATE->text(), "Date");

    // Empty left pane: the window does not open.
    m.Image29->Click();
    EXPECT_EQ(info.LabelNOM->text(), "Nom");

    const std::string path = WritePatternBmp(dir.File("Vacances.BMP"), 64, 48);
    OpenThroughDialog(path);
    ShowInformation(m);
    EXPECT_EQ(info.LabelNOM->text(), "Vacances.BMP");
    EXPECT_EQ(info.LabelREPERTOIRE->text(), QString::fromStdString(dir.Path()));
    EXPECT_EQ(info.LabelFORMAT->text(), "Bitmaps");
    EXPECT_EQ(info.LabelLARGEUR->text(), "64 pixels");
    EXPECT_EQ(info.LabelHAUTEUR->text(), "48 pixels");
    EXPECT_EQ(info.LabelTAILLE->text(), QString::number(vx::FileSizeOf(path)) + " octets");
    EXPECT_EQ(info.LabelDATE->text(), QString::fromStdString(vx::ShortDateString(vx::FileDateOf(path))));
    EXPECT_EQ(info.Image1->Picture().Width(), 64);

    // A click on the left pane opens it too; after a paste the picture's size
    // is the pasted one while the file facts stay those of the last opened file.
    m.Image20->Click();
    m.TrackBarSCALE->SetPosition(50);
    m.Image20->Click();
    m.Image9->Click();
    m.Image5->Click();
    QTimer::singleShot(0, [] { vx::InformationForm->Close(); });
    m.Image1->Click();
    EXPECT_EQ(info.LabelLARGEUR->text(), "32 pixels");
    EXPECT_EQ(info.LabelNOM->text(), "Vacances.BMP");
    EXPECT_TRUE(errors.empty());
}

TEST_F(GuiTest, InformationFormatTable) {
    vx::TInformationForm& info = *vx::InformationForm;
    vx::TPicture picture;
    picture.Assign(&static_cast<const vx::TGraphic&>(PatternBitmap(3, 2)));
    struct Case {
        const char* name;
        const char* shown;  // what LabelFORMAT shows afterwards
    };
    const Case cases[] = {
        {"a.bmp", "Bitmaps"}, {"a.emf", "Enhanced Metafiles"}, {"a.GIF", "Compuserve Graphical"},
        {"photo.JPG", "File Interchange Format"}, {"a.pcd", "Kodak Photo CD"}, {"a.PCX", "Paintbrush"},
        {"a.png", "Portable Network Graphics"}, {"a.psd", "Adobe Photoshop"}, {"a.PSP", "Paintshop"},
        {"a.tga", "Truevision Targa"}, {"a.tif", "Tagged Image Files"}, {"a.WMF", "Windows Metafiles"},
        // Another case, or another ending of a format of the table: the
        // format's text, never the previous file's.
        {"photo.Jpg", "File Interchange Format"}, {"a.jpeg", "File Interchange Format"},
        {"a.tga", "Truevision Targa"}, {"scan.tiff", "Tagged Image Files"}, {"a.pcc", "Paintbrush"},
        // An ending no reader knows, and a missing file without one.
        {"a.bmp", "Bitmaps"}, {"notes.xyz", "Inconnu"}, {"a.bmp", "Bitmaps"}, {"sans_extension", "Inconnu"},
        // The formats read through their libraries, by the same rule.
        {"IMG_0001.HEIC", "Images HEIF"}, {"a.heif", "Images HEIF"}, {"a.hif", "Images HEIF"},
        {"a.Webp", "Images WebP"}, {"a.avif", "Images AVIF"}, {"a.WEBP", "Images WebP"}, {"a.jxl", "Images JPEG XL"},
        {"a.JXL", "Images JPEG XL"}, {"IMG_0002.CR2", "Fichiers RAW"}, {"a.dng", "Fichiers RAW"},
        {"a.nef", "Fichiers RAW"}, {"scan.jp2", "Images JPEG 2000"}, {"a.J2K", "Images JPEG 2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        info.Fill(picture, dir.File(c.name));
        EXPECT_EQ(info.LabelFORMAT->text(), QString::fromUtf8(c.shown));
    }
    const std::string big = dir.File("big.bmp");
    WriteFileBytes(big, std::vector<std::uint8_t>(1234567, 0));
    info.Fill(picture, big);
    EXPECT_EQ(info.LabelTAILLE->text(), "1234567 octets");
}

// The window describes the file shown, also when its ending is not one of
// the table's: a TIFF named .tiff opened after a JPEG is not reported as a
// JPEG, and a PNG without an ending is described by its content.
TEST_F(GuiTest, InformationDescribesTheFileShownWhateverItsEnding) {
    vx::TPrincipalForm& m = Main();
    vx::TInformationForm& info = *vx::InformationForm;
    const std::string jpeg = dir.File("photo.jpg");
    WriteFileBytes(jpeg, vx::EncodeJpeg(PatternBitmap(8, 6), 90));
    const std::string tiff = dir.File("scan.tiff");
    WriteFileBytes(tiff, ReadFileBytes(std::string(VX_TEST_DATA) + "/tiff/pal8.tif"));
    const std::string png = dir.File("sans_extension");
    WriteFileBytes(png, ReadFileBytes(std::string(VX_TEST_DATA) + "/pngsuite/basn2c08.png"));
    const struct {
        std::string file;
        const char* format;
    } opened[] = {{jpeg, "File Interchange Format"}, {tiff, "Tagged Image Files"}, {jpeg, "File Interchange Format"},
                  {png, "Portable Network Graphics"}};
    for (const auto& o : opened) {
        SCOPED_TRACE(o.file);
        OpenThroughDialog(o.file);
        ASSERT_TRUE(m.Image1->PictureWorking().Graphic());
        ShowInformation(m);
        EXPECT_EQ(info.LabelFORMAT->text(), QString::fromUtf8(o.format));
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(GuiTest, InformationOnAFileThatNoLongerExistsStillOpens) {
    vx::TPrincipalForm& m = Main();
    vx::TInformationForm& info = *vx::InformationForm;
    const std::string path = WritePatternBmp(dir.File("parti.png.bmp"), 10, 10);
    OpenThroughDialog(path);
    ::unlink(path.c_str());
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = vx::InformationForm->isVisible();
        vx::InformationForm->Close();
    });
    m.Image29->Click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(info.LabelTAILLE->text(), "0 octets");
    EXPECT_EQ(info.LabelDATE->text(), "Inconnue");
    EXPECT_EQ(info.LabelNOM->text(), "parti.png.bmp");
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// Names and folders too long for their row end with "..." after whole
// characters, inside the row, and keep their whole text.
TEST_F(GuiTest, LongNamesAndFoldersEndWithThreeDots) {
    const std::string folder = dir.File("Photographies de l'été au bord de la Méditerranée");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    const std::string path =
        WritePatternBmp(folder + "/Coucher de soleil sur la plage de Collioure, le quinze août au soir.bmp", 16, 12);
    vx::TInformationForm& info = *vx::InformationForm;
    info.Fill(*[&] {
        static vx::TPicture picture;
        picture.LoadFromFile(path);
        return &picture;
    }(), path);
    if (const char* shot = std::getenv("VX_SHOT_DIR")) info.grab().save(QString::fromUtf8(shot) + "/long-names.png");
    for (vx::ui::TEllipsisLabel* label : {info.LabelNOM, info.LabelREPERTOIRE}) {
        SCOPED_TRACE(label->text().toStdString());
        const QString shown = label->ShownText();
        EXPECT_TRUE(shown.endsWith(QStringLiteral("...")));
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
        EXPECT_TRUE(label->text().startsWith(shown.chopped(3)));
    }
    EXPECT_EQ(info.LabelNOM->text().toStdString(), vx::ExtractFileName(path));
    // A short value is shown whole.
    EXPECT_EQ(info.LabelLARGEUR->ShownText(), QStringLiteral("16 pixels"));
}

}  // namespace
}  // namespace vxtest
