// Open, the clipboard commands, recover, Convert and Save.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "convert/Engine.h"
#include "gui/GuiFixture.h"
#include "platform/Jpeg.h"
#include "platform/SafeMath.h"
#include "platform/ScopeExit.h"
#include "toolkit/Clipboard.h"

namespace vxtest {
namespace {

const vx::TBitmap& WorkingBitmap(vx::TPrincipalForm& m) {
    return dynamic_cast<const vx::TBitmap&>(*m.Image1->PictureWorking().Graphic());
}

TEST_F(GuiTest, OpenLoadsAPaletteBitmapAsATwentyFourBitWorkingPicture) {
    vx::TPrincipalForm& m = Main();
    // An 8-bit picture with four colours.
    vx::TBitmap paletted(6, 4, vx::TPixelFormat::pf8bit);
    paletted.SetPalette({{255, 0, 0, 0}, {0, 128, 0, 0}, {0, 0, 255, 0}, {10, 20, 30, 0}});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) paletted.ScanLine(y)[x] = std::uint8_t((x + y) % 4);
    const std::string path = dir.File("pal.bmp");
    paletted.SaveToFile(path);

    // State the open command resets, and state it keeps.
    m.TrackBarSCALE->SetPosition(50);
    m.TrackBarCOMPRESS->SetPosition(30);
    OpenThroughDialog(WritePatternBmp(dir.File("first.bmp"), 8, 8));
    m.Image20->Click();
    ASSERT_FALSE(m.Image2->Picture().Empty());

    m.TrackBarSCALE->SetPosition(50);
    OpenThroughDialog(path);
    EXPECT_EQ(m.OpenDialog1.FileName, path);
    const auto& original = dynamic_cast<const vx::TBitmap&>(*m.Image1->PictureOriginal().Graphic());
    EXPECT_EQ(original.PixelFormat(), vx::TPixelFormat::pf24bit);
    EXPECT_EQ(WorkingBitmap(m).PixelFormat(), vx::TPixelFormat::pf24bit);
    EXPECT_EQ(Pixels(WorkingBitmap(m)), Pixels(paletted));
    EXPECT_EQ(Pixels(original), Pixels(paletted));
    EXPECT_EQ(m.LabelREDUCTION->text(), "6 x 4 pixels");
    EXPECT_TRUE(m.Image2->Picture().Empty());
    EXPECT_EQ(m.TrackBarSCALE->Position(), 100);
    EXPECT_EQ(m.LabelSCALE->text(), "Réduction 100 %");
    EXPECT_EQ(m.TrackBarCOMPRESS->Position(), 30);
    EXPECT_TRUE(errors.empty());
}

TEST_F(GuiTest, OpenOfAJpegKeepsOnlyItsDecodedBitmap) {
    vx::TPrincipalForm& m = Main();
    const vx::TBitmap pattern = PatternBitmap(40, 30);
    const auto bytes = vx::EncodeJpeg(pattern, 90);
    WriteFileBytes(dir.File("photo.jpg"), bytes);
    OpenThroughDialog(dir.File("photo.jpg"));
    const vx::TGraphic* g = m.Image1->PictureOriginal().Graphic();
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->ClassName(), "TBitmap");
    const vx::TBitmap decoded = vx::DecodeJpeg(bytes.data(), bytes.size());
    EXPECT_EQ(Pixels(WorkingBitmap(m)), Pixels(decoded));
    EXPECT_EQ(Pixels(dynamic_cast<const vx::TBitmap&>(*g)), Pixels(decoded));
    EXPECT_NE(static_cast<const vx::TGraphic*>(&WorkingBitmap(m)), g);  // two pictures, not one shared
}

TEST_F(GuiTest, OpenFailuresLeaveTheLeftPaneEmpty) {
    vx::TPrincipalForm& m = Main();
    WriteFileBytes(dir.File("bad.bmp"), {'B', 'M', 1, 2, 3});
    WriteFileBytes(dir.File("notes.xyz"), {1, 2, 3});
    struct Case {
        const char* name;
        std::string path;
        bool errorBox;
    };
    const Case cases[] = {
        {"unregistered extension", dir.File("notes.xyz"), false},
        {"damaged picture", dir.File("bad.bmp"), false},
        {"file that cannot be opened", dir.File("missing.bmp"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        m.TrackBarSCALE->SetPosition(100);
        OpenThroughDialog(WritePatternBmp(dir.File("ok.bmp"), 30, 20));
        m.Image20->Click();
        m.TrackBarSCALE->SetPosition(40);
        OpenThroughDialog(c.path);
        EXPECT_TRUE(m.Image1->PictureOriginal().Empty());
        EXPECT_TRUE(m.Image1->PictureWorking().Empty());
        EXPECT_EQ(errors.size(), c.errorBox ? 1u : 0u);
        // The remaining steps did not run: labels, slider and right pane as they were.
        EXPECT_EQ(m.TrackBarSCALE->Position(), 40);
        EXPECT_EQ(m.LabelREDUCTION->text(), "12 x 8 pixels");
        EXPECT_FALSE(m.Image2->Picture().Empty());
        EXPECT_EQ(m.OpenDialog1.FileName, c.path);
    }
    // A cancelled dialog changes nothing.
    OpenThroughDialog(WritePatternBmp(dir.File("ok.bmp"), 30, 20));
    dialogAnswers.push_back("");
    m.Image8->Click();
    EXPECT_FALSE(m.Image1->PictureWorking().Empty());
}

TEST_F(GuiTest, ClipboardCommandsOnBothPanes) {
    vx::TPrincipalForm& m = Main();
    QClipboard* clipboard = QGuiApplication::clipboard();
    OpenThroughDialog(WritePatternBmp(dir.File("p.bmp"), 33, 21));
    const std::vector<std::uint8_t> picture = Pixels(WorkingBitmap(m));

    // Copy left, paste right: the same pixels went through the system clipboard.
    m.Image32->Click();
    ASSERT_TRUE(vx::ui::ClipboardHasBitmap());
    EXPECT_EQ(clipboard->image().size(), QSize(33, 21));
    m.Image10->Click();
    const auto* right = dynamic_cast<const vx::TBitmap*>(m.Image2->Picture().Graphic());
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(Pixels(*right), picture);

    // Convert at 50, cut right, paste left: the converted size moves over; labels stay.
    m.TrackBarSCALE->SetPosition(50);
    const QString reduction = m.LabelREDUCTION->text();
    m.Image20->Click();
    m.Image7->Click();
    EXPECT_TRUE(m.Image2->Picture().Empty());
    m.Image5->Click();
    EXPECT_EQ(m.Image1->PictureWorking().Width(), 16);
    EXPECT_EQ(m.Image1->PictureWorking().Height(), 10);
    EXPECT_EQ(m.LabelREDUCTION->text(), reduction);
    EXPECT_EQ(m.OpenDialog1.FileName, dir.File("p.bmp"));

    // Recover copies the working picture; with an empty left pane it empties the right one.
    m.Image26->Click();
    ASSERT_NE(m.Image2->Picture().Graphic(), nullptr);
    EXPECT_EQ(Pixels(dynamic_cast<const vx::TBitmap&>(*m.Image2->Picture().Graphic())), Pixels(WorkingBitmap(m)));
    m.Image4->Click();  // cut left
    EXPECT_TRUE(m.Image1->PictureWorking().Empty());
    EXPECT_EQ(clipboard->image().size(), QSize(16, 10));
    m.Image26->Click();
    EXPECT_TRUE(m.Image2->Picture().Empty());

    // Copy of an empty pane leaves the clipboard empty; paste of text empties the pane.
    m.Image9->Click();
    EXPECT_FALSE(vx::ui::ClipboardHasBitmap());
    m.Image5->Click();
    clipboard->setText("pas une image");
    m.Image5->Click();
    EXPECT_TRUE(m.Image1->PictureWorking().Empty());

    // Erase each pane.
    OpenThroughDialog(dir.File("p.bmp"));
    m.Image26->Click();
    m.Image6->Click();
    EXPECT_TRUE(m.Image1->PictureOriginal().Empty());
    EXPECT_TRUE(m.Image1->PictureWorking().Empty());
    EXPECT_EQ(m.LabelREDUCTION->text(), "33 x 21 pixels");
    EXPECT_FALSE(m.Image2->Picture().Empty());
    m.Image17->Click();
    EXPECT_TRUE(m.Image2->Picture().Empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(GuiTest, ConvertShowsTheScaledPictureAndSaveWritesWhatTheCliWrites) {
    vx::TPrincipalForm& m = Main();
    const std::string source = WritePatternBmp(dir.File("photo.bmp"), 640, 480);
    OpenThroughDialog(source);
    m.TrackBarSCALE->SetPosition(4);
    m.Image20->Click();
    EXPECT_EQ(m.Image2->Picture().Width(), 25);
    EXPECT_EQ(m.Image2->Picture().Height(), 18);
    EXPECT_EQ(m.LabelREDUCTION->text(), "25 x 19 pixels");

    m.TrackBarSCALE->SetPosition(30);
    m.TrackBarCOMPRESS->SetPosition(65);
    m.TrackBarRESOLUTION->SetPosition(300);
    const std::string saved = dir.File("sortie.jpg");
    dialogAnswers.push_back(saved);
    m.Image23->Click();
    ASSERT_TRUE(errors.empty()) << errors[0];
    // The dialog suggested the opened file's folder and name with .jpg.
    ASSERT_FALSE(dialogsShown.empty());
    EXPECT_EQ(dialogsShown.back().InitialDir, dir.Path());
    EXPECT_EQ(dialogsShown.back().FileName, "photo.jpg");
    EXPECT_EQ(m.Image2->Picture().Width(), 192);

    const std::string byCli = dir.File("cli.jpg");
    ASSERT_EQ(RunProgram({VX_CLI_PATH, "convert", "--quality", "65", "--reduction", "30", "--dpi", "300", source,
                          byCli}),
              0);
    const auto bytes = ReadFileBytes(saved);
    EXPECT_EQ(bytes, ReadFileBytes(byCli));
    ASSERT_GT(bytes.size(), 18u);
    EXPECT_EQ(bytes[13], 1);
    EXPECT_EQ(bytes[14] * 256 + bytes[15], 300);
    EXPECT_EQ(bytes[16] * 256 + bytes[17], 300);
}

TEST_F(GuiTest, SaveWithNothingToSaveReportsAndLeavesNoFile) {
    vx::TPrincipalForm& m = Main();
    // No picture: no dialog at all.
    m.Image23->Click();
    EXPECT_TRUE(dialogsShown.empty());

    // A paste into the empty program suggests "image.jpg" in the user's
    // pictures folder (a name ".jpg" would be a hidden file), or in the home
    // folder when there is no pictures folder.
    TempDir config;
    const std::string pictures = dir.File("Mes images");
    ASSERT_EQ(::mkdir(pictures.c_str(), 0777), 0);
    WriteText(config.File("user-dirs.dirs"), "XDG_PICTURES_DIR=\"" + pictures + "\"\n");
    ScopedEnv xdg("XDG_CONFIG_HOME", config.Path());
    QGuiApplication::clipboard()->setImage(QImage(12, 12, QImage::Format_RGB32));
    m.Image5->Click();
    dialogAnswers.push_back("");
    m.Image23->Click();
    ASSERT_EQ(dialogsShown.size(), 1u);
    EXPECT_EQ(dialogsShown[0].FileName, "image.jpg");
    EXPECT_EQ(dialogsShown[0].InitialDir, pictures);
    ASSERT_EQ(::rmdir(pictures.c_str()), 0);
    dialogAnswers.push_back("");
    m.Image23->Click();
    ASSERT_EQ(dialogsShown.size(), 2u);
    EXPECT_EQ(dialogsShown[1].InitialDir, QDir::homePath().toStdString());

    // A reduction of 0 leaves no pixels: the error box says so, nothing is written.
    OpenThroughDialog(WritePatternBmp(dir.File("p.bmp"), 50, 40));
    m.TrackBarSCALE->SetPosition(0);
    m.Image20->Click();
    EXPECT_TRUE(m.Image2->Picture().Empty());
    dialogAnswers.push_back(dir.File("vide.jpg"));
    m.Image23->Click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], vx::EmptyConversionMessage);
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"p.bmp"}));

    // A folder that does not exist: the file-create error reaches the box.
    errors.clear();
    m.TrackBarSCALE->SetPosition(100);
    dialogAnswers.push_back(dir.File("absent/x.jpg"));
    m.Image23->Click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Impossible de créer le fichier"), std::string::npos) << errors[0];
    EXPECT_EQ(m.Image2->Picture().Width(), 50);  // the pane already shows the new conversion
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// Save over the opened picture itself (the suggested name of a .jpg) asks
// first; whichever name reaches it (the same path, a symbolic link, a hard
// link). Other existing files are written without a question.
TEST_F(GuiTest, SaveAsksBeforeReplacingTheOpenedPicture) {
    vx::TPrincipalForm& m = Main();
    const std::string photo = dir.File("photo.jpg");
    const std::string other = dir.File("other.jpg");
    const std::string linked = dir.File("link.jpg");
    const std::string hard = dir.File("hard.jpg");
    struct Case {
        const char* what;
        std::string opened, saved;
        bool asked;
    };
    const Case cases[] = {
        {"the same name", photo, photo, true},
        {"a symbolic link to it", linked, photo, true},
        {"it through a symbolic link", photo, linked, true},
        {"a hard link to it", photo, hard, true},
        {"another existing file", photo, other, false},
        {"a new file", photo, dir.File("new.jpg"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh 40 x 30 photo each time, reached by its links.
        for (const std::string& f : {photo, other, linked, hard, dir.File("new.jpg")}) std::remove(f.c_str());
        const auto original = vx::EncodeJpeg(PatternBitmap(40, 30), 90);
        WriteFileBytes(photo, original);
        WriteFileBytes(other, original);
        ASSERT_EQ(::symlink(photo.c_str(), linked.c_str()), 0);
        ASSERT_EQ(::link(photo.c_str(), hard.c_str()), 0);
        OpenThroughDialog(c.opened);
        m.TrackBarSCALE->SetPosition(50);
        m.Image17->Click();

        // Answered No: nothing converted, nothing written.
        questions.clear();
        answer = vx::ui::mrNo;
        dialogAnswers.push_back(c.saved);
        m.Image23->Click();
        if (c.asked) {
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_EQ(questions[0], "Remplacer l'image d'origine ?");
            EXPECT_EQ(ReadFileBytes(photo), original);
            EXPECT_TRUE(m.Image2->Picture().Empty());
        } else {
            EXPECT_TRUE(questions.empty());
            EXPECT_EQ(vx::DecodeJpeg(ReadFileBytes(c.saved).data(), ReadFileBytes(c.saved).size()).Width(), 20);
            EXPECT_EQ(ReadFileBytes(photo), original);
            continue;
        }
        // Answered Yes: the file named receives the conversion.
        answer = vx::ui::mrYes;
        dialogAnswers.push_back(c.saved);
        m.Image23->Click();
        EXPECT_EQ(questions.size(), 2u);
        const auto bytes = ReadFileBytes(c.saved);
        EXPECT_EQ(vx::DecodeJpeg(bytes.data(), bytes.size()).Width(), 20);
        EXPECT_EQ(m.Image2->Picture().Width(), 20);
    }
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

QByteArray PngBytes(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void OfferOnClipboard(const char* type, const QByteArray& bytes) {
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(type), bytes);
    QGuiApplication::clipboard()->setMimeData(mime);
}

// A picture another program offers is read by the program's own reader under
// the program's limit, not Qt's; one beyond the program's limit, or one that
// cannot be read, is refused with a message, leaving the pane empty.
TEST_F(GuiTest, PastedPicturesUseTheProgramsLimitAndRefusalsAreReported) {
    vx::TPrincipalForm& m = Main();
    OfferOnClipboard("image/png", PngBytes(8, 8));
    m.Image5->Click();
    ASSERT_EQ(m.Image1->PictureWorking().Width(), 8);

    // Qt's reader, limited here to 1 MB, could not decode this 800 x 700
    // picture (2.2 MB at 32 bits); the program pastes it.
    const int qtLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    const QByteArray png = PngBytes(800, 700);
    EXPECT_TRUE(QImage::fromData(png, "PNG").isNull());
    OfferOnClipboard("image/png", png);
    m.Image5->Click();
    QImageReader::setAllocationLimit(qtLimit);
    ASSERT_EQ(m.Image1->PictureWorking().Width(), 800);
    EXPECT_EQ(vx::To24Bit(WorkingBitmap(m)).GetPixelColor(5, 5), vx::RGBColor(10, 200, 30));
    EXPECT_TRUE(errors.empty());

    // Beyond the program's own limit (1 MB here): refused, and said.
    {
        const std::size_t saved = vx::MaxPictureBytes();
        vx::SetMaxPictureBytes(1 << 20);
        const vx::TScopeExit restore([saved] { vx::SetMaxPictureBytes(saved); });
        m.Image5->Click();
        m.Image10->Click();
    }
    EXPECT_TRUE(m.Image1->PictureOriginal().Empty());
    EXPECT_TRUE(m.Image1->PictureWorking().Empty());
    EXPECT_TRUE(m.Image2->Picture().Empty());
    const std::string tooLarge = vx::FormatMessage(vx::ui::ClipboardTooLarge, "1");
    EXPECT_EQ(errors, (std::vector<std::string>{tooLarge, tooLarge}));

    // Damaged data: refused, and said.
    errors.clear();
    OfferOnClipboard("image/png", QByteArray("\x89PNG\r\n\x1a\nbroken", 15));
    m.Image5->Click();
    EXPECT_TRUE(m.Image1->PictureWorking().Empty());
    EXPECT_EQ(errors, std::vector<std::string>{vx::ui::ClipboardUnreadable});
}

}  // namespace
}  // namespace vxtest
